// The in-memory library answers as the native library does: refusals, holds, undo windows,
// plans, sightings and copies.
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
  const client = createLibraryClient({ invoke: memory.invoke });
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

describe('argument errors and refusals', () => {
  it('refuses a missing argument with the bridge text, not an error object', async () => {
    const { memory } = setup();
    await expect(memory.invoke('plugin:vantorel-library|get_asset', {})).rejects.toBe(
      'invalid args `id` for command `get_asset`: command get_asset missing required key id',
    );
    await expect(memory.invoke('plugin:vantorel-library|nope', {})).rejects.toBe(
      'Command nope not found',
    );
  });

  it.each([
    ['an unregistered kind', { kind: 'ep:none' }, 'unknown-kind', 'unknown kind: ep:none'],
    ['an empty name', { name: '   ' }, 'invalid-name', 'invalid name: the name is empty'],
    [
      'a name with a slash',
      { name: 'a/b' },
      'invalid-name',
      'invalid name: "a/b" has a slash or a control character',
    ],
    [
      'no member',
      { members: [] },
      'invalid',
      'invalid request: an asset needs at least one member',
    ],
    [
      'a member path that climbs',
      {
        members: [
          { path: '../x', role: '', source: { staged: '00000000-0000-4000-8000-000000000000' } },
        ],
      },
      'invalid-path',
      'invalid path: "../x": empty, `.` or `..` segment',
    ],
    [
      'a file outside the allowed folders',
      { members: [{ path: 'a', role: '', source: { file: '/home/x/a.wav' } }] },
      'out-of-scope',
      'path is outside the allowed folders: /home/x/a.wav',
    ],
    [
      'an unknown upload',
      {
        members: [
          { path: 'a', role: '', source: { staged: '00000000-0000-4000-8000-000000000000' } },
        ],
      },
      'not-found',
      'not found: staged upload 00000000-0000-4000-8000-000000000000',
    ],
  ])('import refuses %s', async (_n, over, code, message) => {
    const { client } = setup();
    await kinds(client);
    await expect(
      client.importAsset({
        kind: 'ep:sample',
        name: 'Kick',
        members: [
          { path: 'a', role: '', source: { staged: '00000000-0000-4000-8000-000000000000' } },
        ],
        provenance: { method: 'imported', appId: 't', appVersion: '1' },
        ...over,
      } as never),
    ).rejects.toMatchObject({ code, message });
  });

  it('numbers a taken name under keep-both and refuses it under none', async () => {
    const { client } = setup();
    await kinds(client);
    await importSample(client, 'Kick');
    const second = await importSample(client, '  kick ', [4]);
    expect(second.asset.name).toBe('kick 2');
    expect(second.renamedFrom).toBe('  kick ');
    await importSample(client, 'Pad', [5], 'ep:fixed');
    await expect(importSample(client, 'Pad', [6], 'ep:fixed')).rejects.toMatchObject({
      code: 'name-taken',
      message: 'name taken: Pad',
    });
  });
});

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

  it('keeps an object that an asset still uses', async () => {
    const { client } = setup();
    await kinds(client);
    await importSample(client, 'Kept', [7, 7]);
    const twin = await importSample(client, 'Twin', [7, 7]);
    const entry = await client.deleteAsset(twin.asset.id);
    expect(await client.recycleDelete(entry.id)).toMatchObject({
      objectsRemoved: 0,
      bytesFreed: 0,
    });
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

  it.each([
    ['nothing known of the device', {}, { outcome: 'refused', reason: 'device-not-connected' }],
    [
      'a free slot',
      { connectedDeviceInstanceId: 'D' },
      { outcome: 'original', name: 'Hat', target: { slot: 'A2' } },
    ],
    [
      'an occupied slot, refuse',
      {
        connectedDeviceInstanceId: 'D',
        occupiedSlots: ['A2', 'A3', 'A4'],
        slotBanks: [{ id: 'a', slots: ['A1', 'A2', 'A3', 'A4'] }],
      },
      { outcome: 'refused', reason: 'slot-occupied', nextFreeSlot: 'A1' },
    ],
    [
      'an occupied slot, next free',
      {
        connectedDeviceInstanceId: 'D',
        occupiedSlots: ['A2', 'A3', 'A4'],
        onSlotTaken: 'next-free-slot',
        slotBanks: [{ id: 'a', slots: ['A1', 'A2', 'A3', 'A4'] }],
      },
      { outcome: 'next-free-slot', name: 'Hat', target: { slot: 'A1' }, fromReadOnly: false },
    ],
    [
      'a read-only slot',
      {
        connectedDeviceInstanceId: 'D',
        slotBanks: [
          { id: 'rom', slots: ['A2'], readOnly: true },
          { id: 'u', slots: ['U1'] },
        ],
      },
      { outcome: 'next-free-slot', name: 'Hat', target: { slot: 'U1' }, fromReadOnly: true },
    ],
    [
      'an occupied slot no bank lists, next free',
      { connectedDeviceInstanceId: 'D', occupiedSlots: ['A2'], onSlotTaken: 'next-free-slot' },
      { outcome: 'refused', reason: 'slot-occupied' },
    ],
  ])('plans a restore with %s', async (_n, context, plan) => {
    const { client } = setup();
    await kinds(client);
    const device = await client.deviceBind('ep', 'EP-133', 'Mine');
    const entry = await client.recycleCapture({
      kind: 'ep:sample',
      name: 'Hat',
      deviceInstanceId: device.id,
      restoreTarget: { slot: 'A2' },
      members: [await stageMember(client, 'hat.pcm', 'audio', new Uint8Array([1]))],
    });
    const ctx = { ...context } as Record<string, unknown>;
    if (ctx.connectedDeviceInstanceId === 'D') ctx.connectedDeviceInstanceId = device.id;
    expect(await client.recyclePlanRestore(entry.id, ctx)).toEqual(plan);
  });
});

describe('the journal and devices', () => {
  it('moves a destructive op only after a verified recovery copy', async () => {
    const { client } = setup();
    await kinds(client);
    const device = await client.deviceSighted({
      familyId: 'ep',
      modelId: 'EP-133',
      name: 'EP',
      serial: ' S1 ',
    });
    const copy = await client.recycleCapture({
      kind: 'ep:sample',
      name: 'Old',
      deviceInstanceId: device.id,
      restoreTarget: { slot: '9' },
      members: [await stageMember(client, '009.pcm', 'audio', new Uint8Array([3]))],
    });
    const op = await client.journalBegin({
      kind: 'device-send',
      destructive: true,
      deviceInstanceId: device.id,
      target: { slot: '9' },
    });
    await expect(client.journalAdvance(op.id, 'writing')).rejects.toMatchObject({
      code: 'recovery-not-verified',
      message: 'destructive operation has no verified recovery copy',
    });
    await expect(client.journalAdvance(op.id, 'verifying')).rejects.toMatchObject({
      code: 'invalid-transition',
      message: 'cannot move an operation from Planned to Verifying',
    });
    const verified = await client.journalAttachRecovery(op.id, copy.id);
    expect(verified).toMatchObject({ state: 'recovery-verified', recoveryEntryId: copy.id });
    await client.journalAdvance(op.id, 'writing');
    const failed = await client.journalFail(op.id, 'unplugged', false);
    expect(failed.history.map((h) => h.state)).toEqual([
      'planned',
      'recovery-verified',
      'writing',
      'recovery-required',
    ]);
    expect((await client.status()).recoveryRequired).toEqual([op.id]);
    await expect(
      client.journalBegin({ kind: 'delete-to-bin', destructive: false }),
    ).rejects.toMatchObject({
      message: 'invalid request: DeleteToBin is a local op; apps can only begin device ops',
    });
  });

  it('matches sightings by family, serial and model', async () => {
    const { client } = setup();
    const first = await client.deviceSighted({
      familyId: 'ep',
      modelId: 'ep',
      name: 'EP',
      serial: 'S1',
    });
    const named = await client.deviceSighted({
      familyId: 'ep',
      modelId: 'EP-40',
      name: 'Other',
      serial: 'S1',
    });
    expect(named).toMatchObject({ id: first.id, modelId: 'EP-40', name: 'EP' });
    const again = await client.deviceSighted({
      familyId: 'ep',
      modelId: 'EP-133',
      name: 'x',
      serial: 'S1',
    });
    expect(again.id).not.toBe(first.id);
    const none = await client.deviceSighted({
      familyId: 'ep',
      modelId: 'EP-133',
      name: 'x',
      serial: '  ',
    });
    expect(none).toMatchObject({ id: 'unassigned', identity: 'unresolved' });
    expect(none).not.toHaveProperty('serial');
    expect(await client.devicesList()).toHaveLength(2);
    await expect(client.deviceRename('unassigned', '')).rejects.toMatchObject({
      message: 'not found: device unassigned',
    });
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
