// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { batchReducer, initialBatchState, type BatchState } from './queue';
import { DEFAULT_BATCH_SETTINGS } from './settings';
import { queueItem } from './testItems';

const item = queueItem;
const result = {
  processedBuffer: { sampleRate: 8000, frameCount: 1, channels: [new Float32Array(1)] },
  outputWav: new Uint8Array(10),
  overDeviceLimit: false,
};

function running(...ids: string[]): BatchState {
  let s = initialBatchState({ ...DEFAULT_BATCH_SETTINGS });
  s = batchReducer(s, { type: 'ADD_FILES', items: ids.map((id) => item(id)) });
  return batchReducer(s, { type: 'START_BATCH' });
}
const attemptOf = (s: BatchState, id: string) => s.queue.find((i) => i.id === id)!.attempt!;
const statusOf = (s: BatchState, id: string) => s.queue.find((i) => i.id === id)!.status;

describe('batch reducer', () => {
  it('records an overridden release and keeps the record when it goes back to the shared value', () => {
    let s = batchReducer(initialBatchState({ ...DEFAULT_BATCH_SETTINGS }), {
      type: 'ADD_FILES',
      items: [item('a')],
    });
    s = batchReducer(s, {
      type: 'UPDATE_ITEM_SETTINGS',
      id: 'a',
      settings: { envelopeRelease: 100 },
    });
    expect(s.queue[0]).toMatchObject({
      useGlobalSettings: false,
      editedSlotSettings: ['envelopeRelease'],
    });
    expect(s.queue[0].customSettings?.envelopeRelease).toBe(100);
    s = batchReducer(s, {
      type: 'UPDATE_ITEM_SETTINGS',
      id: 'a',
      settings: { envelopeRelease: 255, pan: 3 },
    });
    expect(s.queue[0].editedSlotSettings).toEqual(['envelopeRelease']);
    s = batchReducer(s, { type: 'RESET_ITEM_SETTINGS', id: 'a' });
    expect(s.queue[0]).toMatchObject({ useGlobalSettings: true, editedSlotSettings: [] });
  });

  it.each([
    ['Stop', { type: 'STOP_BATCH' } as const],
    ['a reset', { type: 'RESET_BATCH' } as const],
  ])('ignores a completion that arrives after %s', (_name, action) => {
    let s = running('a');
    s = batchReducer(s, { type: 'ITEM_PROCESSING_START', id: 'a', runId: s.runId });
    const attempt = attemptOf(s, 'a');
    s = batchReducer(s, action);
    expect(s.queue[0]).toMatchObject({ status: 'ready', progress: 0 });
    const after = batchReducer(s, { type: 'ITEM_PROCESSING_COMPLETE', id: 'a', attempt, result });
    expect(after).toBe(s);
  });

  it('ignores the results of an earlier attempt at the same file in a new run', () => {
    let s = running('a');
    s = batchReducer(s, { type: 'ITEM_PROCESSING_START', id: 'a', runId: s.runId });
    const old = attemptOf(s, 'a');
    s = batchReducer(s, { type: 'STOP_BATCH' });
    s = batchReducer(s, { type: 'START_BATCH' });
    s = batchReducer(s, { type: 'ITEM_PROCESSING_START', id: 'a', runId: s.runId });
    for (const a of [
      { type: 'ITEM_PROCESSING_ERROR', id: 'a', attempt: old, message: 'late' } as const,
      { type: 'ITEM_PROCESSING_COMPLETE', id: 'a', attempt: old, result } as const,
    ])
      expect(batchReducer(s, a)).toBe(s);
    s = batchReducer(s, {
      type: 'ITEM_PROCESSING_COMPLETE',
      id: 'a',
      attempt: attemptOf(s, 'a'),
      result,
    });
    expect(s).toMatchObject({ completedCount: 1 });
    expect(statusOf(s, 'a')).toBe('complete');
  });

  it('pauses when the long-sample window opens and remembers to resume only a running batch', () => {
    let s = running('a');
    s = batchReducer(s, { type: 'OPEN_LONG_SAMPLE_MODAL', id: 'a' });
    expect(s).toMatchObject({
      isPaused: true,
      resumeAfterLongSample: true,
      longSampleDecisionItem: 'a',
    });
    s = batchReducer(running('a'), { type: 'PAUSE_BATCH' });
    expect(batchReducer(s, { type: 'OPEN_LONG_SAMPLE_MODAL', id: 'a' }).resumeAfterLongSample).toBe(
      false,
    );
  });

  it('clears finished rows with their counter and the selection of a removed file', () => {
    let s = running('a', 'b');
    for (const [id, ok] of [
      ['a', true],
      ['b', false],
    ] as const) {
      s = batchReducer(s, { type: 'ITEM_PROCESSING_START', id, runId: s.runId });
      const attempt = attemptOf(s, id);
      s = ok
        ? batchReducer(s, { type: 'ITEM_PROCESSING_COMPLETE', id, attempt, result })
        : batchReducer(s, { type: 'ITEM_PROCESSING_ERROR', id, attempt, message: '' });
    }
    expect(s.queue[1].errorMessage).toBe('Unknown error');
    s = batchReducer(s, { type: 'CLEAR_COMPLETED' });
    expect(s).toMatchObject({ completedCount: 0, errorCount: 1 });
    expect(s.queue.map((i) => i.id)).toEqual(['b']);
    s = batchReducer(s, { type: 'SELECT_ITEM', id: 'b' });
    s = batchReducer(s, { type: 'REMOVE_ITEM', id: 'b' });
    expect(s.selectedItemId).toBeNull();
  });

  it.each([
    ['down', 0, 2, ['b', 'c', 'a']],
    ['up', 2, 0, ['c', 'a', 'b']],
    ['out of range', 0, 3, ['a', 'b', 'c']],
  ])('reorders the queue %s', (_name, from, to, ids) => {
    const s = batchReducer(running('a', 'b', 'c'), { type: 'REORDER_QUEUE', from, to });
    expect(s.queue.map((i) => i.id)).toEqual(ids);
  });

  it('keeps a shared rate the samplers know', () => {
    const s = batchReducer(initialBatchState({ ...DEFAULT_BATCH_SETTINGS }), {
      type: 'UPDATE_GLOBAL_SETTINGS',
      settings: { sampleRate: 12345 },
    });
    expect(s.globalSettings.sampleRate).toBe(22050);
  });
});
