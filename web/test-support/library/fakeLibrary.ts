// A scripted stand-in for the native library plugin: every command answers a plausible record
// built from its arguments, without state. Tests that need real behaviour use the in-memory
// library; this one checks what the client sends and how it reacts to answers.
import type { BridgeListen } from '../../src/library/client';
import type { CommandPayload } from '../../src/platform/bridge';
import { changeChannel, changesOf } from './changeEvents';

export const HASH = `sha256:${'ab'.repeat(32)}`;

export interface RecordedCall {
  command: string;
  payload: CommandPayload | undefined;
}

export type Invoke = (command: string, payload?: CommandPayload) => Promise<unknown>;

/** Records every call (with the plugin prefix removed) before handing it on. */
export function recording(inner: Invoke): { invoke: Invoke; calls: RecordedCall[] } {
  const calls: RecordedCall[] = [];
  return {
    calls,
    invoke: (command, payload) => {
      calls.push({ command: command.replace(/^plugin:vantorel-library\|/, ''), payload });
      return inner(command, payload);
    },
  };
}

type Named = Record<string, unknown>;

export function fakeAsset(id: string, name = 'Kick') {
  return {
    schemaVersion: 1,
    id,
    kind: 'ep:sample',
    name,
    members: [{ path: 'kick.wav', hash: HASH, bytes: 3, role: 'audio' }],
    metadata: null,
    tags: [],
    completeness: 'complete',
    provenance: { method: 'imported', at: 1, appId: 'app', appVersion: '1' },
    createdAt: 1,
    updatedAt: 1,
  };
}

export function fakeEntry(id: string, extra: Named = {}) {
  return {
    schemaVersion: 1,
    id,
    kind: 'ep:sample',
    name: 'Kick',
    deletedAt: 1,
    expiresAt: 2_592_000_001,
    pinned: false,
    useGeneration: 0,
    type: 'library',
    asset: fakeAsset('asset-x'),
    ...extra,
  };
}

export function fakeOp(id: string, extra: Named = {}) {
  return {
    schemaVersion: 1,
    id,
    kind: 'device-send',
    state: 'planned',
    destructive: false,
    objects: [],
    detail: null,
    history: [{ state: 'planned', at: 1 }],
    createdAt: 1,
    updatedAt: 1,
    ...extra,
  };
}

export function fakeDevice(id: string) {
  return {
    schemaVersion: 1,
    id,
    familyId: 'ep',
    modelId: 'EP-133',
    name: 'EP-133',
    serial: 'S1',
    identity: 'verified',
    createdAt: 1,
    lastSeenAt: 1,
  };
}

const report = (deleted: string[]) => ({
  deleted,
  held: [],
  pinned: [],
  notFound: [],
  objectsRemoved: 0,
  bytesFreed: 0,
});

let counter = 0;
const next = (prefix: string) => `${prefix}-${++counter}`;

const answers: Record<string, (a: Named, payload: CommandPayload | undefined) => unknown> = {
  status: () => ({ libraryId: 'lib', recovered: [], recoveryRequired: [], corrupt: [], pruned: 0 }),
  register_kinds: () => null,
  stage_bytes: (_a, p) => ({ id: next('upload'), hash: HASH, bytes: (p as Uint8Array).length }),
  stage_begin: () => next('upload'),
  stage_append: (a) => (a.offset as number) + 1,
  stage_finish: (a) => ({ id: a.id, hash: HASH, bytes: 0 }),
  stage_abort: () => null,
  import: () => ({ asset: fakeAsset(next('asset')) }),
  list_assets: () => ({ items: [], total: 0 }),
  get_asset: (a) => fakeAsset(a.id as string),
  rename_asset: (a) => ({ asset: fakeAsset(a.id as string, a.name as string) }),
  update_asset: (a) => fakeAsset(a.id as string),
  delete_asset: () => ({ ...fakeEntry(next('entry')), undoToken: next('token') }),
  read_object: () => new Uint8Array([1, 2, 3]),
  read_object_chunk: () => ({ data: '', total: 0 }),
  export_asset: () => ({ files: ['/x/Kick.wav'] }),
  save_copy: () => ({ outcome: 'saved', files: ['/x/Kick.wav'] }),
  save_copy_entry: () => ({ outcome: 'saved', files: ['/x/Kick.wav'] }),
  save_copy_entries: (a) => ({
    outcome: 'saved',
    entries: (a.entryIds as string[]).map((entryId) => ({
      status: 'saved',
      entryId,
      files: ['/x/Kick.wav'],
    })),
  }),
  save_copy_available: () => true,
  recycle_list: () => [],
  recycle_restore: () => ({ asset: fakeAsset(next('asset')) }),
  recycle_undo_delete: () => ({ asset: fakeAsset(next('asset')) }),
  recycle_pin: (a) => fakeEntry(a.entryId as string, { pinned: a.pinned }),
  recycle_delete: (a) => report([a.entryId as string]),
  recycle_empty: (a) => report(a.entryIds as string[]),
  recycle_capture: () => fakeEntry(next('entry')),
  recycle_assign_device: (a) => fakeEntry(a.entryId as string),
  recycle_plan_restore: () => ({ outcome: 'original', name: 'Kick', target: { slot: '5' } }),
  recycle_finish_capture_restore: () => null,
  recycle_put_app_item: () => ({ ...fakeEntry(next('entry')), undoToken: next('token') }),
  recycle_begin_app_restore: (a) =>
    fakeOp(next('op'), { kind: 'app-restore', entryId: a.entryId, state: 'writing' }),
  recycle_finish_app_restore: () => null,
  recycle_cancel_app_restore: (a) =>
    fakeOp(a.opId as string, { kind: 'app-restore', state: 'interrupted' }),
  recycle_import_legacy: (a) =>
    (a.entries as { legacyKey: string }[]).map((e) => ({
      legacyKey: e.legacyKey,
      outcome: 'imported',
      entryId: next('entry'),
    })),
  purge_expired: () => ({ purged: [], held: [] }),
  journal_begin: () => fakeOp(next('op')),
  journal_attach_recovery: (a) => fakeOp(a.opId as string, { state: 'recovery-verified' }),
  journal_advance: (a) => fakeOp(a.opId as string, { state: a.state }),
  journal_fail: (a) => fakeOp(a.opId as string, { state: 'interrupted' }),
  journal_resolve: (a) => fakeOp(a.opId as string, { state: a.resolution }),
  journal_list: () => [],
  devices_list: () => [],
  device_sighted: () => fakeDevice(next('device')),
  device_bind: () => fakeDevice(next('device')),
  device_rename: (a) => fakeDevice(a.id as string),
  gc: () => ({ objectsRemoved: 0, bytesFreed: 0, stagingRemoved: 0 }),
};

/** The scripted plugin; `override` replaces single commands' answers. */
export function fakeLibraryInvoke(
  override: Record<string, (a: Named, payload: CommandPayload | undefined) => unknown> = {},
): Invoke {
  return fakeLibrary(override).invoke;
}

/** The scripted plugin with its change events, told as the native library tells them. */
export function fakeLibrary(
  override: Record<string, (a: Named, payload: CommandPayload | undefined) => unknown> = {},
): { invoke: Invoke; listen: BridgeListen } {
  const changes = changeChannel();
  const invoke: Invoke = async (command, payload) => {
    const name = command.replace(/^plugin:vantorel-library\|/, '');
    const handler = override[name] ?? answers[name];
    if (!handler || name === command) throw `Command ${command} not found`;
    const named =
      payload && !(payload instanceof Uint8Array) && !(payload instanceof ArrayBuffer)
        ? (payload as Named)
        : {};
    const reply = await handler(named, payload);
    changes.tell(changesOf(name, named, reply));
    return reply;
  };
  return { invoke, listen: changes.listen };
}
