// @vitest-environment node
// Optimising: the pass rewrites only what gets smaller, never a looped or multisample slot, and
// keeps each original in the Recycle Bin before its slot is written.
import { describe, expect, it } from 'vitest';
import { crc32 } from '../../platform/hash';
import { DeviceDisconnectedError } from '../../sampler/errors';
import type { SoundMetadata } from '../../sampler/metadata';
import type { SlotEntry } from './entry';
import {
  DEFAULT_OPTIMISE_CHOICES,
  decodeDevicePcm,
  encodeS16,
  optimiseClass,
  choicesForDevice,
  optimiseSlots,
  optimiseSummary,
  type OptimiseDeps,
} from './optimise';

/** Interleaved 24-bit little-endian frames of a slow sine, left and right alike. */
function s24Stereo(frames: number): Uint8Array {
  const out = new Uint8Array(frames * 6);
  for (let f = 0; f < frames; f++) {
    const v = Math.round(Math.sin(f / 20) * 0x3fffff);
    for (let c = 0; c < 2; c++) {
      const at = (f * 2 + c) * 3;
      out[at] = v & 255;
      out[at + 1] = (v >> 8) & 255;
      out[at + 2] = (v >> 16) & 255;
    }
  }
  return out;
}

const s16 = (frames: number) => new Uint8Array(frames * 2).fill(1);

interface Sound {
  pcm: Uint8Array;
  metadata: SoundMetadata;
}

function device(sounds: Record<number, Sound>, over: Partial<OptimiseDeps> = {}) {
  const events: string[] = [];
  const written = new Map<number, Sound>();
  const entries = new Map<number, SlotEntry>(
    Object.entries(sounds).map(([s, v]) => [
      Number(s),
      {
        nodeId: Number(s),
        name: `${s}.pcm`,
        size: v.pcm.length,
        isDirectory: false,
        flags: 0,
        slot: Number(s),
        sampleName: `s${s}`,
        metadata: v.metadata,
      },
    ]),
  );
  const deps: OptimiseDeps = {
    serial: 'S',
    soundsFolderId: 1000,
    product: 'EP-133',
    entry: (slot) => entries.get(slot),
    connected: () => true,
    sameDevice: () => true,
    notify: () => {},
    stopPreview: () => {},
    getFileMetadata: async (node) =>
      sounds[node] ? { ...sounds[node].metadata, crc: crc32(sounds[node].pcm) } : null,
    downloadFile: async (node) => {
      events.push(`download ${node}`);
      return { data: sounds[node].pcm };
    },
    keep: async (e) => {
      events.push(`keep ${e.slot}`);
      return true;
    },
    upload: async (e, pcm, metadata) => {
      events.push(`upload ${e.slot}`);
      written.set(e.slot!, { pcm, metadata });
      return { nodeId: e.nodeId, slot: e.slot!, size: pcm.length, crc: crc32(pcm), pcm, metadata };
    },
    updated: async (slot) => void events.push(`updated ${slot}`),
    log: () => {},
    ...over,
  };
  return { deps, events, written };
}

describe('the optimise pass', () => {
  it('makes a 24-bit stereo 48 kHz sample 16-bit mono at 46,875 Hz, its original kept first', async () => {
    const frames = 4800;
    const metadata = { channels: 2, samplerate: 48_000, format: 's24', crc: 7, name: 'Pad' };
    const { deps, events, written } = device({ 5: { pcm: s24Stereo(frames), metadata } });
    const results = await optimiseSlots([5], DEFAULT_OPTIMISE_CHOICES, deps);
    expect(events).toEqual(['download 5', 'keep 5', 'upload 5', 'updated 5']);
    const out = written.get(5)!;
    expect(out.metadata).toEqual({ channels: 1, samplerate: 46_875, format: 's16', name: 'Pad' });
    expect(out.pcm.length).toBe(Math.floor((frames * 46_875) / 48_000) * 2);
    // The sine survives the trip: a frame in the middle is near its 24-bit value.
    const mid = 2000;
    const back = decodeDevicePcm(out.pcm, 's16', 1, 46_875).channels[0][mid];
    expect(back).toBeCloseTo(Math.sin((mid * 48_000) / 46_875 / 20) / 2, 1);
    expect(results).toEqual([
      { slot: 5, status: 'changed', before: frames * 6, after: out.pcm.length },
    ]);
  });

  it('keeps the rate on a device that plays only its own, and writes nothing for rate alone', async () => {
    const frames = 4800;
    const metadata = { channels: 2, samplerate: 48_000, format: 's24', crc: 7, name: 'Pad' };
    const { deps, written } = device({
      5: { pcm: s24Stereo(frames), metadata },
      6: { pcm: s16(200), metadata: { channels: 1, samplerate: 48_000, format: 's16' } },
    });
    const choices = choicesForDevice(DEFAULT_OPTIMISE_CHOICES, {});
    await optimiseSlots([5, 6], choices, deps);
    expect(written.get(5)!.metadata).toMatchObject({ channels: 1, samplerate: 48_000 });
    expect(written.get(5)!.pcm.length).toBe(frames * 2);
    expect(written.has(6)).toBe(false);
    // A device that plays a range takes a ceiling inside it as picked, and one outside as the
    // rate it would store; nobody knowing the format leaves the pick alone.
    for (const [maxRate, format, ceiling] of [
      [46_875, { rateRange: [8_000, 48_000] }, 46_875],
      [11_025, { rateRange: [22_050, 48_000] }, 22_050],
      [11_025, null, 11_025],
    ] as const)
      expect(
        choicesForDevice(
          { mono: true, maxRate },
          format && { ...format, rateRange: [...format.rateRange] },
        ).maxRate,
      ).toBe(ceiling);
  });

  it('skips what it must not or need not rewrite, and never writes it', async () => {
    const { deps, events } = device({
      1: { pcm: s16(100), metadata: { channels: 2, samplerate: 46_875, 'sound.playmode': 'loop' } },
      2: {
        pcm: s16(100),
        metadata: { channels: 2, samplerate: 46_875, 'sound.loopstart': 0, 'sound.loopend': 50 },
      },
      3: { pcm: s16(100), metadata: { channels: 1, samplerate: 46_875, format: 's16' } },
      4: { pcm: s16(100), metadata: { channels: 2, format: 's16' } },
      // Mono already, rate above the ceiling but so short the result is no smaller.
      6: { pcm: s16(1), metadata: { channels: 1, samplerate: 48_000, format: 's16' } },
    });
    const results = await optimiseSlots([6, 4, 3, 2, 1, 9], DEFAULT_OPTIMISE_CHOICES, deps);
    expect(results).toEqual([
      { slot: 1, status: 'skipped', reason: 'Multisample / looped sample.' },
      { slot: 2, status: 'skipped', reason: 'Multisample / looped sample.' },
      { slot: 3, status: 'skipped' },
      { slot: 4, status: 'skipped', reason: 'Sample rate is unknown.' },
      { slot: 6, status: 'skipped' },
      { slot: 9, status: 'failed', reason: 'Slot is empty.' },
    ]);
    expect(events.filter((e) => !e.startsWith('download'))).toEqual([]);
  });

  it.each([
    [
      'a transport failure fails every later slot',
      { downloadFile: async () => Promise.reject(new DeviceDisconnectedError('gone')) },
      ['Download failed: gone', 'Device transport failure.'],
    ],
    [
      'an original that cannot be kept is left as it was',
      { keep: async () => false },
      [
        "Its original couldn't be kept in the Recycle Bin, so it wasn't rewritten.",
        "Its original couldn't be kept in the Recycle Bin, so it wasn't rewritten.",
      ],
    ],
    [
      'a pass without a sounds folder fails every slot',
      { soundsFolderId: null },
      ['Device not ready.', 'Device not ready.'],
    ],
  ] as [string, Partial<OptimiseDeps>, string[]][])('%s', async (_, over, reasons) => {
    const stereo = { channels: 2, samplerate: 46_875, format: 's16' };
    const { deps, written } = device(
      { 1: { pcm: s16(200), metadata: stereo }, 2: { pcm: s16(200), metadata: stereo } },
      over,
    );
    const results = await optimiseSlots([1, 2], DEFAULT_OPTIMISE_CHOICES, deps);
    expect(results.map((r) => (r.status === 'failed' ? r.reason : r.status))).toEqual(reasons);
    expect(written.size).toBe(0);
  });
});

describe('around the pass', () => {
  it('counts a looped sample as skipped and a stereo one as reducible', () => {
    const e = (metadata: SoundMetadata) =>
      ({ nodeId: 1, name: '', size: 1, isDirectory: false, flags: 0, metadata }) as SlotEntry;
    expect(
      optimiseClass(e({ channels: 2, 'sample.mode': 'multi' }), DEFAULT_OPTIMISE_CHOICES),
    ).toBe('skipped');
    expect(optimiseClass(e({ channels: 2 }), DEFAULT_OPTIMISE_CHOICES)).toBe('reducible');
    expect(optimiseClass(e({ channels: 2 }), { ...DEFAULT_OPTIMISE_CHOICES, mono: false })).toBe(
      'optimal',
    );
  });

  it('rounds to 16 bits with the asymmetric scale and clamps', () => {
    const pcm = encodeS16({
      sampleRate: 1,
      frameCount: 4,
      channels: [Float32Array.of(-1, 1, 2, -0.5)],
    });
    expect([...new Int16Array(pcm.buffer)]).toEqual([-32768, 32767, 32767, -16384]);
  });

  it.each([
    [
      [
        { slot: 1, status: 'changed', before: 4096, after: 2048 },
        { slot: 2, status: 'skipped' },
        { slot: 3, status: 'failed', reason: 'Upload failed.' },
      ],
      { title: 'Sample optimised', message: 'Freed 2.0 KB, skipped 1, failed 1.' },
    ],
    [
      [
        { slot: 1, status: 'skipped', reason: 'Sample rate is unknown.' },
        { slot: 2, status: 'skipped', reason: 'Multisample / looped sample.' },
        { slot: 3, status: 'skipped', reason: 'Sample rate is unknown.' },
      ],
      {
        title: 'Nothing to optimise',
        message: 'Sample rate is unknown.  Multisample / looped sample.',
      },
    ],
    [
      [
        { slot: 4, status: 'failed', reason: 'a' },
        { slot: 5, status: 'failed', reason: '' },
        { slot: 6, status: 'failed', reason: 'c' },
        { slot: 7, status: 'failed', reason: 'd' },
      ],
      {
        title: 'Optimisation failed on 4 samples',
        message: 'Slot 4: a\nSlot 5: unknown error\nSlot 6: c',
      },
    ],
  ] as const)('sums up a pass %#', (results, expected) => {
    expect(optimiseSummary(results as never)).toMatchObject(expected);
  });
});
