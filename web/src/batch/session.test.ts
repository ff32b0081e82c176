// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { batchReducer, initialBatchState, type QueueItem } from './queue';
import { recoveredState, sessionState } from './session';
import { DEFAULT_BATCH_SETTINGS } from './settings';

const file = { name: 'k.wav', size: 2, arrayBuffer: async () => new ArrayBuffer(2) };
const item = (id: string, over: Partial<QueueItem> = {}): QueueItem => ({
  id,
  file,
  filename: `${id}.wav`,
  duration: 2,
  sampleRate: 44100,
  channels: 2,
  bitDepth: 16,
  status: 'complete',
  progress: 100,
  useGlobalSettings: true,
  editedSlotSettings: [],
  outputWav: new Uint8Array(8),
  ...over,
});

describe('the kept batch session', () => {
  it('keeps files ready without results and restores them with counters at zero', () => {
    let s = initialBatchState({ ...DEFAULT_BATCH_SETTINGS, sampleRate: 46875 });
    s = batchReducer(s, {
      type: 'ADD_FILES',
      items: [item('a', { startMarker: 0.5, deviceOrigin: { slot: 3, nodeId: 9 } }), item('b')],
    });
    s = batchReducer(s, { type: 'UPDATE_ITEM_SETTINGS', id: 'b', settings: { envelopeAttack: 4 } });
    s = { ...s, completedCount: 2 };
    const saved = sessionState(s);
    expect(saved.queue).toEqual([
      expect.not.objectContaining({ outputWav: expect.anything() }),
      expect.objectContaining({ status: 'ready', editedSlotSettings: ['envelopeAttack'] }),
    ]);
    expect((saved.queue as { status: string }[])[0].status).toBe('ready');
    const back = recoveredState(saved);
    expect(back.queue?.map((i) => [i.id, i.status, i.outputWav, i.startMarker])).toEqual([
      ['a', 'ready', undefined, 0.5],
      ['b', 'ready', undefined, undefined],
    ]);
    expect(back.queue?.[0].deviceOrigin).toEqual({ slot: 3, nodeId: 9 });
    expect(back.queue?.[1]).toMatchObject({
      useGlobalSettings: false,
      customSettings: { envelopeAttack: 4 },
    });
    expect(back).toMatchObject({
      completedCount: 0,
      errorCount: 0,
      globalSettings: { sampleRate: 46875 },
    });
    expect(saved.progress).toEqual({ completedCount: 2, errorCount: 0 });
  });

  it.each([
    ['an entry whose file is gone', { queue: [{ id: 'x', filename: 'x.wav' }] }, 0],
    ['an entry that is not an object', { queue: [null, 3, 'x'] }, 0],
    ['no queue at all', {}, 0],
  ])('leaves out %s', (_name, record, n) => {
    expect(recoveredState(record).queue).toHaveLength(n);
  });

  it('checks the stored settings as on load', () => {
    const back = recoveredState({
      queue: [],
      globalSettings: { sampleRate: 48000, amplitude: 'loud' },
      longSampleHandling: { mode: 'explode' },
      outputMode: { type: 'write_back_device', writeBackPlacement: 'free_slots' },
    });
    expect(back.globalSettings).toMatchObject({ sampleRate: 22050, amplitude: 100 });
    expect(back.longSampleHandling).toBeUndefined();
    expect(back.outputMode).toEqual({
      type: 'write_back_device',
      writeBackPlacement: 'free_slots',
    });
  });
});
