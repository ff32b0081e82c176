// @vitest-environment node
// What only the in-memory library can show quickly: answers that depend on its clocks and on
// the folder picker. The answers it shares with the real plugin are in the library contract.
import { createLibraryClient, type LibraryClient } from '../../../src/library/client';
import { DAY_MS } from '../../../src/library/constants';
import { stageMember } from '../../../src/library/flows';
import { createMemoryLibrary, type MemoryLibraryOptions } from './memoryLibrary';

const T0 = 1_700_000_000_000;

function setup(options: MemoryLibraryOptions = {}) {
  let now = T0;
  let mono = 0;
  const memory = createMemoryLibrary({
    now: () => now,
    monotonic: () => mono,
    pickFolder: async () => '/picked',
    ...options,
  });
  const client = createLibraryClient({ invoke: memory.invoke, listen: memory.listen });
  return {
    memory,
    client,
    advance(ms: number) {
      now += ms;
      mono += ms;
    },
  };
}

async function kinds(c: LibraryClient) {
  await c.registerKinds([
    { id: 'ep:sample', label: 'Sample' },
    { id: 'ep:fixed', label: 'Fixed', relocation: 'none' },
  ]);
}

async function importSample(c: LibraryClient, name: string, bytes = [1, 2, 3], kind = 'ep:sample') {
  const m = await stageMember(c, 'audio.wav', 'audio', new Uint8Array(bytes));
  return c.importAsset({
    kind,
    name,
    members: [{ path: m.path, role: m.role, source: m.source }],
    provenance: { method: 'imported', appId: 't', appVersion: '1' },
  });
}

describe('the bin', () => {
  it('lists newest first, pins, empties around pinned and held entries', async () => {
    const { client, advance } = setup();
    await kinds(client);
    const ids: string[] = [];
    for (const name of ['A', 'B', 'C']) {
      const a = await importSample(client, name, [name.charCodeAt(0)]);
      ids.push((await client.deleteAsset(a.asset.id)).id);
      advance(1);
    }
    expect((await client.recycleList()).map((e) => e.name)).toEqual(['C', 'B', 'A']);
    await client.recyclePin(ids[0], true);
    const device = await client.deviceBind('ep', 'EP-133', 'Mine');
    const captured = await client.recycleCapture({
      kind: 'ep:sample',
      name: 'Held',
      deviceInstanceId: device.id,
      restoreTarget: { slot: '1' },
      members: [await stageMember(client, '001.pcm', 'audio', new Uint8Array([9]))],
    });
    await client.journalBegin({
      kind: 'device-restore',
      destructive: false,
      entryId: captured.id,
      deviceInstanceId: device.id,
    });
    const report = await client.recycleEmpty([...ids, captured.id, 'gone', ids[1]]);
    expect(report).toEqual({
      deleted: [ids[1], ids[2]].sort(),
      held: [captured.id],
      pinned: [ids[0]],
      notFound: ['gone'],
      objectsRemoved: 2,
      bytesFreed: 2,
    });
    await expect(client.recycleDelete(captured.id)).rejects.toMatchObject({
      code: 'held',
      message: `entry is held by an unsettled operation: recycle entry ${captured.id} is in use by an unfinished op`,
    });
    // A pinned entry is no obstacle to deleting it alone.
    expect((await client.recycleDelete(ids[0])).deleted).toEqual([ids[0]]);
  });

  it('purges expired entries except pinned and held ones', async () => {
    const { client, advance } = setup();
    await kinds(client);
    const a = await client.deleteAsset((await importSample(client, 'A', [1])).asset.id);
    const b = await client.deleteAsset((await importSample(client, 'B', [2])).asset.id);
    await client.recyclePin(b.id, true);
    advance(30 * DAY_MS - 1);
    expect(await client.purgeExpired()).toEqual({ purged: [], held: [] });
    advance(1);
    expect(await client.purgeExpired()).toEqual({ purged: [a.id], held: [] });
    expect((await client.recycleList()).map((e) => e.id)).toEqual([b.id]);
  });

  it('undoes a deletion under its own name within the window, once', async () => {
    const { client, advance } = setup();
    await kinds(client);
    const kick = await importSample(client, 'Kick', [1]);
    const entry = await client.deleteAsset(kick.asset.id);
    const other = await importSample(client, 'Kick', [2]);
    // The name is taken now: the undo refuses and gives its ticket back.
    await expect(client.recycleUndoDelete(entry.id, entry.undoToken)).rejects.toMatchObject({
      code: 'name-taken',
    });
    await client.deleteAsset(other.asset.id);
    advance(9_000);
    const back = await client.recycleUndoDelete(entry.id, entry.undoToken);
    expect(back.asset).toMatchObject({ id: kick.asset.id, name: 'Kick' });
    expect(back).not.toHaveProperty('renamedFrom');
  });

  it('restores after the window as an ordinary restore that may number the name', async () => {
    const { client, advance } = setup();
    await kinds(client);
    const kick = await importSample(client, 'Kick', [1]);
    const entry = await client.deleteAsset(kick.asset.id);
    await importSample(client, 'Kick', [2]);
    advance(10_001);
    const back = await client.recycleUndoDelete(entry.id, entry.undoToken);
    expect(back).toMatchObject({ asset: { name: 'Kick 2' }, renamedFrom: 'Kick' });
  });
});

describe('Save a Copy', () => {
  it('numbers copies of one name in request order and reports missing entries', async () => {
    const { client, memory } = setup();
    await kinds(client);
    const a = await client.deleteAsset((await importSample(client, 'Kick', [1])).asset.id);
    const b = await client.deleteAsset((await importSample(client, 'Kick', [2])).asset.id);
    const result = await client.saveCopyEntries([a.id, 'gone', b.id]);
    expect(result).toEqual({
      outcome: 'saved',
      entries: [
        { status: 'saved', entryId: a.id, files: ['/picked/Kick.wav'] },
        {
          status: 'failed',
          entryId: 'gone',
          error: { code: 'not-found', message: 'not found: recycle entry gone' },
        },
        { status: 'saved', entryId: b.id, files: ['/picked/Kick 2.wav'] },
      ],
    });
    expect([...memory.files.get('/picked/Kick 2.wav')!]).toEqual([2]);
    await expect(client.saveCopyEntries(['x'])).rejects.toMatchObject({
      message: 'not found: recycle entry x',
    });
  });

  it('is unavailable without a folder picker, and cancels when none is chosen', async () => {
    const without = setup({ pickFolder: undefined });
    expect(await without.client.saveCopyAvailable()).toBe(false);
    await expect(without.client.saveCopyEntry('x')).rejects.toMatchObject({
      code: 'dialog-missing',
    });
    const cancelled = setup({ pickFolder: async () => null });
    await kinds(cancelled.client);
    const e = await cancelled.client.deleteAsset(
      (await importSample(cancelled.client, 'K')).asset.id,
    );
    expect(await cancelled.client.saveCopyEntry(e.id)).toEqual({ outcome: 'cancelled' });
  });
});
