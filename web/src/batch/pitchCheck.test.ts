// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { initialBatchState, type BatchState, type OutputMode, type QueueItem } from './queue';
import { batchPitchQuestion, pitchShortfalls } from './pitchCheck';
import { DEFAULT_BATCH_SETTINGS } from './settings';
import { queueItem } from './testItems';

const item = queueItem;
const own = (pitchOffset: number, octaveUp = true) => ({
  useGlobalSettings: false,
  customSettings: { ...DEFAULT_BATCH_SETTINGS, pitchOffset, octaveUp },
});
const slot = (pitch: unknown) => ({
  deviceOrigin: { slot: 5, nodeId: 9, slotSettings: { 'sound.pitch': pitch } },
});

const state = (
  type: OutputMode['type'],
  placement: OutputMode['writeBackPlacement'],
  pitch: number,
): BatchState => ({
  ...initialBatchState({ ...DEFAULT_BATCH_SETTINGS, octaveUp: true, pitchOffset: pitch }),
  outputMode: { type, writeBackPlacement: placement },
});

describe('files the Double Speed question counts', () => {
  it.each<[string, BatchState, QueueItem[], string[]]>([
    [
      'shared pitch at the floor',
      state('export_zip', 'overwrite', -12),
      [item('a'), item('b')],
      ['a', 'b'],
    ],
    ['shared pitch with room', state('export_zip', 'overwrite', 0), [item('a')], []],
    [
      'own pitch and own Double Speed',
      state('upload_device', 'overwrite', 0),
      [item('a', own(-1)), item('b', own(-1, false)), item('c')],
      ['a'],
    ],
    [
      'write-back checks only files from a device',
      state('write_back_device', 'free_slots', -5),
      [item('a'), item('b', slot(12))],
      ['b'],
    ],
    [
      'overwriting judges the slot’s stored pitch, whole numbers only',
      state('write_back_device', 'overwrite', 0),
      [
        item('a', slot(-4)),
        item('b', slot(12)),
        item('c', slot(-4.5)),
        item('d', slot('-4')),
        item('e', { deviceOrigin: { slot: 1, nodeId: 2 } }),
      ],
      ['a'],
    ],
  ])('%s', (_, s, items, expected) => {
    expect(pitchShortfalls(s, items).map((f) => f.item.id)).toEqual(expected);
  });

  it.each<[OutputMode['type'], QueueItem[], string[], string]>([
    [
      'export_zip',
      [item('kick'), item('snare')],
      [
        '"kick" will play 3 semitones higher than it should. Its pitch is already −3 and a sample can\'t be saved lower than −12, so Double Speed can only lower it by 9 of the 12 semitones it needs.',
        'Turn Double Speed off and it plays at its own pitch.',
        '1 more sample in this batch will play too high as well.',
      ],
      'Save Anyway',
    ],
    [
      'upload_device',
      [item('kick')],
      [
        '"kick" will play 3 semitones higher than it should. Its pitch is already −3 and a sample can\'t be sent lower than −12, so Double Speed can only lower it by 9 of the 12 semitones it needs.',
        'Turn Double Speed off and it plays at its own pitch.',
      ],
      'Send Anyway',
    ],
  ])('asks about the first file when the output is %s', (type, items, paragraphs, confirm) => {
    const s = state(type, 'overwrite', -3);
    const q = batchPitchQuestion(s, pitchShortfalls(s, items));
    expect(q).toMatchObject({
      title: 'Sample Will Play Too High',
      paragraphs,
      confirmLabel: confirm,
      turnOffLabel: 'Turn Off Double Speed',
    });
  });
});
