// @vitest-environment node
// The client's command table, run against the scripted plugin and against the in-memory library:
// each method sends its command with exactly its arguments, and tells subscribers what changed.
import { fakeLibrary, recording, type Invoke } from '../../test-support/library/fakeLibrary';
import { createLibraryClient, type BridgeListen, type LibraryClient } from './client';
import type { LibraryEvent } from './events';
import { stageMember } from './flows';
import { createMemoryLibrary } from '../../test-support/library/memory/memoryLibrary';
import type { AssetResult, BinDeleteReport, LegacyResult, Op, PurgeReport } from './types';

const PROVENANCE = { method: 'imported' as const, appId: 'test', appVersion: '1' };

async function member(c: LibraryClient, path: string, role: string, bytes: number[]) {
  const m = await stageMember(c, path, role, new Uint8Array(bytes));
  return { path: m.path, role: m.role, source: m.source };
}

interface Ctx {
  deviceId: string;
  assetId: string;
  hash: string;
  entryId: string;
  undoToken: string;
  captureId: string;
  appEntryId: string;
  app2Id: string;
  appOpId: string;
  sendOpId: string;
  stuckOpId: string;
}

/** The same starting library on every backend. */
async function seed(c: LibraryClient): Promise<Ctx> {
  await c.registerKinds([
    { id: 'ep:sample', label: 'Sample' },
    { id: 'ep:project', label: 'Project', relocation: 'none' },
  ]);
  const device = await c.deviceSighted({
    familyId: 'ep',
    modelId: 'EP-133',
    name: 'EP-133',
    serial: 'S1',
  });
  const kick = await c.importAsset({
    kind: 'ep:sample',
    name: 'Kick',
    members: [await member(c, 'kick.wav', 'audio', [1, 2, 3])],
    provenance: PROVENANCE,
  });
  const snare = await c.importAsset({
    kind: 'ep:sample',
    name: 'Snare',
    members: [await member(c, 'snare.wav', 'audio', [4, 5])],
    provenance: PROVENANCE,
  });
  const deleted = await c.deleteAsset(snare.asset.id);
  const capture = await c.recycleCapture({
    kind: 'ep:sample',
    name: 'Hat',
    deviceInstanceId: device.id,
    restoreTarget: { slot: '5' },
    members: [await member(c, '005.pcm', 'audio', [6])],
  });
  const app = async (recordId: string, byte: number) =>
    c.recyclePutAppItem({
      kind: 'ep:project',
      name: `Song ${recordId}`,
      origin: { appStore: 'projects', recordId },
      members: [await member(c, 'project.json', 'record', [byte])],
    });
  const app1 = await app('p1', 7);
  const app2 = await app('p2', 8);
  const appOp = await c.recycleBeginAppRestore(app2.id);
  const send = await c.journalBegin({
    kind: 'device-send',
    destructive: false,
    deviceInstanceId: device.id,
  });
  const stuck = await c.journalBegin({ kind: 'device-send', destructive: false });
  await c.journalFail(stuck.id, 'unplugged', false);
  return {
    deviceId: device.id,
    assetId: kick.asset.id,
    hash: kick.asset.members[0].hash,
    entryId: deleted.id,
    undoToken: deleted.undoToken,
    captureId: capture.id,
    appEntryId: app1.id,
    app2Id: app2.id,
    appOpId: appOp.id,
    sendOpId: send.id,
    stuckOpId: stuck.id,
  };
}

type Extra = Record<string, string>;

interface Row {
  method: string;
  prepare?: (c: LibraryClient, ctx: Ctx) => Promise<Extra>;
  call: (c: LibraryClient, ctx: Ctx, x: Extra) => Promise<unknown>;
  command: string;
  args: (ctx: Ctx, x: Extra) => unknown;
  events?: (result: never, ctx: Ctx, x: Extra) => LibraryEvent[];
  /** The native library refuses this call here too (it has no export folder). */
  memoryFails?: string;
}

const RECYCLE: LibraryEvent = { type: 'recycle-changed' };
const DEVICES: LibraryEvent = { type: 'devices-changed' };
const journal = (...opIds: string[]): LibraryEvent => ({ type: 'journal-changed', opIds });
const assets = (...assetIds: string[]): LibraryEvent => ({ type: 'assets-changed', assetIds });
const opEvent = (r: Op) => [journal(r.id)];
const deletion = (r: BinDeleteReport) => (r.deleted.length > 0 ? [RECYCLE, journal()] : []);

const legacyEntry = async (c: LibraryClient) => ({
  legacyKey: 'kestrin-recycle-bin/deletedSamples/k1',
  kind: 'ep:sample',
  name: 'Old Kick',
  deletedAt: 1000,
  members: [await member(c, '001.pcm', 'audio', [9, 9])],
  type: 'device-capture' as const,
  deviceInstanceId: 'unassigned',
  restoreTarget: { slot: '1' },
});

const ROWS: Row[] = [
  { method: 'status', call: (c) => c.status(), command: 'status', args: () => undefined },
  {
    method: 'registerKinds',
    call: (c) => c.registerKinds([{ id: 'ep:other', label: 'Other' }]),
    command: 'register_kinds',
    args: () => ({ kinds: [{ id: 'ep:other', label: 'Other' }] }),
  },
  {
    method: 'stageBytes',
    call: (c) => c.stageBytes(new Uint8Array([1, 2])),
    command: 'stage_bytes',
    args: () => new Uint8Array([1, 2]),
  },
  {
    method: 'importAsset',
    prepare: async (c) => ({ json: JSON.stringify(await member(c, 'a.wav', 'audio', [3])) }),
    call: (c, _ctx, x) =>
      c.importAsset({
        kind: 'ep:sample',
        name: 'Clap',
        members: [JSON.parse(x.json)],
        provenance: PROVENANCE,
      }),
    command: 'import',
    args: (_ctx, x) => ({
      request: {
        kind: 'ep:sample',
        name: 'Clap',
        members: [JSON.parse(x.json)],
        provenance: PROVENANCE,
      },
    }),
    events: (r: AssetResult) => [assets(r.asset.id), journal()],
  },
  {
    method: 'listAssets',
    call: (c) => c.listAssets(),
    command: 'list_assets',
    args: () => ({ query: {} }),
  },
  {
    method: 'listAssets with a query',
    call: (c) => c.listAssets({ kind: 'ep:sample', limit: 5 }),
    command: 'list_assets',
    args: () => ({ query: { kind: 'ep:sample', limit: 5 } }),
  },
  {
    method: 'getAsset',
    call: (c, ctx) => c.getAsset(ctx.assetId),
    command: 'get_asset',
    args: (ctx) => ({ id: ctx.assetId }),
  },
  {
    method: 'renameAsset',
    call: (c, ctx) => c.renameAsset(ctx.assetId, 'Kick Two'),
    command: 'rename_asset',
    args: (ctx) => ({ id: ctx.assetId, name: 'Kick Two' }),
    events: (r: AssetResult) => [assets(r.asset.id)],
  },
  {
    method: 'renameAsset refusing a clash',
    call: (c, ctx) => c.renameAsset(ctx.assetId, 'Kick Two', 'refuse'),
    command: 'rename_asset',
    args: (ctx) => ({ id: ctx.assetId, name: 'Kick Two', onNameClash: 'refuse' }),
    events: (r: AssetResult) => [assets(r.asset.id)],
  },
  {
    method: 'updateAsset',
    call: (c, ctx) => c.updateAsset(ctx.assetId, { tags: ['drums'] }),
    command: 'update_asset',
    args: (ctx) => ({ id: ctx.assetId, update: { tags: ['drums'] } }),
    events: (r: { id: string }) => [assets(r.id)],
  },
  {
    method: 'deleteAsset',
    call: (c, ctx) => c.deleteAsset(ctx.assetId),
    command: 'delete_asset',
    args: (ctx) => ({ id: ctx.assetId }),
    events: (_r: never, ctx) => [assets(ctx.assetId), RECYCLE, journal()],
  },
  {
    method: 'readObject',
    call: (c, ctx) => c.readObject(ctx.hash, 3),
    command: 'read_object',
    args: (ctx) => ({ hash: ctx.hash }),
  },
  {
    method: 'exportAsset',
    call: (c, ctx) => c.exportAsset(ctx.assetId, '/tmp/out'),
    command: 'export_asset',
    args: (ctx) => ({ id: ctx.assetId, destDir: '/tmp/out' }),
    memoryFails: 'out-of-scope',
  },
  {
    method: 'saveCopy',
    call: (c, ctx) => c.saveCopy(ctx.assetId),
    command: 'save_copy',
    args: (ctx) => ({ id: ctx.assetId }),
  },
  {
    method: 'saveCopyEntry',
    call: (c, ctx) => c.saveCopyEntry(ctx.entryId, 'refuse'),
    command: 'save_copy_entry',
    args: (ctx) => ({ entryId: ctx.entryId, onNameClash: 'refuse' }),
  },
  {
    method: 'saveCopyEntries',
    call: (c, ctx) => c.saveCopyEntries([ctx.entryId, ctx.captureId]),
    command: 'save_copy_entries',
    args: (ctx) => ({ entryIds: [ctx.entryId, ctx.captureId] }),
  },
  {
    method: 'saveCopyAvailable',
    call: (c) => c.saveCopyAvailable(),
    command: 'save_copy_available',
    args: () => undefined,
  },
  {
    method: 'recycleList',
    call: (c) => c.recycleList(),
    command: 'recycle_list',
    args: () => undefined,
  },
  {
    method: 'recycleRestore',
    call: (c, ctx) => c.recycleRestore(ctx.entryId),
    command: 'recycle_restore',
    args: (ctx) => ({ entryId: ctx.entryId }),
    events: (r: AssetResult) => [assets(r.asset.id), RECYCLE, journal()],
  },
  {
    method: 'recycleUndoDelete',
    call: (c, ctx) => c.recycleUndoDelete(ctx.entryId, ctx.undoToken),
    command: 'recycle_undo_delete',
    args: (ctx) => ({ entryId: ctx.entryId, undoToken: ctx.undoToken }),
    events: (r: AssetResult) => [assets(r.asset.id), RECYCLE, journal()],
  },
  {
    method: 'recyclePin',
    call: (c, ctx) => c.recyclePin(ctx.entryId, true),
    command: 'recycle_pin',
    args: (ctx) => ({ entryId: ctx.entryId, pinned: true }),
    events: () => [RECYCLE],
  },
  {
    method: 'recycleDelete',
    call: (c, ctx) => c.recycleDelete(ctx.entryId),
    command: 'recycle_delete',
    args: (ctx) => ({ entryId: ctx.entryId }),
    events: deletion,
  },
  {
    method: 'recycleEmpty',
    call: (c, ctx) => c.recycleEmpty([ctx.entryId, ctx.captureId]),
    command: 'recycle_empty',
    args: (ctx) => ({ entryIds: [ctx.entryId, ctx.captureId] }),
    events: deletion,
  },
  {
    method: 'recycleCapture',
    prepare: async (c) => ({ json: JSON.stringify(await member(c, '002.pcm', 'audio', [5])) }),
    call: (c, ctx, x) =>
      c.recycleCapture({
        kind: 'ep:sample',
        name: 'Tom',
        deviceInstanceId: ctx.deviceId,
        restoreTarget: { slot: '2' },
        members: [JSON.parse(x.json)],
      }),
    command: 'recycle_capture',
    args: (ctx, x) => ({
      request: {
        kind: 'ep:sample',
        name: 'Tom',
        deviceInstanceId: ctx.deviceId,
        restoreTarget: { slot: '2' },
        members: [JSON.parse(x.json)],
      },
    }),
    events: () => [RECYCLE, journal()],
  },
  {
    method: 'recycleAssignDevice',
    prepare: async (c) => {
      const e = await c.recycleCapture({
        kind: 'ep:sample',
        name: 'Lost',
        deviceInstanceId: 'unassigned',
        restoreTarget: { slot: '3' },
        members: [await member(c, '003.pcm', 'audio', [3, 3])],
      });
      return { lost: e.id };
    },
    call: (c, ctx, x) => c.recycleAssignDevice(x.lost, ctx.deviceId),
    command: 'recycle_assign_device',
    args: (ctx, x) => ({ entryId: x.lost, deviceInstanceId: ctx.deviceId }),
    events: () => [RECYCLE],
  },
  {
    method: 'recyclePlanRestore',
    call: (c, ctx) =>
      c.recyclePlanRestore(ctx.captureId, { connectedDeviceInstanceId: ctx.deviceId }),
    command: 'recycle_plan_restore',
    args: (ctx) => ({
      entryId: ctx.captureId,
      context: { connectedDeviceInstanceId: ctx.deviceId },
    }),
  },
  {
    method: 'recycleFinishCaptureRestore',
    prepare: async (c, ctx) => {
      const op = await c.journalBegin({
        kind: 'device-restore',
        destructive: false,
        entryId: ctx.captureId,
        deviceInstanceId: ctx.deviceId,
        target: { slot: '5' },
      });
      for (const s of ['writing', 'verifying', 'committed'] as const)
        await c.journalAdvance(op.id, s);
      return { op: op.id };
    },
    call: (c, ctx, x) => c.recycleFinishCaptureRestore(ctx.captureId, x.op),
    command: 'recycle_finish_capture_restore',
    args: (ctx, x) => ({ entryId: ctx.captureId, opId: x.op }),
    events: () => [RECYCLE],
  },
  {
    method: 'recyclePutAppItem',
    prepare: async (c) => ({
      json: JSON.stringify(await member(c, 'project.json', 'record', [1])),
    }),
    call: (c, _ctx, x) =>
      c.recyclePutAppItem({
        kind: 'ep:project',
        name: 'Another',
        origin: { appStore: 'projects', recordId: 'p9' },
        members: [JSON.parse(x.json)],
      }),
    command: 'recycle_put_app_item',
    args: (_ctx, x) => ({
      request: {
        kind: 'ep:project',
        name: 'Another',
        origin: { appStore: 'projects', recordId: 'p9' },
        members: [JSON.parse(x.json)],
      },
    }),
    events: () => [RECYCLE, journal()],
  },
  {
    method: 'recycleBeginAppRestore',
    call: (c, ctx) => c.recycleBeginAppRestore(ctx.appEntryId),
    command: 'recycle_begin_app_restore',
    args: (ctx) => ({ entryId: ctx.appEntryId }),
    events: opEvent,
  },
  {
    method: 'recycleFinishAppRestore',
    call: (c, ctx) => c.recycleFinishAppRestore(ctx.app2Id, ctx.appOpId),
    command: 'recycle_finish_app_restore',
    args: (ctx) => ({ entryId: ctx.app2Id, opId: ctx.appOpId }),
    events: (_r: never, ctx) => [RECYCLE, journal(ctx.appOpId)],
  },
  {
    method: 'recycleCancelAppRestore',
    call: (c, ctx) => c.recycleCancelAppRestore(ctx.appOpId, 'could not write'),
    command: 'recycle_cancel_app_restore',
    args: (ctx) => ({ opId: ctx.appOpId, error: 'could not write' }),
    events: opEvent,
  },
  {
    method: 'recycleImportLegacy',
    prepare: async (c) => ({ json: JSON.stringify(await legacyEntry(c)) }),
    call: (c, _ctx, x) => c.recycleImportLegacy([JSON.parse(x.json)]),
    command: 'recycle_import_legacy',
    args: (_ctx, x) => ({ entries: [JSON.parse(x.json)] }),
    events: (r: LegacyResult[]) =>
      r.some((x) => x.outcome === 'imported') ? [RECYCLE, journal()] : [],
  },
  {
    method: 'purgeExpired',
    call: (c) => c.purgeExpired(),
    command: 'purge_expired',
    args: () => undefined,
    events: (r: PurgeReport) => (r.purged.length > 0 ? [RECYCLE] : []),
  },
  {
    method: 'journalBegin',
    call: (c, ctx) =>
      c.journalBegin({ kind: 'device-pull', destructive: false, deviceInstanceId: ctx.deviceId }),
    command: 'journal_begin',
    args: (ctx) => ({
      begin: { kind: 'device-pull', destructive: false, deviceInstanceId: ctx.deviceId },
    }),
    events: opEvent,
  },
  {
    method: 'journalAttachRecovery',
    call: (c, ctx) => c.journalAttachRecovery(ctx.sendOpId, ctx.captureId),
    command: 'journal_attach_recovery',
    args: (ctx) => ({ opId: ctx.sendOpId, entryId: ctx.captureId }),
    events: opEvent,
  },
  {
    method: 'journalAdvance',
    call: (c, ctx) => c.journalAdvance(ctx.sendOpId, 'writing', { step: 1 }),
    command: 'journal_advance',
    args: (ctx) => ({ opId: ctx.sendOpId, state: 'writing', detail: { step: 1 } }),
    events: opEvent,
  },
  {
    method: 'journalFail',
    call: (c, ctx) => c.journalFail(ctx.sendOpId, 'unplugged', true),
    command: 'journal_fail',
    args: (ctx) => ({ opId: ctx.sendOpId, error: 'unplugged', outcomeKnown: true }),
    events: opEvent,
  },
  {
    method: 'journalResolve',
    call: (c, ctx) => c.journalResolve(ctx.stuckOpId, 'interrupted'),
    command: 'journal_resolve',
    args: (ctx) => ({ opId: ctx.stuckOpId, resolution: 'interrupted' }),
    events: opEvent,
  },
  {
    method: 'journalList',
    call: (c) => c.journalList(),
    command: 'journal_list',
    args: () => ({ unsettledOnly: false }),
  },
  {
    method: 'journalList unsettled',
    call: (c) => c.journalList(true),
    command: 'journal_list',
    args: () => ({ unsettledOnly: true }),
  },
  {
    method: 'devicesList',
    call: (c) => c.devicesList(),
    command: 'devices_list',
    args: () => undefined,
  },
  {
    method: 'deviceSighted',
    call: (c) => c.deviceSighted({ familyId: 'ep', modelId: 'EP-40', name: 'EP-40', serial: 'S2' }),
    command: 'device_sighted',
    args: () => ({
      sighting: { familyId: 'ep', modelId: 'EP-40', name: 'EP-40', serial: 'S2' },
    }),
    events: () => [DEVICES],
  },
  {
    method: 'deviceBind',
    call: (c) => c.deviceBind('ep', 'EP-1320', 'Studio'),
    command: 'device_bind',
    args: () => ({ familyId: 'ep', modelId: 'EP-1320', name: 'Studio' }),
    events: () => [DEVICES],
  },
  {
    method: 'deviceRename',
    call: (c, ctx) => c.deviceRename(ctx.deviceId, 'Mine'),
    command: 'device_rename',
    args: (ctx) => ({ id: ctx.deviceId, name: 'Mine' }),
    events: () => [DEVICES],
  },
  { method: 'gc', call: (c) => c.gc(), command: 'gc', args: () => undefined },
];

// Each stands in for the native library and, like it, tells its changes before it answers.
const BACKENDS: Record<string, () => { invoke: Invoke; listen: BridgeListen }> = {
  'the scripted plugin': () => fakeLibrary(),
  'the in-memory library': () => createMemoryLibrary({ pickFolder: async () => '/picked' }),
};

describe.each(Object.keys(BACKENDS))('the client table against %s', (backend) => {
  it.each(ROWS)('$method', async (row) => {
    const library = BACKENDS[backend]();
    const rec = recording(library.invoke);
    const client = createLibraryClient({
      invoke: rec.invoke,
      listen: library.listen,
      binaryTransport: 'raw',
    });
    const ctx = await seed(client);
    const extra = (await row.prepare?.(client, ctx)) ?? {};
    const events: LibraryEvent[] = [];
    client.subscribe((e) => events.push(e));
    const from = rec.calls.length;
    let result: unknown;
    if (row.memoryFails && backend === 'the in-memory library') {
      await expect(row.call(client, ctx, extra)).rejects.toMatchObject({
        code: row.memoryFails,
      });
    } else {
      result = await row.call(client, ctx, extra);
    }
    expect(rec.calls.slice(from)).toEqual([
      { command: row.command, payload: row.args(ctx, extra) },
    ]);
    const expected =
      result === undefined && row.memoryFails
        ? []
        : (row.events?.(result as never, ctx, extra) ?? []);
    expect(events).toEqual(expected);
  });
});
