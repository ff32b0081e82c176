// @vitest-environment node
// The flows beside the client and the stores the pages read, over the in-memory library.
import { fakeLibraryInvoke, fakeOp, recording } from '../../test-support/library/fakeLibrary';
import { createLibraryClient, type LibraryClient } from './client';
import { DAY_MS } from './constants';
import {
  finishCommittedCaptureRestores,
  importLegacyEntries,
  legacyAppItemEntry,
  legacyCaptureEntry,
  legacyExpiry,
  putAppItemThen,
  reconcileAppItems,
  restoreAppItem,
  stageMember,
  type LegacyItem,
} from './flows';
import { createJournalStore } from './journalStore';
import { createMemoryLibrary } from '../../test-support/library/memory/memoryLibrary';
import { createTransferProgressStore } from './progressStore';
import type { AppItemEntry, LegacyEntry, LegacyResult } from './types';

const NOW = 1_700_000_000_000;

async function library(): Promise<LibraryClient> {
  const memory = createMemoryLibrary({ now: () => NOW });
  const client = createLibraryClient({ invoke: memory.invoke, listen: memory.listen });
  await client.registerKinds([
    { id: 'ep:sample', label: 'Sample' },
    { id: 'ep:project', label: 'Project', relocation: 'none' },
  ]);
  return client;
}

async function capture(c: LibraryClient, deviceInstanceId: string, slot = '5') {
  return c.recycleCapture({
    kind: 'ep:sample',
    name: `Slot ${slot}`,
    deviceInstanceId,
    restoreTarget: { slot },
    members: [await stageMember(c, `${slot}.pcm`, 'audio', new Uint8Array([1, 2, Number(slot)]))],
  });
}

async function appItem(c: LibraryClient, recordId: string) {
  return c.recyclePutAppItem({
    kind: 'ep:project',
    name: `Project ${recordId}`,
    origin: { appStore: 'projects', recordId },
    members: [await stageMember(c, 'project.json', 'record', new TextEncoder().encode(recordId))],
  });
}

describe('finishing committed capture restores', () => {
  it('takes committed restores out of the bin and skips the ones the library refuses', async () => {
    const c = await library();
    const device = await c.deviceSighted({
      familyId: 'ep',
      modelId: 'EP-133',
      name: 'EP',
      serial: 'S',
    });
    const done = await capture(c, device.id, '1');
    const usedAgain = await capture(c, device.id, '2');
    const planned = await capture(c, device.id, '3');
    const restore = async (entryId: string, slot: string) => {
      const op = await c.journalBegin({
        kind: 'device-restore',
        destructive: false,
        entryId,
        deviceInstanceId: device.id,
        target: { slot },
      });
      for (const s of ['writing', 'verifying', 'committed'] as const)
        await c.journalAdvance(op.id, s);
      return op;
    };
    await restore(done.id, '1');
    await restore(usedAgain.id, '2');
    // A later restore of the same capture that was left: the first one's generation is stale.
    const second = await c.journalBegin({
      kind: 'device-restore',
      destructive: false,
      entryId: usedAgain.id,
      deviceInstanceId: device.id,
    });
    await c.journalFail(second.id, 'unplugged', true);
    await c.journalBegin({
      kind: 'device-restore',
      destructive: false,
      entryId: planned.id,
      deviceInstanceId: device.id,
    });

    expect(await finishCommittedCaptureRestores(c)).toEqual([done.id]);
    const left = (await c.recycleList()).map((e) => e.id).sort();
    expect(left).toEqual([usedAgain.id, planned.id].sort());
  });
});

describe('importing an older bin', () => {
  const entry = (key: string): LegacyEntry => ({
    legacyKey: key,
    kind: 'ep:sample',
    name: key,
    deletedAt: NOW,
    members: [],
    type: 'device-capture',
    deviceInstanceId: 'unassigned',
    restoreTarget: { slot: '1' },
  });

  it('sends 45 entries in batches of 20, 20 and 5 and removes what was imported', async () => {
    const rec = recording(fakeLibraryInvoke());
    const client = createLibraryClient({ invoke: rec.invoke });
    const removed: string[] = [];
    const items: LegacyItem[] = Array.from({ length: 45 }, (_, i) => ({
      entry: entry(`k${i}`),
      remove: () => void removed.push(`k${i}`),
    }));
    items.push({ entry: 'expired', remove: () => void removed.push('old') });
    const summary = await importLegacyEntries(client, items);
    const batches = rec.calls.map((c) => (c.payload as { entries: unknown[] }).entries.length);
    expect(batches).toEqual([20, 20, 5]);
    expect(summary).toEqual({ imported: 45, alreadyImported: 0, expired: 1, failed: [] });
    expect(removed).toHaveLength(46);
    expect(removed[0]).toBe('old');
  });

  it('keeps the rows that failed and counts the ones already in', async () => {
    const outcomes: LegacyResult['outcome'][] = ['imported', 'already-imported', 'failed'];
    const client = createLibraryClient({
      invoke: fakeLibraryInvoke({
        recycle_import_legacy: (a) =>
          (a.entries as LegacyEntry[]).map((e, i) => ({
            legacyKey: e.legacyKey,
            outcome: outcomes[i],
            ...(i === 2
              ? { error: { code: 'unknown-kind', message: 'unknown kind: ep:sample' } }
              : {}),
          })),
      }),
    });
    const removed: string[] = [];
    const summary = await importLegacyEntries(
      client,
      ['a', 'b', 'c'].map((k) => ({ entry: entry(k), remove: () => void removed.push(k) })),
    );
    expect(removed).toEqual(['a', 'b']);
    expect(summary.imported).toBe(1);
    expect(summary.alreadyImported).toBe(1);
    expect(summary.failed).toEqual([
      {
        legacyKey: 'c',
        outcome: 'failed',
        error: { code: 'unknown-kind', message: 'unknown kind: ep:sample' },
      },
    ]);
  });

  it('keeps the row of a result whose outcome is neither imported nor already imported', async () => {
    const client = createLibraryClient({
      invoke: fakeLibraryInvoke({
        recycle_import_legacy: (a) =>
          (a.entries as LegacyEntry[]).map((e, i) => ({
            legacyKey: e.legacyKey,
            outcome: ['imported', 'skipped', undefined][i],
          })),
      }),
    });
    const removed: string[] = [];
    const summary = await importLegacyEntries(
      client,
      ['a', 'b', 'c'].map((k) => ({ entry: entry(k), remove: () => void removed.push(k) })),
    );
    expect(removed).toEqual(['a']);
    expect(summary).toMatchObject({ imported: 1, alreadyImported: 0 });
    expect(summary.failed.map((f) => f.legacyKey)).toEqual(['b', 'c']);
  });

  it('stops at results that come back out of order, removing nothing after', async () => {
    const client = createLibraryClient({
      invoke: fakeLibraryInvoke({
        recycle_import_legacy: (a) =>
          (a.entries as LegacyEntry[])
            .map((e) => ({ legacyKey: e.legacyKey, outcome: 'imported' }))
            .reverse(),
      }),
    });
    const removed: string[] = [];
    await expect(
      importLegacyEntries(
        client,
        ['a', 'b'].map((k) => ({ entry: entry(k), remove: () => void removed.push(k) })),
      ),
    ).rejects.toThrow('legacy import results are out of order at a');
    expect(removed).toEqual([]);
  });

  it('imports through the in-memory library once per key', async () => {
    const c = await library();
    const member = await stageMember(c, '001.pcm', 'audio', new Uint8Array([1, 2, 3]));
    const built = legacyCaptureEntry(
      {
        store: 'kestrin-recycle-bin/deletedSamples',
        id: 'k1',
        kind: 'ep:sample',
        name: 'Old',
        deletedAt: NOW - 40 * DAY_MS,
        size: 4,
        slot: 7,
        metadata: { serial: 'S' },
      },
      member,
      { expiresAt: legacyExpiry(NOW - 40 * DAY_MS, undefined, NOW) },
    );
    expect(built).toMatchObject({
      legacyKey: 'kestrin-recycle-bin/deletedSamples/k1',
      completeness: 'partial',
      deviceInstanceId: 'unassigned',
      restoreTarget: { slot: '7' },
      members: [{ path: '001.pcm', role: 'audio', source: { staged: member.source.staged } }],
    });
    expect(built.members[0]).not.toHaveProperty('bytes');
    const first = await importLegacyEntries(c, [{ entry: built, remove: () => {} }]);
    expect(first.imported).toBe(1);
    const [entry2] = await c.recycleList();
    expect(entry2).toMatchObject({ legacyKey: built.legacyKey, importExpiresAt: NOW + 7 * DAY_MS });
    // The upload was consumed; a second send of the same key is already in.
    const again = await c.recycleImportLegacy([built]);
    expect(again).toEqual([
      { legacyKey: built.legacyKey, outcome: 'already-imported', entryId: entry2.id },
    ]);
  });

  it.each([
    ['deleted 40 days ago, no retention', NOW - 40 * DAY_MS, undefined, NOW + 7 * DAY_MS],
    ['deleted yesterday, 60 days', NOW - DAY_MS, 60, NOW + 59 * DAY_MS],
    ['deleted yesterday, retention 0', NOW - DAY_MS, 0, NOW + 29 * DAY_MS],
    ['deleted yesterday, retention -5', NOW - DAY_MS, -5, NOW + 29 * DAY_MS],
    ['deleted in the future', NOW + 5 * DAY_MS, 30, NOW + 30 * DAY_MS],
  ])('legacyExpiry: %s', (_n, deletedAt, retention, expected) => {
    expect(legacyExpiry(deletedAt, retention, NOW)).toBe(expected);
  });

  it('marks an app item without a deletion time as expired', () => {
    const m = { path: 'p.json', role: 'record', source: { staged: 'u' }, bytes: 1 };
    expect(
      legacyAppItemEntry(
        { store: 's', id: 'r', kind: 'ep:project', name: 'P', deletedAt: undefined },
        m,
      ),
    ).toBe('expired');
    expect(
      legacyAppItemEntry({ store: 's', id: 'r', kind: 'ep:project', name: 'P', deletedAt: 5 }, m),
    ).toEqual({
      legacyKey: 's/r',
      kind: 'ep:project',
      name: 'P',
      deletedAt: 5,
      members: [{ path: 'p.json', role: 'record', source: { staged: 'u' } }],
      metadata: null,
      type: 'app-item',
      origin: { appStore: 's', recordId: 'r' },
    });
  });
});

describe('app items', () => {
  it('deletes the app copy only after the put, and restores under a journaled op', async () => {
    const c = await library();
    const order: string[] = [];
    const member = await stageMember(c, 'project.json', 'record', new Uint8Array([5]));
    const put = await putAppItemThen(
      c,
      {
        kind: 'ep:project',
        name: 'Song',
        origin: { appStore: 'projects', recordId: 'p1' },
        members: [{ path: member.path, role: member.role, source: member.source }],
      },
      () => void order.push('removed from the store'),
    );
    expect(order).toEqual(['removed from the store']);
    await restoreAppItem(c, put as AppItemEntry, async (entry, { opId }) => {
      order.push(`rebuilt ${entry.name} under ${opId}`);
    });
    expect(order[1]).toMatch(/^rebuilt Song under /);
    expect(await c.recycleList()).toEqual([]);
    const ops = await c.journalList();
    expect(ops.map((o) => [o.kind, o.state]).sort()).toEqual([
      ['app-restore', 'committed'],
      ['bin-app-item', 'committed'],
    ]);
  });

  it('cancels the restore when the app cannot rebuild, and passes the failure on', async () => {
    const c = await library();
    const entry = (await appItem(c, 'p1')) as AppItemEntry;
    await expect(
      restoreAppItem(c, entry, () => {
        throw new Error('the disk is full');
      }),
    ).rejects.toThrow('the disk is full');
    const op = (await c.journalList()).find((o) => o.kind === 'app-restore')!;
    expect(op).toMatchObject({ state: 'interrupted', error: 'the disk is full' });
    expect((await c.recycleList()).map((e) => e.id)).toEqual([entry.id]);
  });

  it('reconciles a store after a crash', async () => {
    const client = {
      journalList: vi.fn(async () => [
        fakeOp('put-1', { kind: 'bin-app-item', state: 'committed', entryId: 'e1' }),
        fakeOp('old', { kind: 'app-restore', state: 'committed', entryId: 'e1', createdAt: 0 }),
        fakeOp('restore-2', {
          kind: 'app-restore',
          state: 'interrupted',
          error: 'stopped in Writing and recovered at open',
          entryId: 'e2',
          entryGeneration: 3,
        }),
        fakeOp('put-3', { kind: 'bin-app-item', state: 'committed', entryId: 'e3' }),
      ]),
      recycleList: vi.fn(async () =>
        ['e1', 'e2', 'e3'].map((id, i) => ({
          id,
          type: 'app-item',
          useGeneration: 3,
          item: { origin: { appStore: i === 2 ? 'packs' : 'projects', recordId: `r${id}` } },
        })),
      ),
      recycleBeginAppRestore: vi.fn(async () => fakeOp('new', { entryGeneration: 4 })),
      recycleFinishAppRestore: vi.fn(async () => {}),
      recycleCancelAppRestore: vi.fn(),
    };
    const removed: string[] = [];
    const result = await reconcileAppItems(client as unknown as LibraryClient, 'projects', {
      exists: () => true,
      remove: (id) => void removed.push(id),
      restoredBy: (id) => (id === 're2' ? 'restore-2' : undefined),
    });
    // e1's latest op is the app restore, which settled: it is left alone.
    expect(result).toEqual({ deleted: [], finished: ['e2'] });
    expect(client.recycleFinishAppRestore).toHaveBeenCalledWith('e2', 'new');
    expect(removed).toEqual([]);
  });

  it('removes a record whose put committed, and skips a locked library', async () => {
    const c = await library();
    const entry = await appItem(c, 'p7');
    const removed: string[] = [];
    const hooks = {
      exists: () => true,
      remove: (id: string) => void removed.push(id),
      restoredBy: () => undefined,
    };
    expect(await reconcileAppItems(c, 'projects', hooks)).toEqual({
      deleted: [entry.id],
      finished: [],
    });
    expect(removed).toEqual(['p7']);

    const locked = createLibraryClient({
      invoke: fakeLibraryInvoke({
        journal_list: () => {
          throw { code: 'locked', message: 'the library is open in another process' };
        },
      }),
    });
    expect(await reconcileAppItems(locked, 'projects', hooks)).toEqual({
      deleted: [],
      finished: [],
      skipped: 'the library is open in another process',
    });
  });
});

describe('the journal store', () => {
  it('shows the newest op first and the ops that need attention', async () => {
    const c = await library();
    const store = createJournalStore(c);
    await vi.waitFor(() => expect(store.getSnapshot().loading).toBe(false));
    const a = await c.journalBegin({ kind: 'device-send', destructive: false });
    const b = await c.journalBegin({ kind: 'device-send', destructive: false });
    await c.journalFail(a.id, 'lost', false);
    await vi.waitFor(() => expect(store.getSnapshot().attention.map((o) => o.id)).toEqual([a.id]));
    // Both were created in the same millisecond: newest first falls back to id order.
    expect(store.getSnapshot().ops.map((o) => o.id)).toEqual([a.id, b.id].sort());
    store.dispose();
  });

  it('publishes only the newest of overlapping reads, and keeps the lists on failure', async () => {
    const answers: ((v: unknown) => void)[] = [];
    const failures: ((e: unknown) => void)[] = [];
    const client = createLibraryClient({
      invoke: () =>
        new Promise((resolve, reject) => {
          answers.push(resolve);
          failures.push(reject);
        }),
    });
    const store = createJournalStore(client);
    const later = store.refresh();
    answers[1]([fakeOp('new', { createdAt: 2 }), fakeOp('older', { createdAt: 1 })]);
    await later;
    answers[0]([fakeOp('stale')]);
    await Promise.resolve();
    expect(store.getSnapshot().ops.map((o) => o.id)).toEqual(['new', 'older']);
    const failing = store.refresh();
    failures[2]({ code: 'io', message: 'io: gone' });
    await failing;
    expect(store.getSnapshot()).toMatchObject({ loading: false, error: { code: 'io' } });
    expect(store.getSnapshot().ops).toHaveLength(2);
    store.dispose();
  });
});

describe('the progress store', () => {
  it('notifies only on change, in the order listeners came, with a new snapshot each time', () => {
    const store = createTransferProgressStore();
    const calls: string[] = [];
    store.subscribe(() => calls.push('all'));
    store.subscribeOp('a', () => calls.push('a'));
    const before = store.getSnapshot();
    store.set('a', { done: 1, total: 2, label: 'x' });
    const after = store.getSnapshot();
    store.set('a', { done: 1, total: 2, label: 'x' });
    store.set('b', { done: 0, total: 1, label: 'y' });
    store.clear('zzz');
    store.clear('a');
    expect(calls).toEqual(['all', 'a', 'all', 'all', 'a']);
    expect(after).not.toBe(before);
    expect(store.get('a')).toBeUndefined();
    expect(store.get('b')).toEqual({ done: 0, total: 1, label: 'y' });
  });
});
