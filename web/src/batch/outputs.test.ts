// @vitest-environment node
import { describe, expect, it } from 'vitest';
import type { AudioAsset } from '../audio/asset';
import { readTngeSettings } from '../audio/samplerWav';
import { parseWavHeader, readWav } from '../audio/wav';
import {
  zipEntries,
  uniqueEntryName,
  unsavedZipMessage,
  writeBackPlan,
  zipArchiveName,
  overLimitNotice,
  type ProcessedFile,
} from './outputs';
import type { QueueItem } from './queue';
import { DEFAULT_BATCH_SETTINGS, type BatchSettings } from './settings';

const audio = (seconds: number, rate = 100): AudioAsset => ({
  sampleRate: rate,
  frameCount: Math.round(seconds * rate),
  channels: [new Float32Array(Math.round(seconds * rate)).fill(0.5)],
});

const done = (
  filename: string,
  seconds: number,
  over: Partial<QueueItem> = {},
  s: Partial<BatchSettings> = {},
): ProcessedFile => ({
  item: {
    id: filename,
    file: { name: filename, size: 1, arrayBuffer: async () => new ArrayBuffer(1) },
    filename,
    duration: seconds,
    sampleRate: 100,
    channels: 1,
    bitDepth: 16,
    status: 'complete',
    progress: 100,
    useGlobalSettings: true,
    editedSlotSettings: [],
    processedBuffer: audio(seconds),
    outputWav: new Uint8Array([seconds]),
    overDeviceLimit: seconds > 40,
    ...over,
  },
  settings: { ...DEFAULT_BATCH_SETTINGS, rootNote: 60, ...s },
});

describe('the ZIP of a batch', () => {
  it.each([
    ['one name per file', [done('a.wav', 1), done('b.aif', 1)], ['a.wav', 'b.wav']],
    ['two kick.wav', [done('kick.wav', 1), done('kick.wav', 1)], ['kick.wav', 'kick (2).wav']],
    [
      'names compared without case',
      [done('Kick.wav', 1), done('kick.aiff', 1), done('KICK.mp3', 1)],
      ['Kick.wav', 'kick (2).wav', 'KICK (3).wav'],
    ],
    [
      'a 95-second file in three parts',
      [done('break.wav', 95)],
      ['break_00-40s.wav', 'break_40-80s.wav', 'break_80-120s.wav'],
    ],
    [
      'prefix and suffix around the part',
      [done('loop.wav', 41, {}, { outputPrefix: 'x_', outputSuffix: '_y' })],
      ['x_loop_00-40s_y.wav', 'x_loop_40-80s_y.wav'],
    ],
    [
      'a name that tries to leave the archive',
      [done('../../etc/evil.wav', 1)],
      ['_.._etc_evil.wav'],
    ],
    [
      'dots inside a name kept',
      [done('kick.v2.wav', 41)],
      ['kick.v2_00-40s.wav', 'kick.v2_40-80s.wav'],
    ],
  ])('%s', (_name, files, names) => {
    expect(zipEntries(files, () => 0.5).map((e) => e.name)).toEqual(names);
  });

  it('cuts the parts at 40 s and encodes each with the file settings', () => {
    const [a, b, c] = zipEntries(
      [done('break.wav', 95, {}, { octaveUp: true, amplitude: 50 })],
      () => 0.5,
    );
    expect([a, b, c].map((e) => readWav(e.data).asset.frameCount)).toEqual([4000, 4000, 1500]);
    expect(parseWavHeader(a.data)?.sampleRate).toBe(200);
    expect(readTngeSettings(c.data)).toMatchObject({ 'sound.amplitude': 50, 'sound.pitch': -12 });
  });

  it('numbers names already taken', () => {
    const taken = new Set(['a.wav', 'a (2).wav']);
    expect(uniqueEntryName('A.wav', taken)).toBe('A (3).wav');
    expect(uniqueEntryName('noext', new Set(['noext']))).toBe('noext (2)');
  });

  it.each([
    ['Batch Processed', 'Batch Processed.zip'],
    ['  ', 'batch_processed.zip'],
    ['a/b', 'a_b.zip'],
  ])('names the archive after the preset %j', (preset, name) => {
    expect(zipArchiveName(preset)).toBe(name);
  });

  it.each([
    [
      3,
      { kind: 'cancelled' } as const,
      '3 processed files are kept. Choose Save ZIP to save them.',
    ],
    [
      1,
      { kind: 'failed', error: 'ENOSPC: write failed' } as const,
      "1 processed file is kept. There's no space left in that folder. Check the folder has space and you can save to it, then choose Save ZIP.",
    ],
    [
      2,
      { kind: 'failed', error: 'os error 112' } as const,
      "2 processed files are kept. There's no space left in that folder. Check the folder has space and you can save to it, then choose Save ZIP.",
    ],
    [
      2,
      { kind: 'failed', error: 'Permission denied' } as const,
      '2 processed files are kept. Permission denied. Check the folder has space and you can save to it, then choose Save ZIP.',
    ],
  ])('words an unsaved ZIP of %i files', (n, outcome, text) => {
    expect(unsavedZipMessage(n, outcome)).toBe(text);
  });
});

describe('handing results to the device', () => {
  const origin = {
    slot: 12,
    nodeId: 77,
    serial: 'S1',
    slotSettings: { 'sound.pitch': 2 },
    looped: false,
  };

  it('writes back only device files within the limit, as plain 16-bit WAV with the edited keys', () => {
    const plan = writeBackPlan(
      [
        done(
          'dev.wav',
          1,
          { deviceOrigin: origin, editedSlotSettings: ['envelopeRelease'] },
          { envelopeRelease: 9, outputPrefix: 'p', bitDepth: 8 },
        ),
        done('long.wav', 41, { deviceOrigin: { ...origin, slot: 13 } }),
        done('imported.wav', 1),
      ],
      'overwrite',
      () => 0.5,
    );
    expect(plan.batch.writeBack).toEqual({ placement: 'overwrite' });
    expect(plan.batch.samples).toHaveLength(1);
    const [s] = plan.batch.samples;
    expect(s).toMatchObject({
      sampleName: 'pdev',
      originSlot: 12,
      originNodeId: 77,
      originDeviceSerial: 'S1',
      slotSettingEdits: { envelopeRelease: 9 },
      format: 's16',
    });
    expect(readTngeSettings(s.wavData)).toBeUndefined();
    const pcm = readWav(s.wavData);
    expect(pcm.asset.channels[0][0]).toBeCloseTo(0.5, 2);
    expect(plan.notices.map((n) => n.title)).toEqual([
      '1 Sample Not Written Back',
      'Some files not written back',
    ]);
    expect(plan.notices[1].message).toBe(
      '1 imported file cannot be written back (only samples loaded from the device can). 1 device sample will be written.',
    );
  });

  it('says so when nothing came from a device', () => {
    const plan = writeBackPlan([done('a.wav', 1)], 'free_slots');
    expect(plan.batch.samples).toEqual([]);
    expect(plan.notices).toEqual([
      expect.objectContaining({
        title: 'Nothing to write back',
        message: 'None of the processed samples came from a device slot.',
      }),
    ]);
  });

  it.each([
    [
      [done('a.wav', 50)],
      '1 Sample Over 40s',
      'a.wav may not play in full on the device. Shorten it with Double Speed or a trim, or split it with ZIP export.',
    ],
    [
      [done('a.wav', 90, {}, { octaveUp: true }), done('b.wav', 90, {}, { octaveUp: true })],
      '2 Samples Over 40s',
      'a.wav and b.wav may not play in full on the device. Double Speed is already on, so shorten them with a trim or split them with ZIP export.',
    ],
  ])('warns of samples over the limit', (files, title, message) => {
    expect(overLimitNotice(files)).toMatchObject({ title, message });
  });
});
