// @vitest-environment node
// The draft writer's timing over fake timers and a scripted store: when writes happen, what a
// failure does, and that undoing every edit or discarding takes the draft away.
import { projectWith } from '../../../test-support/projects/projectFixture';
import * as logModule from '../../platform/log';
import { freshSceneTracks } from '../model/editor';
import type { ProjectDraft } from './draftFormat';
import { createDraftKeeper, DRAFT_RETRY_DELAY_MS, DRAFT_WRITE_DELAY_MS } from './draftKeeper';
import type { DraftStore } from './draftStore';

function scriptedStore() {
  const writes: ProjectDraft[] = [];
  const failures: unknown[] = [];
  let removes = 0;
  let failRemove = false;
  const store: DraftStore = {
    read: () => Promise.resolve({ kind: 'none' }),
    write: (d) => {
      const f = failures.shift();
      if (f) return Promise.reject(f as Error);
      writes.push(d);
      return Promise.resolve();
    },
    remove: () => {
      if (failRemove) return Promise.reject(new Error('busy'));
      removes++;
      return Promise.resolve();
    },
  };
  return {
    store,
    writes,
    failures,
    get removes() {
      return removes;
    },
    failRemoves: () => (failRemove = true),
  };
}

const working = projectWith({ scenes: [[0, 0, 0, 0]] });
const state = (editCount: number, project = structuredClone(working)) => ({
  editCount,
  project,
  sceneTracks: freshSceneTracks(project),
});

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe('draft keeper', () => {
  it('writes 1,000 ms after the last change, with the latest edits', async () => {
    const s = scriptedStore();
    const keeper = createDraftKeeper({
      store: s.store,
      projectId: 'p',
      sourceRevision: 5,
      now: () => 42,
    });
    keeper.change(state(1));
    await vi.advanceTimersByTimeAsync(DRAFT_WRITE_DELAY_MS - 1);
    keeper.change(state(2));
    await vi.advanceTimersByTimeAsync(DRAFT_WRITE_DELAY_MS - 1);
    expect(s.writes).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(s.writes.map((d) => [d.editCount, d.sourceRevision, d.savedAt])).toEqual([[2, 5, 42]]);
    expect(keeper.status).toEqual({ failing: false, hasDraft: true, pending: false });
  });

  it('logs a failed write, marks the draft failing and tries again after 5,000 ms', async () => {
    const s = scriptedStore();
    const logged = vi.spyOn(logModule, 'log');
    const keeper = createDraftKeeper({ store: s.store, projectId: 'p', sourceRevision: 5 });
    s.failures.push(new Error('No space left on device'));
    keeper.change(state(1));
    await vi.advanceTimersByTimeAsync(DRAFT_WRITE_DELAY_MS);
    expect(logged).toHaveBeenCalledWith(
      'error',
      '[useProjectDraft] Could not write the draft: No space left on device',
    );
    expect(keeper.status.failing).toBe(true);
    await vi.advanceTimersByTimeAsync(DRAFT_RETRY_DELAY_MS - 1);
    expect(s.writes).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(s.writes).toHaveLength(1);
    expect(keeper.status.failing).toBe(false);
  });

  it('flushes a pending change at once and removes the draft when edits return to 0', async () => {
    const s = scriptedStore();
    const keeper = createDraftKeeper({ store: s.store, projectId: 'p', sourceRevision: 5 });
    keeper.change(state(1));
    await keeper.flush();
    expect(s.writes).toHaveLength(1);
    keeper.change(state(0));
    await vi.advanceTimersByTimeAsync(DRAFT_WRITE_DELAY_MS * 2);
    expect(s.writes).toHaveLength(1);
    expect(s.removes).toBe(1);
    expect(keeper.status.hasDraft).toBe(false);
  });

  it('removes the draft when every edit is undone while the first write is still on its way', async () => {
    const s = scriptedStore();
    let land = () => {};
    const write = s.store.write;
    s.store.write = (d) => new Promise<void>((resolve) => (land = () => resolve(write(d))));
    const keeper = createDraftKeeper({ store: s.store, projectId: 'p', sourceRevision: 5 });
    keeper.change(state(1));
    await vi.advanceTimersByTimeAsync(DRAFT_WRITE_DELAY_MS);
    keeper.change(state(0));
    land();
    await vi.advanceTimersByTimeAsync(DRAFT_WRITE_DELAY_MS * 2);
    expect(s.writes).toHaveLength(1);
    expect(s.removes).toBe(1);
    expect(keeper.status).toEqual({ failing: false, hasDraft: false, pending: false });
  });

  it('queues the edits again when a discard fails', async () => {
    const s = scriptedStore();
    const keeper = createDraftKeeper({
      store: s.store,
      projectId: 'p',
      sourceRevision: 5,
      hasDraft: true,
    });
    keeper.change(state(3));
    s.failRemoves();
    expect(await keeper.discard()).toBe(false);
    await vi.advanceTimersByTimeAsync(DRAFT_WRITE_DELAY_MS);
    expect(s.writes.map((d) => d.editCount)).toEqual([3]);
  });
});
