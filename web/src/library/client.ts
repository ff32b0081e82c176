// The library client: one method per command of the native library plugin. Every failure becomes
// a `LibraryError`, every reply's member paths are checked, bytes travel whole or in pieces as
// the platform can carry them, and subscribers hear every change the native library tells (its
// commands' and its own upkeep's alike): the client passes those on and invents none.
import {
  invoke as bridgeInvoke,
  listen as bridgeListen,
  type CommandPayload,
} from '../platform/bridge';
import { PIECE_READ_THRESHOLD, PIECE_SIZE, UPLOAD_LIMIT } from './constants';
import { LibraryError, toLibraryError } from './errors';
import { createLibraryEmitter, isLibraryEvent, type LibraryListener } from './events';
import { memberPathProblem } from './memberPath';
import {
  asBytes,
  base64ToBytes,
  bytesToBase64,
  currentUserAgent,
  isAndroidAgent,
  TransferLimiter,
  type BinaryTransport,
} from './transfers';
import type {
  AppItemRequest,
  AssetManifest,
  AssetPage,
  AssetQuery,
  AssetResult,
  AssetUpdate,
  BinDeleteReport,
  CaptureRequest,
  DeletedEntry,
  DeviceInstance,
  DeviceSighting,
  ExportResult,
  GcReport,
  ImportRequest,
  KindRegistration,
  LegacyEntry,
  LegacyResult,
  OnNameClash,
  Op,
  OpBegin,
  OpenReport,
  OpState,
  PurgeReport,
  RecycleEntry,
  Resolution,
  RestoreContext,
  RestorePlan,
  SaveCopyEntriesResult,
  SaveCopyResult,
  StagedUpload,
} from './types';

export const LIBRARY_PLUGIN = 'vantorel-library';

export type BridgeInvoke = (command: string, payload?: CommandPayload) => Promise<unknown>;
export type BridgeListen = (
  event: string,
  handler: (payload: unknown) => void,
) => Promise<() => void>;

/** The event the native library sends for every change it makes. */
export const LIBRARY_CHANGED_EVENT = 'plugin:vantorel-library:changed';

export interface LibraryClientOptions {
  /** The bridge call; the webview shell's by default. */
  invoke?: BridgeInvoke;
  /** Where the library's change events come from; the webview shell's by default. */
  listen?: BridgeListen;
  /** Check the member paths of every reply (on by default). */
  checkPaths?: boolean;
  /** How bytes travel; chosen by platform when absent. */
  binaryTransport?: BinaryTransport;
}

export interface LibraryClient {
  status(): Promise<OpenReport>;
  registerKinds(kinds: KindRegistration[]): Promise<void>;
  stageBytes(bytes: Uint8Array): Promise<StagedUpload>;
  importAsset(request: ImportRequest): Promise<AssetResult>;
  listAssets(query?: AssetQuery): Promise<AssetPage>;
  getAsset(id: string): Promise<AssetManifest>;
  renameAsset(id: string, name: string, onNameClash?: OnNameClash): Promise<AssetResult>;
  updateAsset(id: string, update: AssetUpdate): Promise<AssetManifest>;
  deleteAsset(id: string): Promise<DeletedEntry>;
  readObject(hash: string, size?: number): Promise<Uint8Array>;
  exportAsset(id: string, destDir: string, onNameClash?: OnNameClash): Promise<ExportResult>;
  saveCopy(id: string, onNameClash?: OnNameClash): Promise<SaveCopyResult>;
  saveCopyEntry(entryId: string, onNameClash?: OnNameClash): Promise<SaveCopyResult>;
  saveCopyEntries(entryIds: string[], onNameClash?: OnNameClash): Promise<SaveCopyEntriesResult>;
  saveCopyAvailable(): Promise<boolean>;
  recycleList(): Promise<RecycleEntry[]>;
  recycleRestore(entryId: string, onNameClash?: OnNameClash): Promise<AssetResult>;
  recycleUndoDelete(
    entryId: string,
    undoToken?: string,
    onNameClash?: OnNameClash,
  ): Promise<AssetResult>;
  recyclePin(entryId: string, pinned: boolean): Promise<RecycleEntry>;
  recycleDelete(entryId: string): Promise<BinDeleteReport>;
  recycleEmpty(entryIds: string[]): Promise<BinDeleteReport>;
  recycleCapture(request: CaptureRequest): Promise<RecycleEntry>;
  recycleAssignDevice(entryId: string, deviceInstanceId: string): Promise<RecycleEntry>;
  recyclePlanRestore(entryId: string, context: RestoreContext): Promise<RestorePlan>;
  recycleFinishCaptureRestore(entryId: string, opId: string): Promise<void>;
  recyclePutAppItem(request: AppItemRequest): Promise<DeletedEntry>;
  recycleBeginAppRestore(entryId: string, undoToken?: string): Promise<Op>;
  recycleFinishAppRestore(entryId: string, opId: string): Promise<void>;
  recycleCancelAppRestore(opId: string, error?: string): Promise<Op>;
  recycleImportLegacy(entries: LegacyEntry[]): Promise<LegacyResult[]>;
  purgeExpired(): Promise<PurgeReport>;
  journalBegin(begin: OpBegin): Promise<Op>;
  journalAttachRecovery(opId: string, entryId: string): Promise<Op>;
  journalAdvance(opId: string, state: OpState, detail?: unknown): Promise<Op>;
  journalFail(opId: string, error: string, outcomeKnown: boolean): Promise<Op>;
  journalResolve(opId: string, resolution: Resolution): Promise<Op>;
  journalList(unsettledOnly?: boolean): Promise<Op[]>;
  devicesList(): Promise<DeviceInstance[]>;
  deviceSighted(sighting: DeviceSighting): Promise<DeviceInstance>;
  deviceBind(familyId: string, modelId: string, name: string): Promise<DeviceInstance>;
  deviceRename(id: string, name: string): Promise<DeviceInstance>;
  gc(): Promise<GcReport>;
  subscribe(listener: LibraryListener): () => void;
}

/** Where a reply names member paths that break the member-path rule ("$[0].asset...=x"). */
export function invalidMemberPaths(reply: unknown): string[] {
  const out: string[] = [];
  const walk = (value: unknown, place: string) => {
    if (Array.isArray(value)) {
      value.forEach((v, i) => walk(v, `${place}[${i}]`));
      return;
    }
    if (typeof value !== 'object' || value === null) return;
    for (const [key, v] of Object.entries(value)) {
      // Free-form data of the caller's: paths inside it are not member paths.
      if (key === 'metadata' || key === 'detail') continue;
      if (key === 'members' && Array.isArray(v)) {
        v.forEach((m, i) => {
          const path = (m as { path?: unknown } | null)?.path;
          if (memberPathProblem(path) !== undefined)
            out.push(`${place}.members[${i}].path=${String(path)}`);
        });
        continue;
      }
      walk(v, `${place}.${key}`);
    }
  };
  walk(reply, '$');
  return out;
}

/** The named arguments with absent ones left out. */
function args(named: Record<string, unknown>): Record<string, unknown> {
  const out: Record<string, unknown> = {};
  for (const [k, v] of Object.entries(named)) if (v !== undefined) out[k] = v;
  return out;
}

export function createLibraryClient(options: LibraryClientOptions = {}): LibraryClient {
  const invoke: BridgeInvoke = options.invoke ?? ((c, p) => bridgeInvoke(c, p));
  const checkPaths = options.checkPaths ?? true;
  const emitter = createLibraryEmitter();
  const limiter = new TransferLimiter();
  const listen: BridgeListen = options.listen ?? ((event, handler) => bridgeListen(event, handler));
  // For the page's life: the client is made once.
  void listen(LIBRARY_CHANGED_EVENT, (payload) => {
    if (isLibraryEvent(payload)) emitter.emit(payload);
    else console.error('library event of an unknown form', payload);
  }).catch((e: unknown) => console.error('library events cannot be heard', e));

  const uploadTransport = (): BinaryTransport =>
    options.binaryTransport ?? (isAndroidAgent(currentUserAgent()) ? 'pieces' : 'raw');
  const readTransport = (size?: number): BinaryTransport =>
    options.binaryTransport ??
    (isAndroidAgent(currentUserAgent()) && size !== undefined && size > PIECE_READ_THRESHOLD
      ? 'pieces'
      : 'raw');

  async function call<T>(command: string, payload?: CommandPayload, walk = true): Promise<T> {
    let reply: unknown;
    try {
      reply = await invoke(`plugin:${LIBRARY_PLUGIN}|${command}`, payload);
    } catch (e) {
      throw toLibraryError(e);
    }
    if (checkPaths && walk) {
      const bad = invalidMemberPaths(reply);
      if (bad.length > 0)
        throw new LibraryError(
          'invalid-path',
          `${command} returned invalid member paths: ${bad.join(', ')}`,
        );
    }
    return reply as T;
  }

  async function stageInPieces(bytes: Uint8Array): Promise<StagedUpload> {
    return limiter.run(async () => {
      const id = await call<string>('stage_begin');
      try {
        for (let offset = 0; offset < bytes.length; offset += PIECE_SIZE) {
          const chunk = bytesToBase64(bytes.subarray(offset, offset + PIECE_SIZE));
          await call('stage_append', { id, offset, chunk });
        }
        return await call<StagedUpload>('stage_finish', { id });
      } catch (e) {
        // The staging area must not keep a partial file; the first failure is the one reported.
        await call('stage_abort', { id }, false).catch(() => {});
        throw e;
      }
    });
  }

  async function readInPieces(hash: string): Promise<Uint8Array> {
    return limiter.run(async () => {
      let out: Uint8Array | null = null;
      let offset = 0;
      let total = 0;
      do {
        const reply = await call<{ data: string; total: number }>('read_object_chunk', {
          hash,
          offset,
          len: PIECE_SIZE,
        });
        if (out === null) {
          total = reply.total;
          out = new Uint8Array(total);
        }
        const piece = base64ToBytes(reply.data ?? '');
        if (piece.length === 0 && offset < total)
          throw new LibraryError('corrupt', `object ${hash} ended at ${offset} of ${total} bytes`);
        if (offset + piece.length > total)
          throw new LibraryError('corrupt', `object ${hash} is longer than ${total} bytes`);
        out.set(piece, offset);
        offset += piece.length;
      } while (offset < total);
      return out;
    });
  }

  const client: LibraryClient = {
    status: () => call('status'),
    async registerKinds(kinds) {
      await call('register_kinds', { kinds });
    },
    async stageBytes(bytes) {
      if (bytes.length > UPLOAD_LIMIT)
        throw new LibraryError(
          'too-large',
          `${bytes.length} bytes is over the ${UPLOAD_LIMIT} byte upload limit`,
        );
      if (uploadTransport() === 'pieces') return stageInPieces(bytes);
      return call('stage_bytes', bytes);
    },
    importAsset: (request) => call<AssetResult>('import', { request }),
    listAssets: (query = {}) => call('list_assets', { query }),
    getAsset: (id) => call('get_asset', { id }),
    renameAsset: (id, name, onNameClash) =>
      call<AssetResult>('rename_asset', args({ id, name, onNameClash })),
    updateAsset: (id, update) => call<AssetManifest>('update_asset', { id, update }),
    deleteAsset: (id) => call<DeletedEntry>('delete_asset', { id }),
    async readObject(hash, size) {
      if (readTransport(size) === 'pieces') return readInPieces(hash);
      const reply = await call('read_object', { hash }, false);
      const bytes = asBytes(reply);
      if (!bytes)
        throw new LibraryError('unknown', 'read_object returned something that is not bytes');
      return bytes;
    },
    exportAsset: (id, destDir, onNameClash) =>
      call('export_asset', args({ id, destDir, onNameClash })),
    saveCopy: (id, onNameClash) => call('save_copy', args({ id, onNameClash })),
    saveCopyEntry: (entryId, onNameClash) =>
      call('save_copy_entry', args({ entryId, onNameClash })),
    saveCopyEntries: (entryIds, onNameClash) =>
      call('save_copy_entries', args({ entryIds, onNameClash })),
    saveCopyAvailable: () => call('save_copy_available'),
    recycleList: () => call('recycle_list'),
    recycleRestore: (entryId, onNameClash) =>
      call<AssetResult>('recycle_restore', args({ entryId, onNameClash })),
    recycleUndoDelete: (entryId, undoToken, onNameClash) =>
      call<AssetResult>('recycle_undo_delete', args({ entryId, undoToken, onNameClash })),
    recyclePin: (entryId, pinned) => call<RecycleEntry>('recycle_pin', { entryId, pinned }),
    recycleDelete: (entryId) => call<BinDeleteReport>('recycle_delete', { entryId }),
    recycleEmpty: (entryIds) => call<BinDeleteReport>('recycle_empty', { entryIds }),
    recycleCapture: (request) => call<RecycleEntry>('recycle_capture', { request }),
    recycleAssignDevice: (entryId, deviceInstanceId) =>
      call<RecycleEntry>('recycle_assign_device', { entryId, deviceInstanceId }),
    recyclePlanRestore: (entryId, context) => call('recycle_plan_restore', { entryId, context }),
    async recycleFinishCaptureRestore(entryId, opId) {
      await call('recycle_finish_capture_restore', { entryId, opId });
    },
    recyclePutAppItem: (request) => call<DeletedEntry>('recycle_put_app_item', { request }),
    recycleBeginAppRestore: (entryId, undoToken) =>
      call<Op>('recycle_begin_app_restore', args({ entryId, undoToken })),
    async recycleFinishAppRestore(entryId, opId) {
      await call('recycle_finish_app_restore', { entryId, opId });
    },
    recycleCancelAppRestore: (opId, error) =>
      call<Op>('recycle_cancel_app_restore', args({ opId, error })),
    recycleImportLegacy: (entries) => call<LegacyResult[]>('recycle_import_legacy', { entries }),
    purgeExpired: () => call<PurgeReport>('purge_expired'),
    journalBegin: (begin) => call<Op>('journal_begin', { begin }),
    journalAttachRecovery: (opId, entryId) =>
      call<Op>('journal_attach_recovery', { opId, entryId }),
    journalAdvance: (opId, state, detail) =>
      call<Op>('journal_advance', args({ opId, state, detail })),
    journalFail: (opId, error, outcomeKnown) =>
      call<Op>('journal_fail', { opId, error, outcomeKnown }),
    journalResolve: (opId, resolution) => call<Op>('journal_resolve', { opId, resolution }),
    journalList: (unsettledOnly = false) => call('journal_list', { unsettledOnly }),
    devicesList: () => call('devices_list'),
    deviceSighted: (sighting) => call<DeviceInstance>('device_sighted', { sighting }),
    deviceBind: (familyId, modelId, name) =>
      call<DeviceInstance>('device_bind', { familyId, modelId, name }),
    deviceRename: (id, name) => call<DeviceInstance>('device_rename', { id, name }),
    gc: () => call('gc'),
    subscribe: (listener) => emitter.subscribe(listener),
  };
  return client;
}
