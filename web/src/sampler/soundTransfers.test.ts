// @vitest-environment node
// Sounds sent to the simulated sampler: conversion, names, the write guard, the zone check and
// renames, with the write policy in front as every connection has it.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fakeAudioBackend } from '../../test-support/audio/fakeAudioBackend';
import { encodeSamples, wav } from '../../test-support/audio/fixtures';
import {
  crc32,
  plugSimulatedSampler,
  type SimulatedSamplerOptions,
  type SimulatedSetup,
} from '../../test-support/sampler';
import { PREPARE_FAILED } from '../audio/sampleForms';
import { encodeTngeSettings, buildTngeWav } from '../audio/samplerWav';
import { memoryStorageAccess } from '../../test-support/memoryStorage';
import { EPDeviceConnection } from './connection';
import { CounterTable } from './counters';
import { isZonesNotLandedError } from './errors';
import { setSessionLogSink } from './log';
import { MidiTransport } from './midiTransport';
import { RefusalStats } from './refusalStats';
import type { SettingsChangeRecord } from './settingsSummaries';
import {
  SoundTransfers,
  displaySampleName,
  sizeAfterConversion,
  targetSampleRate,
  uploadSampleName,
  wouldCutSampleName,
} from './soundTransfers';
import type { ConversionRecord } from './transferNotices';
import { NO_SLOT_MESSAGE } from './writeGuard';
import { ZoneMemory } from './zoneMemory';

interface Rig extends SimulatedSetup {
  connection: EPDeviceConnection;
  transfers: SoundTransfers;
  zones: ZoneMemory;
  conversions: ConversionRecord[];
  settings: SettingsChangeRecord[];
}

let lines: string[];

beforeEach(() => {
  vi.useFakeTimers();
  lines = [];
  setSessionLogSink((level, message) => lines.push(`${level} ${message}`));
});

afterEach(() => {
  setSessionLogSink(null);
  vi.useRealTimers();
});

async function rig(options: SimulatedSamplerOptions = {}): Promise<Rig> {
  const setup = plugSimulatedSampler({ model: 'EP-133', ...options });
  const transport = new MidiTransport({ counters: new CounterTable(() => Date.now()) });
  transport.setAccessResolver(() => setup.access);
  const conversions: ConversionRecord[] = [];
  const settings: SettingsChangeRecord[] = [];
  const connection = new EPDeviceConnection({ transport });
  await connection.connect(setup.entry);
  const zones = new ZoneMemory({ access: memoryStorageAccess() });
  const transfers = new SoundTransfers({
    fs: connection.fileSystem,
    product: () => connection.getConnectedDevice()?.product,
    zones,
    stats: new RefusalStats(),
    addConversion: (r) => conversions.push(r),
    addSettingsChange: (r) => settings.push(r),
    backend: fakeAudioBackend(),
  });
  setup.sampler.log.length = 0;
  return { ...setup, connection, transfers, zones, conversions, settings };
}

const file = (name: string, bytes: Uint8Array, type = 'audio/wav') => ({
  name,
  type,
  arrayBuffer: async () => bytes.slice().buffer as ArrayBuffer,
});

const ops = (r: Rig) => r.sampler.log.map((l) => l.op);

function pcm16(frames: number, channels = 1): Uint8Array {
  const values = Array.from({ length: frames * channels }, (_, i) =>
    Math.round(Math.sin(i / 7) * 12_000),
  );
  return encodeSamples('s16', values);
}

describe('uploading a file', () => {
  it('sends a 44.1 kHz stereo 24-bit WAV as 16-bit stereo at 46,875 Hz', async () => {
    const r = await rig();
    const frames = 4_410;
    const values = Array.from({ length: frames * 2 }, (_, i) => (i % 2 ? -1 : 1) * i * 300);
    const source = wav(encodeSamples('s24', values), { rate: 44_100, channels: 2, bits: 24 });

    const id = await r.transfers.uploadFile(
      file('Break Beat.wav', source),
      r.sampler.soundsNode,
      905,
      undefined,
      undefined,
      {
        slot: 905,
        intent: 'new-upload',
      },
    );

    expect(id).toBe(r.sampler.soundNode(905));
    const sound = r.sampler.sound(905)!;
    expect(sound.pcm.length).toBe(sizeAfterConversion(frames * 4, 2, 44_100, 46_875));
    expect(sound.pcm.length).toBe(Math.round((frames * 46_875) / 44_100) * 4);
    expect(sound.metadata).toMatchObject({
      name: 'Break Beat',
      channels: 2,
      samplerate: 46_875,
      format: 's16',
      crc: crc32(sound.pcm),
    });
    const putInit = r.sampler.log.find((l) => l.op === 'put-init')!;
    expect(new TextDecoder().decode(Uint8Array.from(putInit.request!.args))).toContain(
      '{"channels":2,"samplerate":46875}',
    );
    expect(r.conversions).toEqual([
      { name: 'Break Beat', product: 'EP-133', fromRate: 44_100, toRate: 46_875 },
    ]);
    expect(lines).toContain(
      `info [Device] Upload converted 44100 Hz to 46875 Hz (${frames * 4} to ${sound.pcm.length} bytes)`,
    );
    expect(lines).toContain(
      `info [Device] Upload complete: fileId=${id}, bytes=${sound.pcm.length}`,
    );
  });

  it.each([
    {
      what: 'a 12-bit WAV',
      bits: 12,
      error: 'Unsupported audio format: 12-bit. Only 8, 16, 24 and 32-bit WAV files are supported.',
    },
    { what: 'a file that is not audio', bits: 0, error: PREPARE_FAILED },
  ])('refuses $what before anything is sent', async ({ bits, error }) => {
    const r = await rig();
    const bytes =
      bits === 0
        ? new TextEncoder().encode('not audio')
        : wav(new Uint8Array(64), { bits, rate: 46_875 });
    await expect(
      r.transfers.uploadFile(
        file('x.wav', bytes),
        r.sampler.soundsNode,
        905,
        undefined,
        undefined,
        { slot: 905 },
      ),
    ).rejects.toThrow(error);
    expect(ops(r)).not.toContain('put-init');
  });

  it('keeps a 46,875 Hz sound as it is and sends its TNGE settings', async () => {
    const r = await rig({ model: 'EP-40' });
    const data = pcm16(2_000);
    const settings = encodeTngeSettings(undefined, { playmode: 'key', pitch: 3, rootNote: 48 });
    const bytes = buildTngeWav(data, settings, 1, 46_875, 16, 48);
    await r.transfers.uploadFile(
      file('Bass.wav', bytes),
      r.sampler.soundsNode,
      950,
      undefined,
      'Low Bass',
      {
        slot: 950,
        intent: 'new-upload',
      },
    );
    expect(r.sampler.sound(950)!.pcm).toEqual(data);
    expect(r.sampler.sound(950)!.metadata).toMatchObject({
      name: 'Low Bass',
      'sound.playmode': 'key',
      'sound.pitch': 3,
      'sound.rootnote': 48,
      'sound.bpm': 120,
      'time.mode': 'off',
    });
    expect(r.conversions).toEqual([]);
  });
});

describe('sample names', () => {
  it.each([
    ['Kick #1 (final).wav', undefined, 905, 'Kick 1 final'],
    ['ABCDEFGHIJKLMNOPQRST.wav', undefined, 905, 'ABCDEFGHIJKLMNOP'],
    ['###.wav', undefined, 905, 'sample_905'],
    ['###.wav', undefined, undefined, 'sample'],
    ['x.wav', 'Crème brûlée – take 2', 905, 'Creme brulee - t'],
    ['x.wav', 'Straße 😀 Mix', 905, 'Strasse Mix'],
  ])('%s with display name %s names the sample %s', (name, display, slot, expected) => {
    expect(uploadSampleName(name, display, slot)).toBe(expected);
  });

  it('tells the pages which names will be cut and how they show', () => {
    expect(wouldCutSampleName('Sixteen letters!')).toBe(false);
    expect(wouldCutSampleName('Seventeen letters')).toBe(true);
    expect(displaySampleName('   ', 3)).toBe('   ');
    expect(displaySampleName('😀', 3)).toBe('sample_3');
  });
});

describe('rate conformance', () => {
  const range = { nativeRate: 46_875, rateRange: [8_000, 48_000] as [number, number] };
  it.each([
    [44_100, undefined, 46_875],
    [46_875, undefined, 46_875],
    [44_100, range, 44_100],
    [96_000, range, 46_875],
    [96_000, { nativeRate: 96_000, rateRange: [8_000, 48_000] as [number, number] }, 48_000],
    [4_000, { nativeRate: 96_000, rateRange: [8_000, 48_000] as [number, number] }, 8_000],
    [Number.NaN, undefined, Number.NaN],
  ])('a %d Hz sound on format %j is stored at %d Hz', (rate, format, expected) => {
    expect(targetSampleRate(rate, format)).toBe(expected);
  });

  it('scales the zone positions and the sound loop with the rate', async () => {
    const r = await rig({ model: 'EP-40' });
    const data = pcm16(44_100);
    const result = await r.transfers.conformSoundUpload(data, {
      name: 'Organ',
      channels: 1,
      samplerate: 44_100,
      'sample.start': 0,
      'sample.end': 44_100,
      'sound.loopstart': -1,
      regions: [
        {
          'sample.start': 22_050,
          'sample.end': 44_100,
          'sound.loopstart': 30_000,
          'sound.loopend': -1,
        },
      ],
    });
    expect(result.pcm.length).toBe(46_875 * 2);
    expect(result.metadata).toMatchObject({
      samplerate: 46_875,
      'sample.end': 46_875,
      'sound.loopstart': -1,
      regions: [
        {
          'sample.start': 23_438,
          'sample.end': 46_875,
          'sound.loopstart': 31_888,
          'sound.loopend': -1,
        },
      ],
    });
  });

  it('leaves a rate inside a listed range alone', async () => {
    const r = await rig({
      soundFormats: [
        {
          type: 'pcm',
          formats: [{ 'samplerate.native': 46_875, 'samplerate.range': [8_000, 48_000] }],
        },
      ],
    });
    const data = pcm16(441);
    await r.transfers.uploadRawFile(
      data,
      'raw',
      r.sampler.soundsNode,
      910,
      undefined,
      false,
      {
        channels: 1,
        samplerate: 44_100,
      },
      { slot: 910 },
    );
    expect(r.sampler.sound(910)).toMatchObject({ pcm: data, metadata: { samplerate: 44_100 } });
  });
});

describe('the write guard', () => {
  it('refuses EP-1320 factory slots and writes that do not name their slot', async () => {
    const r = await rig({ model: 'EP-1320' });
    const send = (target: number, options?: { slot?: number }) =>
      r.transfers.uploadRawFile(
        pcm16(10),
        'x',
        r.sampler.soundsNode,
        target,
        undefined,
        false,
        { channels: 1, samplerate: 46_875 },
        options,
      );
    await expect(send(5, { slot: 5 })).rejects.toThrow(
      'Slot 5 holds factory ROM content on the Medieval (EP-1320) and cannot be overwritten. Pick a slot of 221 or higher.',
    );
    await expect(send(300, {})).rejects.toThrow(NO_SLOT_MESSAGE);
    await expect(send(0)).rejects.toThrow(NO_SLOT_MESSAGE);
    expect(ops(r)).toEqual([]);
    expect(
      lines.some((l) =>
        /^error \[Device\] Sample write to file 300 on EP-1320 didn't say which slot it writes \(caller: .+\); refused$/.test(
          l,
        ),
      ),
    ).toBe(true);
  });

  it('only logs a write without a slot on an EP-133', async () => {
    const r = await rig();
    await r.transfers.uploadRawFile(
      pcm16(10),
      'x',
      r.sampler.soundsNode,
      930,
      undefined,
      false,
      { channels: 1, samplerate: 46_875 },
      {},
    );
    expect(r.sampler.sound(930)).toBeDefined();
    expect(
      lines.some(
        (l) =>
          l.startsWith(
            "error [Device] Sample write to file 930 on EP-133 didn't say which slot it writes",
          ) && !l.endsWith('; refused'),
      ),
    ).toBe(true);
  });

  it('sends a multisample from another device to an EP-133 as one sample and says so', async () => {
    const r = await rig();
    await r.transfers.uploadRawFile(
      pcm16(100),
      'Keys',
      r.sampler.soundsNode,
      920,
      undefined,
      false,
      {
        name: 'Keys',
        channels: 1,
        samplerate: 46_875,
        'sample.mode': 'multi',
        regions: [
          { 'sample.start': 0, 'sample.end': 50 },
          { 'sample.start': 50, 'sample.end': 100 },
        ],
      },
      { slot: 920, intent: 'cross-device' },
    );
    expect(r.sampler.sound(920)!.metadata['sample.mode']).toBe('single');
    expect(r.sampler.sound(920)!.metadata.regions).toBeUndefined();
    expect(r.settings).toEqual([
      { name: 'Keys', slot: 920, product: 'EP-133', changes: ['multisample zones'] },
    ]);
  });
});

describe('the zone check', () => {
  const zones = [
    {
      'sample.start': 0,
      'sample.end': 500,
      'sample.lokey': 0,
      'sample.hikey': 59,
      'sound.rootnote': 48,
      'sound.loopstart': -1,
      'sound.loopend': -1,
    },
    {
      'sample.start': 500,
      'sample.end': 1000,
      'sample.lokey': 60,
      'sample.hikey': 127,
      'sound.rootnote': 72,
      'sound.loopstart': -1,
      'sound.loopend': -1,
    },
  ];
  const multi = {
    name: 'Keys',
    channels: 1,
    samplerate: 46_875,
    'sample.mode': 'multi',
    'sound.playmode': 'key',
    'envelope.release': 15,
    regions: zones,
  };
  const zonesAlone = (r: Rig) =>
    r.sampler.metadataWrites.filter(
      (w) => Object.keys(w.metadata).sort().join() === 'regions,sample.mode',
    ).length;

  it('gives up with ZonesNotLandedError after two resends', async () => {
    const r = await rig({ model: 'EP-40' });
    r.sampler.zoneWritesIgnored = Infinity;
    const data = pcm16(1000);
    const error = await r.transfers
      .uploadRawFile(data, 'Keys', r.sampler.soundsNode, 960, undefined, false, multi, {
        slot: 960,
        intent: 'new-upload',
      })
      .catch((e: unknown) => e);
    expect(isZonesNotLandedError(error)).toBe(true);
    const node = r.sampler.soundNode(960)!;
    expect(error).toMatchObject({
      fileId: node,
      message: 'Keys plays as one sample on your EP. Try sending it again.',
    });
    expect(zonesAlone(r)).toBe(2);
    expect(lines.filter((l) => l.includes("didn't land (try"))).toHaveLength(3);
    expect(
      lines.some((l) =>
        l.startsWith(`warn [Device] Zones for fileId=${node} never landed: the slot reads back {`),
      ),
    ).toBe(true);
    expect(await r.zones.zonesForPcm(data)).toBeUndefined();
  });

  it('remembers the zones once they land after a resend', async () => {
    const r = await rig({ model: 'EP-40' });
    r.sampler.zoneWritesIgnored = 1;
    const data = pcm16(1000);
    await r.transfers.uploadRawFile(
      data,
      'Keys',
      r.sampler.soundsNode,
      961,
      undefined,
      false,
      multi,
      { slot: 961, intent: 'new-upload' },
    );
    expect(zonesAlone(r)).toBe(1);
    expect(lines).toContain(
      `info [Device] Zones for fileId=${r.sampler.soundNode(961)} landed after 1 resend on their own`,
    );
    expect(await r.zones.zonesForPcm(data)).toEqual(zones);
  });
});

describe('renaming a slot', () => {
  it('writes the first 16 bytes of the name with the slot format as read', async () => {
    const r = await rig();
    r.sampler.setSound(907, pcm16(10, 2), { name: 'old', channels: 2, samplerate: 32_000 });
    const node = r.sampler.soundNode(907)!;
    await r.transfers.renameSlot(node, '  ABCDEFGHIJKLMNOPQRST  ', { slot: 907 });
    expect(r.sampler.sound(907)!.metadata).toMatchObject({
      name: 'ABCDEFGHIJKLMNOP',
      channels: 2,
      samplerate: 32_000,
      format: 's16',
    });
    await expect(r.transfers.renameSlot(node, '   ', { slot: 907 })).rejects.toThrow(
      'renameSlot: newName must not be empty',
    );
  });
});
