// The in-memory library's records and the rules every command group shares: records in their
// written key order, lookups and holds, the journal, uploads and members, undo tickets, restores,
// exports, bin deletion, device ops and the legacy import.
import { sha256Hex } from '../../../src/library/../../src/platform/hash';
import { entryMembers, isSettled } from '../../../src/library/binRules';
import {
  BIN_RETENTION_MS,
  LEGACY_MIN_REMAINING_MS,
  UNASSIGNED_DEVICE,
} from '../../../src/library/constants';
import { memberPathProblem } from '../../../src/library/memberPath';
import { foldName, safeFileChars, trimName, utf8Length } from '../../../src/library/names';
import type {
  AssetManifest,
  AssetResult,
  BinDeleteReport,
  DeviceInstance,
  LegacyResult,
  Member,
  Op,
  OpKind,
  OpState,
  RecycleEntry,
  RestoreTarget,
} from '../../../src/library/types';
import { Args } from './args';
import {
  fail,
  isCanonicalUuid,
  LibFailure,
  quoted,
  randomUuid,
  resolveNameClash,
  sortedUnique,
  transitionFailure,
  validateName,
  type KindRule,
} from './text';

import { NAME_MAX, type Input, type LegacyForm } from './forms';

export interface MemoryLibraryOptions {
  /** The library clock, ms since the Unix epoch. */
  now?: () => number;
  /** A monotonic clock for undo tickets, ms. */
  monotonic?: () => number;
  uuid?: () => string;
  appId?: string;
  appVersion?: string;
  undoWindowMs?: number;
  /** Save a Copy's folder picker: a folder, or null when cancelled. Absent: no picker. */
  pickFolder?: () => Promise<string | null>;
}

interface Ticket {
  entryId: string;
  issued: number;
}

export type Handler = (a: Args, payload: unknown) => Promise<unknown> | unknown;

export function createCore(options: MemoryLibraryOptions) {
  const now = options.now ?? (() => Date.now());
  const monotonic = options.monotonic ?? (() => performance.now());
  const uuid = options.uuid ?? randomUuid;
  const appId = options.appId ?? 'app.kestrin.desktop';
  const appVersion = options.appVersion ?? '0.0.0';
  const undoWindow = options.undoWindowMs ?? 10_000;

  const libraryId = uuid();
  const kinds = new Map<string, KindRule>();
  const assets = new Map<string, AssetManifest>();
  const entries = new Map<string, RecycleEntry>();
  const ops = new Map<string, Op>();
  const devices = new Map<string, DeviceInstance>();
  const markers = new Map<string, string>();
  const objects = new Map<string, Uint8Array>();
  const uploads = new Map<string, { bytes: Uint8Array; touched: number }>();
  const parts = new Map<string, { chunks: Uint8Array[]; size: number; touched: number }>();
  const tickets = new Map<string, Ticket>();
  const files = new Map<string, Uint8Array>();
  const folders = new Set<string>();

  const clone = <T>(v: T): T => JSON.parse(JSON.stringify(v)) as T;

  // ---- records in their written key order ----

  const orderedAsset = (a: AssetManifest): AssetManifest => ({
    schemaVersion: a.schemaVersion,
    id: a.id,
    kind: a.kind,
    name: a.name,
    members: a.members.map(orderedMember),
    metadata: a.metadata,
    tags: a.tags,
    completeness: a.completeness,
    provenance: {
      method: a.provenance.method,
      at: a.provenance.at,
      appId: a.provenance.appId,
      appVersion: a.provenance.appVersion,
      ...(a.provenance.deviceInstanceId !== undefined
        ? { deviceInstanceId: a.provenance.deviceInstanceId }
        : {}),
      ...(a.provenance.sourceLocator !== undefined
        ? { sourceLocator: a.provenance.sourceLocator }
        : {}),
    },
    createdAt: a.createdAt,
    updatedAt: a.updatedAt,
  });

  const orderedMember = (m: Member): Member => ({
    path: m.path,
    hash: m.hash,
    bytes: m.bytes,
    role: m.role,
  });

  const orderedTarget = (t: RestoreTarget): RestoreTarget => ({
    ...(t.locator !== undefined ? { locator: t.locator } : {}),
    ...(t.slot !== undefined ? { slot: t.slot } : {}),
  });

  const orderedEntry = (e: RecycleEntry): RecycleEntry => {
    const head = {
      schemaVersion: e.schemaVersion,
      id: e.id,
      kind: e.kind,
      name: e.name,
      deletedAt: e.deletedAt,
      expiresAt: e.expiresAt,
      ...(e.importExpiresAt !== undefined ? { importExpiresAt: e.importExpiresAt } : {}),
      pinned: e.pinned,
      useGeneration: e.useGeneration,
      ...(e.legacyKey !== undefined ? { legacyKey: e.legacyKey } : {}),
    };
    if (e.type === 'library') return { ...head, type: 'library', asset: orderedAsset(e.asset) };
    if (e.type === 'device-capture')
      return {
        ...head,
        type: 'device-capture',
        capture: {
          deviceInstanceId: e.capture.deviceInstanceId,
          restoreTarget: orderedTarget(e.capture.restoreTarget),
          members: e.capture.members.map(orderedMember),
          metadata: e.capture.metadata,
          completeness: e.capture.completeness,
        },
      };
    return {
      ...head,
      type: 'app-item',
      item: {
        origin: { appStore: e.item.origin.appStore, recordId: e.item.origin.recordId },
        members: e.item.members.map(orderedMember),
        metadata: e.item.metadata,
        completeness: e.item.completeness,
      },
    };
  };

  const orderedOp = (op: Op): Op => ({
    schemaVersion: op.schemaVersion,
    id: op.id,
    kind: op.kind,
    state: op.state,
    destructive: op.destructive,
    ...(op.assetId !== undefined ? { assetId: op.assetId } : {}),
    ...(op.entryId !== undefined ? { entryId: op.entryId } : {}),
    ...(op.entryGeneration !== undefined ? { entryGeneration: op.entryGeneration } : {}),
    ...(op.recoveryEntryId !== undefined ? { recoveryEntryId: op.recoveryEntryId } : {}),
    ...(op.deviceInstanceId !== undefined ? { deviceInstanceId: op.deviceInstanceId } : {}),
    ...(op.target !== undefined ? { target: orderedTarget(op.target) } : {}),
    objects: op.objects,
    ...(op.moves && op.moves.length > 0 ? { moves: op.moves } : {}),
    detail: op.detail,
    ...(op.error !== undefined ? { error: op.error } : {}),
    history: op.history,
    createdAt: op.createdAt,
    updatedAt: op.updatedAt,
  });

  const orderedDevice = (d: DeviceInstance): DeviceInstance => ({
    schemaVersion: d.schemaVersion,
    id: d.id,
    familyId: d.familyId,
    modelId: d.modelId,
    name: d.name,
    ...(d.serial !== undefined ? { serial: d.serial } : {}),
    identity: d.identity,
    createdAt: d.createdAt,
    lastSeenAt: d.lastSeenAt,
  });

  const entryOut = (e: RecycleEntry) => clone(orderedEntry(e));
  const opOut = (op: Op) => clone(orderedOp(op));

  // ---- lookups and holds ----

  const kindOf = (id: string): KindRule => {
    const k = kinds.get(id);
    if (!k) throw fail('unknown-kind', id);
    return k;
  };

  const entryOf = (id: string): RecycleEntry => {
    const e = entries.get(id);
    if (!e) throw fail('not-found', `recycle entry ${id}`);
    return e;
  };

  const heldEntries = (): Set<string> => {
    const held = new Set<string>();
    for (const op of ops.values()) {
      if (isSettled(op)) continue;
      if (op.entryId !== undefined) held.add(op.entryId);
      if (op.recoveryEntryId !== undefined) held.add(op.recoveryEntryId);
      if (op.kind === 'bin-delete') {
        const ids = (op.detail as { entryIds?: unknown } | null)?.entryIds;
        if (Array.isArray(ids)) for (const id of ids) if (typeof id === 'string') held.add(id);
      }
    }
    return held;
  };

  const heldAssets = (): Set<string> => {
    const held = new Set<string>();
    for (const op of ops.values())
      if (!isSettled(op) && op.kind === 'import' && op.assetId !== undefined) held.add(op.assetId);
    return held;
  };

  const namesInUse = (kind: KindRule, except?: string): Set<string> => {
    const set = new Set<string>();
    for (const a of assets.values())
      if (a.kind === kind.id && a.id !== except)
        set.add(foldName(a.name, kind.caseInsensitiveNames));
    return set;
  };

  const expiresAfter = (deletedAt: number) => deletedAt + BIN_RETENTION_MS;

  // ---- the journal ----

  const newOp = (kind: OpKind, fields: Partial<Op> = {}): Op => {
    const t = now();
    const op: Op = {
      schemaVersion: 1,
      id: uuid(),
      kind,
      state: 'planned',
      destructive: false,
      objects: [],
      detail: null,
      history: [{ state: 'planned', at: t }],
      createdAt: t,
      updatedAt: t,
      ...fields,
    };
    ops.set(op.id, op);
    return op;
  };

  const move = (op: Op, state: OpState): Op => {
    const t = now();
    op.state = state;
    op.updatedAt = t;
    op.history = [...op.history, { state, at: t }];
    return op;
  };

  const claim = (e: RecycleEntry): number => {
    e.useGeneration += 1;
    return e.useGeneration;
  };

  // ---- uploads and members ----

  const uploadId = (id: string): string => {
    if (!isCanonicalUuid(id)) throw fail('invalid', `staged upload id ${quoted(id)}`);
    return id;
  };

  const finishUpload = async (bytes: Uint8Array) => {
    const id = uuid();
    uploads.set(id, { bytes, touched: now() });
    return { id, hash: `sha256:${await sha256Hex(bytes)}`, bytes: bytes.length };
  };

  /** The folder scope: no copy-source or move-source folder is registered here. */
  const scopeMembers = (inputs: Input[]): void => {
    for (const m of inputs) {
      if ('file' in m.source) {
        const p = m.source.file;
        if (!p.startsWith('/')) throw fail('invalid-path', p);
        throw fail('out-of-scope', p);
      }
      if ('move' in m.source) {
        const p = m.source.move;
        const cut = p.lastIndexOf('/');
        if (!p.startsWith('/') || cut === p.length - 1 || cut < 0) throw fail('invalid-path', p);
        throw fail('out-of-scope', p.slice(0, cut) || '/');
      }
    }
  };

  const checkMemberInputs = (inputs: Input[], movesAllowed: boolean): void => {
    if (inputs.length === 0) throw fail('invalid', 'an asset needs at least one member');
    const folded: string[] = [];
    for (const m of inputs) {
      const problem = memberPathProblem(m.path);
      if (problem) throw fail('invalid-path', `${quoted(m.path)}: ${problem}`);
      const f = foldName(m.path);
      if (folded.includes(f)) throw fail('invalid-path', `${quoted(m.path)} appears twice`);
      folded.push(f);
      if ('staged' in m.source) {
        const id = uploadId(m.source.staged);
        if (!uploads.has(id)) throw fail('not-found', `staged upload ${id}`);
      } else if ('move' in m.source && !movesAllowed) {
        throw fail(
          'invalid',
          `${quoted(m.source.move)}: only a binned app item or a legacy entry can move a file`,
        );
      } else {
        // Outside paths never get here: no folder is open to them (see scopeMembers).
        const p = 'file' in m.source ? m.source.file : m.source.move;
        if (!p.startsWith('/')) throw fail('invalid-path', `source ${quoted(p)} is not absolute`);
        throw fail('not-found', `source ${p}`);
      }
    }
    inputs.forEach((m, i) => {
      const f = folded[i];
      for (let at = f.indexOf('/'); at >= 0; at = f.indexOf('/', at + 1))
        if (folded.includes(f.slice(0, at)))
          throw fail('invalid-path', `${quoted(m.path)} is inside another member's path`);
    });
  };

  /** Publishes every member's bytes into the object store. */
  const publish = async (inputs: Input[]): Promise<Member[]> => {
    const out: Member[] = [];
    for (const m of inputs) {
      const staged = uploads.get((m.source as { staged: string }).staged)!;
      const hash = `sha256:${await sha256Hex(staged.bytes)}`;
      if (!objects.has(hash)) objects.set(hash, staged.bytes);
      out.push({ path: m.path, hash, bytes: staged.bytes.length, role: m.role });
    }
    return out;
  };

  const cleanStaging = (inputs: Input[]) => {
    for (const m of inputs) if ('staged' in m.source) uploads.delete(m.source.staged);
  };

  const checkPublished = (members: Member[]) => {
    for (const m of members) {
      const o = objects.get(m.hash);
      if (!o) throw fail('not-found', `object ${m.hash}`);
      if (o.length !== m.bytes) throw fail('hash-mismatch', `object ${m.hash} has the wrong size`);
    }
  };

  const referenced = (): Set<string> => {
    const set = new Set<string>();
    for (const a of assets.values()) for (const m of a.members) set.add(m.hash);
    for (const e of entries.values()) for (const m of entryMembers(e)) set.add(m.hash);
    for (const op of ops.values()) if (!isSettled(op)) for (const h of op.objects) set.add(h);
    return set;
  };

  const removeUnreferenced = (hashes: string[]) => {
    const keep = referenced();
    let count = 0;
    let bytes = 0;
    for (const h of hashes) {
      if (keep.has(h)) continue;
      const o = objects.get(h);
      if (!o) continue;
      objects.delete(h);
      count++;
      bytes += o.length;
    }
    return { count, bytes };
  };

  // ---- undo tickets ----

  const issueTicket = (entryId: string): string => {
    const t = monotonic();
    for (const [token, ticket] of tickets)
      if (t - ticket.issued > undoWindow) tickets.delete(token);
    const token = uuid();
    tickets.set(token, { entryId, issued: t });
    return token;
  };

  const takeTicket = (token: string, entryId: string): number | undefined => {
    const ticket = tickets.get(token);
    if (!ticket || ticket.entryId !== entryId || monotonic() - ticket.issued > undoWindow)
      return undefined;
    tickets.delete(token);
    return ticket.issued;
  };

  const GIVE_BACK = new Set([
    'not-found',
    'unknown-kind',
    'invalid-name',
    'name-taken',
    'held',
    'invalid',
  ]);

  // ---- restoring bin entries into the library ----

  const restoreEntry = (id: string, refuse: boolean): AssetResult => {
    const e = entryOf(id);
    if (heldEntries().has(id))
      throw fail('held', `recycle entry ${id} is in use by an unfinished op`);
    const kind = kindOf(e.kind);
    if (e.type === 'app-item' && !kind.appItemsToLibrary)
      throw fail('invalid', `entry ${id} goes back to its app: use the app restore`);
    checkPublished(entryMembers(e));
    const { name, numbered: wasNumbered } = resolveNameClash(
      kind,
      e.name,
      refuse,
      namesInUse(kind),
    );
    const t = now();
    let asset: AssetManifest;
    if (e.type === 'library') asset = { ...clone(e.asset), name, updatedAt: t };
    else {
      const capture = e.type === 'device-capture' ? e.capture : undefined;
      const body = e.type === 'device-capture' ? e.capture : e.item;
      asset = {
        schemaVersion: 1,
        id: uuid(),
        kind: e.kind,
        name,
        members: clone(body.members),
        metadata: clone(body.metadata),
        tags: [],
        completeness: body.completeness,
        provenance: {
          method: 'restored',
          at: t,
          appId,
          appVersion,
          ...(capture && capture.deviceInstanceId !== UNASSIGNED_DEVICE
            ? { deviceInstanceId: capture.deviceInstanceId }
            : {}),
          ...(capture?.restoreTarget.locator !== undefined
            ? { sourceLocator: capture.restoreTarget.locator }
            : {}),
        },
        createdAt: t,
        updatedAt: t,
      };
    }
    if (assets.has(asset.id)) throw fail('invalid', `asset ${asset.id} already exists`);
    const op = newOp('restore-from-bin', { assetId: asset.id, entryId: id });
    move(op, 'writing');
    assets.set(asset.id, asset);
    entries.delete(id);
    move(op, 'committed');
    return {
      asset: clone(orderedAsset(asset)),
      ...(wasNumbered ? { renamedFrom: e.name } : {}),
    };
  };

  // ---- exporting ----

  const exportBase = (name: string): string => safeFileChars(name);

  const fit = (base: string, suffix: string, ext: string): string => {
    if (utf8Length(base + suffix + ext) <= NAME_MAX) return base + suffix + ext;
    let b = base;
    while (b !== '' && utf8Length(b + suffix + ext) > NAME_MAX) b = [...b].slice(0, -1).join('');
    b = b.replace(/[. ]+$/, '') || '_';
    return b + suffix + ext;
  };

  const exportMembers = (
    name: string,
    members: Member[],
    dest: string,
    refuse: boolean,
  ): { files: string[] } => {
    if (members.length === 0) throw fail('invalid', `${name} has nothing to export`);
    const base = exportBase(name);
    const single = members.length === 1;
    let ext = '';
    if (single) {
      const file = members[0].path.slice(members[0].path.lastIndexOf('/') + 1);
      const dot = file.lastIndexOf('.');
      if (dot > 0) ext = file.slice(dot);
    }
    const taken = (p: string) => files.has(p) || folders.has(p);
    let created: string;
    for (let k = 1; ; k++) {
      if (k > 99_999) throw fail('name-taken', base);
      const candidate = `${dest}/${fit(base, k === 1 ? '' : ` ${k}`, ext)}`;
      if (!taken(candidate)) {
        created = candidate;
        break;
      }
      if (refuse) throw fail('name-taken', candidate);
    }
    const written: string[] = [];
    if (!single) folders.add(created);
    for (const m of members) {
      const target = single ? created : `${created}/${m.path}`;
      const o = objects.get(m.hash);
      if (!o) throw fail('not-found', `object ${m.hash}`);
      files.set(target, o.slice());
      written.push(target);
    }
    return { files: written };
  };

  /** The delivery route: the folder picker, or `dialog-missing` before any library work. */
  const route = (): (() => Promise<string | null>) => {
    if (!options.pickFolder)
      throw fail('dialog-missing', 'Save a Copy needs the host app to register dialog_plugin');
    return options.pickFolder;
  };

  // ---- bin deletion ----

  const binDelete = (ids: string[], report: BinDeleteReport): BinDeleteReport => {
    const sorted = sortedUnique(ids);
    if (sorted.length === 0) return report;
    const hashes = sortedUnique(
      sorted.flatMap((id) => entryMembers(entries.get(id)!).map((m) => m.hash)),
    );
    const op = newOp('bin-delete', { detail: { entryIds: sorted, objects: hashes } });
    move(op, 'writing');
    for (const id of sorted) entries.delete(id);
    const removed = removeUnreferenced(hashes);
    move(op, 'committed');
    return {
      ...report,
      deleted: sorted,
      objectsRemoved: removed.count,
      bytesFreed: removed.bytes,
    };
  };

  const emptyReport = (): BinDeleteReport => ({
    deleted: [],
    held: [],
    pinned: [],
    notFound: [],
    objectsRemoved: 0,
    bytesFreed: 0,
  });

  // ---- device ops ----

  const deviceOp = (id: string): Op => {
    const op = ops.get(id);
    if (!op) throw fail('not-found', `op ${id}`);
    if (!op.kind.startsWith('device-'))
      throw fail('invalid', `op ${id} is a local op; only the library moves it`);
    return op;
  };

  const checkRestoreDevice = (e: RecycleEntry, deviceInstanceId: string | undefined) => {
    if (e.type !== 'device-capture') throw fail('invalid', `entry ${e.id} is not a device capture`);
    const d = e.capture.deviceInstanceId;
    if (d === UNASSIGNED_DEVICE || d !== deviceInstanceId)
      throw fail('restore-refused', 'DeviceNotConnected');
    return e;
  };

  const unsettledAppRestore = (opId: string, target: OpState): Op => {
    const op = ops.get(opId);
    if (!op) throw fail('not-found', `op ${opId}`);
    if (op.kind !== 'app-restore') throw fail('invalid', `op ${opId} is not an app restore`);
    if (isSettled(op)) throw transitionFailure(op.state, target);
    return op;
  };

  // ---- legacy import ----

  const importLegacyOne = async (f: LegacyForm): Promise<LegacyResult> => {
    const failed = (e: unknown): LegacyResult => {
      if (!(e instanceof LibFailure)) throw e;
      return {
        legacyKey: f.legacyKey,
        outcome: 'failed',
        error: { code: e.code, message: e.message },
      };
    };
    try {
      if (trimName(f.legacyKey) === '') throw fail('invalid', 'a legacy entry needs a legacyKey');
      if (markers.has(f.legacyKey)) {
        const entryId = markers.get(f.legacyKey)!;
        return {
          legacyKey: f.legacyKey,
          outcome: 'already-imported',
          ...(entries.has(entryId) ? { entryId } : {}),
        };
      }
      const existing = [...entries.values()].find((e) => e.legacyKey === f.legacyKey);
      if (existing) {
        markers.set(f.legacyKey, existing.id);
        return { legacyKey: f.legacyKey, outcome: 'already-imported', entryId: existing.id };
      }
      const kind = kindOf(f.kind);
      const name = validateName(f.name, kind.maxNameBytes);
      if (f.type === 'app-item') {
        if (trimName(f.origin!.appStore) === '' || trimName(f.origin!.recordId) === '')
          throw fail('invalid', 'an app item names its app store and record');
      } else if (f.deviceInstanceId !== UNASSIGNED_DEVICE && !devices.has(f.deviceInstanceId!)) {
        throw fail('not-found', `device ${f.deviceInstanceId}`);
      }
      checkMemberInputs(f.members, true);
      const t = now();
      const deletedAt = Math.min(f.deletedAt, t);
      const expiresAt = Math.max(
        t + LEGACY_MIN_REMAINING_MS,
        f.expiresAt ?? expiresAfter(deletedAt),
      );
      const members = await publish(f.members);
      const head = {
        schemaVersion: 1,
        id: uuid(),
        kind: f.kind,
        name,
        deletedAt,
        expiresAt,
        importExpiresAt: expiresAt,
        pinned: f.pinned,
        useGeneration: 0,
        legacyKey: f.legacyKey,
      };
      const entry: RecycleEntry =
        f.type === 'device-capture'
          ? {
              ...head,
              type: 'device-capture',
              capture: {
                deviceInstanceId: f.deviceInstanceId!,
                restoreTarget: f.restoreTarget!,
                members,
                metadata: f.metadata,
                completeness: f.completeness,
              },
            }
          : {
              ...head,
              type: 'app-item',
              item: {
                origin: f.origin!,
                members,
                metadata: f.metadata,
                completeness: f.completeness,
              },
            };
      const op = newOp('legacy-import', { entryId: entry.id });
      move(op, 'writing');
      op.objects = members.map((m) => m.hash);
      move(op, 'verifying');
      entries.set(entry.id, entry);
      markers.set(f.legacyKey, entry.id);
      move(op, 'committed');
      cleanStaging(f.members);
      return { legacyKey: f.legacyKey, outcome: 'imported', entryId: entry.id };
    } catch (e) {
      return failed(e);
    }
  };

  return {
    options,
    now,
    monotonic,
    uuid,
    appId,
    appVersion,
    undoWindow,
    libraryId,
    kinds,
    assets,
    entries,
    ops,
    devices,
    markers,
    objects,
    uploads,
    parts,
    tickets,
    files,
    folders,
    clone,
    orderedAsset,
    orderedMember,
    orderedTarget,
    orderedEntry,
    orderedOp,
    orderedDevice,
    entryOut,
    opOut,
    kindOf,
    entryOf,
    heldEntries,
    heldAssets,
    namesInUse,
    expiresAfter,
    newOp,
    move,
    claim,
    uploadId,
    finishUpload,
    scopeMembers,
    checkMemberInputs,
    publish,
    cleanStaging,
    checkPublished,
    referenced,
    removeUnreferenced,
    issueTicket,
    takeTicket,
    GIVE_BACK,
    restoreEntry,
    exportBase,
    fit,
    exportMembers,
    route,
    binDelete,
    emptyReport,
    deviceOp,
    checkRestoreDevice,
    unsettledAppRestore,
    importLegacyOne,
  };
}

export type Core = ReturnType<typeof createCore>;
