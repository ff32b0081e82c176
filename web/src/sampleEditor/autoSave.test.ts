// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { SessionRecord } from '../unsavedWork';
import { createEditorStore } from './editorStore';
import { loadAction } from './testEntries';

function harness() {
  const saves: { state: Record<string, unknown>; itemCount: number; description?: string }[] = [];
  let pending = false;
  const store = createEditorStore({
    persistence: {
      async saveCurrentSession(state, itemCount, description) {
        saves.push({ state: structuredClone(state), itemCount, description });
        return true;
      },
    },
    recoveryPending: () => pending,
  });
  return { store, saves, setPending: (on: boolean) => (pending = on) };
}

describe('auto-save', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('saves 1,500 ms after the last change that matters', async () => {
    const { store, saves } = harness();
    store.dispatch({ type: 'SET_PRESET_NAME', name: 'Nothing loaded' });
    await vi.advanceTimersByTimeAsync(5000);
    expect(saves).toHaveLength(0);
    store.dispatch(loadAction('a.wav'));
    await vi.advanceTimersByTimeAsync(1000);
    store.dispatch(loadAction('b.wav'));
    await vi.advanceTimersByTimeAsync(1499);
    expect(saves).toHaveLength(0);
    store.dispatch({ type: 'SELECT_FILE', index: 0 });
    await vi.advanceTimersByTimeAsync(1);
    expect(saves).toHaveLength(1);
    expect(saves[0]).toMatchObject({
      itemCount: 2,
      description: '2 files loaded in multisample mode',
    });
    const files = saves[0].state.files as Record<string, unknown>[];
    expect(files.map((f) => [f.name, 'file' in f, 'audioBuffer' in f])).toEqual([
      ['a.wav', false, false],
      ['b.wav', false, false],
    ]);
  });

  it('waits while a recovery offer is open and retries every 1,500 ms', async () => {
    const { store, saves, setPending } = harness();
    setPending(true);
    store.dispatch(loadAction('a.wav'));
    await vi.advanceTimersByTimeAsync(4500);
    expect(saves).toHaveLength(0);
    setPending(false);
    await vi.advanceTimersByTimeAsync(1500);
    expect(saves).toHaveLength(1);
  });

  it('serialises a buffer shared by two entries once and rebuilds it once', async () => {
    const { store, saves } = harness();
    const load = loadAction('a.wav');
    store.dispatch(load);
    store.dispatch({ ...load, file: { name: 'b.wav' } } as typeof load);
    await store.flushAutoSave();
    const [a, b] = saves[0].state.files as { serialisedAudioBuffer: unknown }[];
    expect(a.serialisedAudioBuffer).toBe(b.serialisedAudioBuffer);

    const { store: fresh } = harness();
    const record: SessionRecord = {
      metadata: {
        id: 'multisample-1',
        type: 'multisample',
        createdAt: 1,
        updatedAt: 1,
        itemCount: 2,
      },
      state: saves[0].state,
    };
    expect(await fresh.recoverSession(record)).toBe(true);
    const files = fresh.get().doc.multisampleFiles;
    expect(files.map((f) => [f.name, f.isLoaded])).toEqual([
      ['a.wav', true],
      ['b.wav', true],
    ]);
    expect(files[0].audioBuffer).toBe(files[1].audioBuffer);
    expect(Array.from(files[0].audioBuffer!.getChannelData(0).slice(0, 3))).toEqual(
      Array.from(load.type === 'LOAD_FILE' ? load.audioBuffer!.getChannelData(0).slice(0, 3) : []),
    );
    expect(fresh.get().history.past).toHaveLength(0);
  });
});
