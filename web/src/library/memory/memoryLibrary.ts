// An in-memory library with the native library plugin's command surface: the same commands, the
// same argument errors, the same records, messages and refusals, without a disk. Its `invoke`
// takes the place of the bridge call of the library client.
import { sha256Hex } from '../../platform/hash';
import { compareBytes, entryExpiry, entryMembers, isSettled } from '../binRules';
import type { BridgeInvoke } from '../client';
import {
  BIN_RETENTION_MS,
  DEFAULT_PAGE_SIZE,
  LEGACY_MIN_REMAINING_MS,
  MAX_PAGE_SIZE,
  PIECE_SIZE,
  STAGING_AGE_LIMIT_MS,
  UNASSIGNED_DEVICE,
  UPLOAD_LIMIT,
} from '../constants';
import { memberPathProblem } from '../memberPath';
import { foldName, safeFileChars, trimName, utf8Length } from '../names';
import { asBytes, base64ToBytes, bytesToBase64 } from '../transfers';
import type {
  AppItemEntry,
  AssetManifest,
  AssetResult,
  BinDeleteReport,
  CaptureEntry,
  Completeness,
  DeviceInstance,
  EntryCopy,
  LegacyResult,
  Member,
  Op,
  OpKind,
  OpState,
  RecycleEntry,
  RestorePlan,
  RestoreTarget,
} from '../types';
import {
  any,
  ArgError,
  Args,
  bool,
  FormError,
  list,
  maybe,
  need,
  obj,
  oneOf,
  str,
  u32,
  u64,
  withDefault,
  type Reader,
} from './args';
import {
  CONTROL,
  fail,
  fixedFailure,
  isCanonicalUuid,
  keepBothLocator,
  kindName,
  LibFailure,
  quoted,
  randomUuid,
  requiredText,
  resolveNameClash,
  sortedUnique,
  transitionFailure,
  validateName,
  type KindRule,
} from './text';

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

export interface MemoryLibrary {
  invoke: BridgeInvoke;
  /** Files written by Save a Copy, by full path. */
  readonly files: Map<string, Uint8Array>;
}

const PREFIX = 'plugin:vantorel-library|';
const COMPLETENESS = ['complete', 'partial', 'unknown'] as const;
const ON_NAME_CLASH = ['kind-rule', 'refuse'] as const;
const OP_KINDS: readonly OpKind[] = [
  'import',
  'capture',
  'delete-to-bin',
  'restore-from-bin',
  'bin-delete',
  'bin-app-item',
  'legacy-import',
  'app-restore',
  'device-pull',
  'device-send',
  'device-delete',
  'device-rename',
  'device-restore',
];
const OP_STATES: readonly OpState[] = [
  'planned',
  'recovery-verified',
  'writing',
  'verifying',
  'committed',
  'interrupted',
  'recovery-required',
];
const NAME_MAX = 255;

// ---- request forms ------------------------------------------------------------------------------

type Source = { file: string } | { staged: string } | { move: string };
interface Input {
  path: string;
  role: string;
  source: Source;
}

const source: Reader<Source> = (v) => {
  if (typeof v === 'object' && v !== null && !Array.isArray(v)) {
    const o = v as Record<string, unknown>;
    if (typeof o.file === 'string') return { file: o.file };
    if (typeof o.staged === 'string') return { staged: o.staged };
    if (typeof o.move === 'string') return { move: o.move };
  }
  throw new FormError('data did not match any variant of untagged enum MemberSource');
};

const memberInput: Reader<Input> = (v) => {
  const o = obj(v, 'struct MemberInput');
  return {
    source: need(o, 'source', source),
    path: need(o, 'path', str),
    role: need(o, 'role', str),
  };
};

const restoreTarget: Reader<RestoreTarget> = (v) => {
  const o = obj(v, 'struct RestoreTarget');
  const locator = maybe(o, 'locator', str);
  const slot = maybe(o, 'slot', str);
  return { ...(locator !== undefined ? { locator } : {}), ...(slot !== undefined ? { slot } : {}) };
};

const appOrigin: Reader<{ appStore: string; recordId: string }> = (v) => {
  const o = obj(v, 'struct AppOrigin');
  return { appStore: need(o, 'appStore', str), recordId: need(o, 'recordId', str) };
};

const kindRegistration: Reader<KindRule> = (v) => {
  const o = obj(v, 'struct KindRegistration');
  const maxNameBytes = maybe(o, 'maxNameBytes', u32);
  return {
    id: need(o, 'id', str),
    label: need(o, 'label', str),
    relocation: withDefault(
      o,
      'relocation',
      oneOf(['keep-both', 'none', 'in-place-shorter'] as const),
      'keep-both',
    ),
    ...(maxNameBytes !== undefined ? { maxNameBytes } : {}),
    caseInsensitiveNames: withDefault(o, 'caseInsensitiveNames', bool, true),
    appItemsToLibrary: withDefault(o, 'appItemsToLibrary', bool, false),
  };
};

interface LegacyForm {
  legacyKey: string;
  kind: string;
  name: string;
  deletedAt: number;
  members: Input[];
  type: 'device-capture' | 'app-item';
  deviceInstanceId?: string;
  restoreTarget?: RestoreTarget;
  origin?: { appStore: string; recordId: string };
  pinned: boolean;
  completeness: Completeness;
  metadata: unknown;
  expiresAt?: number;
}

const legacyEntry: Reader<LegacyForm> = (v) => {
  const o = obj(v, 'struct LegacyEntry');
  const type = need(o, 'type', oneOf(['device-capture', 'app-item'] as const));
  const form: LegacyForm = {
    legacyKey: need(o, 'legacyKey', str),
    kind: need(o, 'kind', str),
    name: need(o, 'name', str),
    deletedAt: need(o, 'deletedAt', u64),
    members: need(o, 'members', list(memberInput)),
    type,
    pinned: withDefault(o, 'pinned', bool, false),
    completeness: withDefault(o, 'completeness', oneOf(COMPLETENESS), 'complete'),
    metadata: withDefault(o, 'metadata', any, null),
    expiresAt: maybe(o, 'expiresAt', u64),
  };
  if (type === 'device-capture') {
    form.deviceInstanceId = need(o, 'deviceInstanceId', str);
    form.restoreTarget = need(o, 'restoreTarget', restoreTarget);
  } else form.origin = need(o, 'origin', appOrigin);
  return form;
};

// ---- the library --------------------------------------------------------------------------------

interface Ticket {
  entryId: string;
  issued: number;
}

export function createMemoryLibrary(options: MemoryLibraryOptions = {}): MemoryLibrary {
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

  // ---- the commands ----

  type Handler = (a: Args, payload: unknown) => Promise<unknown> | unknown;

  const commands: Record<string, Handler> = {
    status: () => ({
      libraryId,
      recovered: [],
      recoveryRequired: sortedUnique(
        [...ops.values()].filter((o) => o.state === 'recovery-required').map((o) => o.id),
      ),
      corrupt: [],
      pruned: 0,
    }),

    register_kinds(a) {
      const list_ = a.required('kinds', list(kindRegistration));
      for (const k of list_) {
        const t = trimName(k.id);
        if (t === '' || /\s/u.test(k.id) || CONTROL.test(k.id))
          throw fail('invalid', `kind id ${quoted(k.id)}`);
        if (k.maxNameBytes === 0) throw fail('invalid', `kind ${k.id} has maxNameBytes 0`);
      }
      for (const k of list_) kinds.set(k.id, k);
      return null;
    },

    async stage_bytes(_a, payload) {
      let bytes: Uint8Array;
      const raw = Array.isArray(payload) ? undefined : asBytes(payload);
      if (raw) bytes = raw.slice();
      else if (Array.isArray(payload)) {
        if (payload.length > PIECE_SIZE)
          throw fail('too-large', `a JSON byte array over ${PIECE_SIZE} bytes; stage it in pieces`);
        if (!payload.every((n) => Number.isInteger(n) && n >= 0 && n <= 255))
          throw fail('invalid', 'stage_bytes takes a binary body');
        bytes = Uint8Array.from(payload as number[]);
      } else throw fail('invalid', 'stage_bytes takes a binary body');
      return finishUpload(bytes);
    },

    stage_begin() {
      const id = uuid();
      parts.set(id, { chunks: [], size: 0, touched: now() });
      return id;
    },

    stage_append(a) {
      const id = a.required('id', str);
      const offset = a.required('offset', u64);
      const chunk = a.required('chunk', str);
      if (utf8Length(chunk) > 1_398_104)
        throw fail('too-large', `a piece over ${PIECE_SIZE} bytes`);
      if (!/^(?:[A-Za-z0-9+/]{4})*(?:[A-Za-z0-9+/]{2}==|[A-Za-z0-9+/]{3}=)?$/.test(chunk))
        throw fail('invalid', "a staged piece isn't base64");
      let piece: Uint8Array;
      try {
        piece = base64ToBytes(chunk);
      } catch {
        throw fail('invalid', "a staged piece isn't base64");
      }
      // Canonical base64 only: the unused low bits of the last character must be zero.
      if (bytesToBase64(piece) !== chunk) throw fail('invalid', "a staged piece isn't base64");
      if (piece.length > PIECE_SIZE)
        throw fail(
          'too-large',
          `a piece of ${piece.length} bytes is over the ${PIECE_SIZE} byte limit`,
        );
      uploadId(id);
      const part = parts.get(id);
      if (!part) throw fail('not-found', `staged upload ${id}`);
      if (part.size !== offset)
        throw fail('invalid', `staged upload ${id} has ${part.size} bytes, not ${offset}`);
      if (offset + piece.length > UPLOAD_LIMIT) {
        parts.delete(id);
        throw fail('too-large', `an upload over ${UPLOAD_LIMIT} bytes`);
      }
      part.chunks.push(piece);
      part.size += piece.length;
      part.touched = now();
      return part.size;
    },

    async stage_finish(a) {
      const id = uploadId(a.required('id', str));
      const part = parts.get(id);
      if (!part) throw fail('not-found', `staged upload ${id}`);
      parts.delete(id);
      const bytes = new Uint8Array(part.size);
      let at = 0;
      for (const c of part.chunks) {
        bytes.set(c, at);
        at += c.length;
      }
      uploads.set(id, { bytes, touched: now() });
      return { id, hash: `sha256:${await sha256Hex(bytes)}`, bytes: bytes.length };
    },

    stage_abort(a) {
      const id = uploadId(a.required('id', str));
      parts.delete(id);
      return null;
    },

    async import(a) {
      const request = a.required('request', (v) => {
        const o = obj(v, 'struct ImportRequest');
        const prov = obj(need(o, 'provenance', any), 'struct ProvenanceInput');
        return {
          kind: need(o, 'kind', str),
          name: need(o, 'name', str),
          members: need(o, 'members', list(memberInput)),
          metadata: withDefault(o, 'metadata', any, null),
          tags: withDefault(o, 'tags', list(str), []),
          completeness: withDefault(o, 'completeness', oneOf(COMPLETENESS), 'complete'),
          provenance: {
            method: need(
              prov,
              'method',
              oneOf(['imported', 'pulled', 'created', 'restored'] as const),
            ),
            appId: need(prov, 'appId', str),
            appVersion: need(prov, 'appVersion', str),
            deviceInstanceId: maybe(prov, 'deviceInstanceId', str),
            sourceLocator: maybe(prov, 'sourceLocator', str),
          },
          onNameClash: withDefault(o, 'onNameClash', oneOf(ON_NAME_CLASH), 'kind-rule'),
        };
      });
      scopeMembers(request.members);
      const kind = kindOf(request.kind);
      const cleaned = validateName(request.name, kind.maxNameBytes);
      checkMemberInputs(request.members, false);
      const { name, numbered: wasNumbered } = resolveNameClash(
        kind,
        cleaned,
        request.onNameClash === 'refuse',
        namesInUse(kind),
      );
      const id = uuid();
      const op = newOp('import', { assetId: id });
      move(op, 'writing');
      const members = await publish(request.members);
      op.objects = members.map((m) => m.hash);
      move(op, 'verifying');
      checkPublished(members);
      const t = now();
      const locator = request.provenance.sourceLocator;
      const asset: AssetManifest = {
        schemaVersion: 1,
        id,
        kind: kind.id,
        name,
        members,
        metadata: request.metadata,
        tags: request.tags,
        completeness: request.completeness,
        provenance: {
          method: request.provenance.method,
          at: t,
          appId: request.provenance.appId,
          appVersion: request.provenance.appVersion,
          ...(request.provenance.deviceInstanceId !== undefined
            ? { deviceInstanceId: request.provenance.deviceInstanceId }
            : {}),
          // No file system here: an absolute locator is reduced to its last component.
          ...(locator !== undefined
            ? {
                sourceLocator: locator.startsWith('/') ? (locator.split('/').pop() ?? '') : locator,
              }
            : {}),
        },
        createdAt: t,
        updatedAt: t,
      };
      assets.set(id, asset);
      move(op, 'committed');
      cleanStaging(request.members);
      return {
        asset: clone(orderedAsset(asset)),
        ...(wasNumbered ? { renamedFrom: request.name } : {}),
      };
    },

    list_assets(a) {
      const q = a.required('query', (v) => {
        const o = obj(v, 'struct AssetQuery');
        return {
          kind: maybe(o, 'kind', str),
          search: maybe(o, 'search', str),
          tag: maybe(o, 'tag', str),
          deviceInstanceId: maybe(o, 'deviceInstanceId', str),
          sort: withDefault(o, 'sort', oneOf(['name', 'created', 'updated'] as const), 'name'),
          descending: withDefault(o, 'descending', bool, false),
          offset: withDefault(o, 'offset', u64, 0),
          limit: maybe(o, 'limit', u64),
        };
      });
      const search = q.search !== undefined ? foldName(q.search) : undefined;
      const tag = q.tag !== undefined ? foldName(q.tag) : undefined;
      const kept = [...assets.values()].filter((x) => {
        if (q.kind !== undefined && x.kind !== q.kind) return false;
        if (
          q.deviceInstanceId !== undefined &&
          x.provenance.deviceInstanceId !== q.deviceInstanceId
        )
          return false;
        if (tag !== undefined && !x.tags.some((t) => foldName(t) === tag)) return false;
        if (search !== undefined) {
          if (
            !foldName(x.name).includes(search) &&
            !x.tags.some((t) => foldName(t).includes(search))
          )
            return false;
        }
        return true;
      });
      const key = (x: AssetManifest) =>
        q.sort === 'name' ? foldName(x.name) : q.sort === 'created' ? x.createdAt : x.updatedAt;
      kept.sort((x, y) => {
        const kx = key(x);
        const ky = key(y);
        const c =
          typeof kx === 'string' ? compareBytes(kx, ky as string) : (kx as number) - (ky as number);
        return c || compareBytes(x.id, y.id);
      });
      if (q.descending) kept.reverse();
      const size = Math.min(q.limit ?? DEFAULT_PAGE_SIZE, MAX_PAGE_SIZE);
      const page = kept.slice(q.offset, q.offset + size);
      return { items: page.map((x) => clone(orderedAsset(x))), total: kept.length };
    },

    get_asset(a) {
      const id = a.required('id', str);
      const x = assets.get(id);
      if (!x) throw fail('not-found', `asset ${id}`);
      return clone(orderedAsset(x));
    },

    rename_asset(a) {
      const id = a.required('id', str);
      const requested = a.required('name', str);
      const onNameClash = a.optional('onNameClash', oneOf(ON_NAME_CLASH));
      const x = assets.get(id);
      if (!x) throw fail('not-found', `asset ${id}`);
      const kind = kindOf(x.kind);
      const cleaned = validateName(requested, kind.maxNameBytes);
      if (kind.relocation === 'none')
        throw fail('relocation-refused', `${kind.label} names are fixed`);
      if (kind.relocation === 'in-place-shorter' && utf8Length(cleaned) > utf8Length(x.name))
        throw fail(
          'relocation-refused',
          `${kind.label} names can only stay the same length or get shorter`,
        );
      const { name, numbered: wasNumbered } = resolveNameClash(
        kind,
        cleaned,
        onNameClash === 'refuse',
        namesInUse(kind, id),
      );
      x.name = name;
      x.updatedAt = now();
      return { asset: clone(orderedAsset(x)), ...(wasNumbered ? { renamedFrom: cleaned } : {}) };
    },

    update_asset(a) {
      const id = a.required('id', str);
      const update = a.required('update', (v) => {
        const o = obj(v, 'struct AssetUpdate');
        return {
          metadata: maybe(o, 'metadata', any),
          tags: maybe(o, 'tags', list(str)),
          completeness: maybe(o, 'completeness', oneOf(COMPLETENESS)),
        };
      });
      const x = assets.get(id);
      if (!x) throw fail('not-found', `asset ${id}`);
      if (update.metadata !== undefined) x.metadata = update.metadata;
      if (update.tags !== undefined) x.tags = update.tags;
      if (update.completeness !== undefined) x.completeness = update.completeness;
      x.updatedAt = now();
      return clone(orderedAsset(x));
    },

    delete_asset(a) {
      const id = a.required('id', str);
      const x = assets.get(id);
      if (!x) throw fail('not-found', `asset ${id}`);
      if (heldAssets().has(id)) throw fail('held', `asset ${id} is waiting on recovery`);
      const t = now();
      const entry: RecycleEntry = {
        schemaVersion: 1,
        id: uuid(),
        kind: x.kind,
        name: x.name,
        deletedAt: t,
        expiresAt: expiresAfter(t),
        pinned: false,
        useGeneration: 0,
        type: 'library',
        asset: x,
      };
      const op = newOp('delete-to-bin', { assetId: id, entryId: entry.id });
      move(op, 'writing');
      entries.set(entry.id, entry);
      assets.delete(id);
      move(op, 'committed');
      return { ...entryOut(entry), undoToken: issueTicket(entry.id) };
    },

    async read_object(a) {
      const hash = a.required('hash', str);
      if (!/^sha256:[0-9a-f]{64}$/.test(hash)) throw fail('invalid', `not a sha256 hash: ${hash}`);
      const o = objects.get(hash);
      if (!o) throw fail('not-found', `object ${hash}`);
      return o.slice();
    },

    read_object_chunk(a) {
      const hash = a.required('hash', str);
      const offset = a.required('offset', u64);
      const len = a.required('len', u64);
      if (!/^sha256:[0-9a-f]{64}$/.test(hash)) throw fail('invalid', `not a sha256 hash: ${hash}`);
      const o = objects.get(hash);
      if (!o) throw fail('not-found', `object ${hash}`);
      if (offset > o.length)
        throw fail(
          'invalid',
          `offset ${offset} is past the end of object ${hash} (${o.length} bytes)`,
        );
      const piece = o.subarray(offset, offset + Math.min(len, PIECE_SIZE));
      return { data: bytesToBase64(piece), total: o.length };
    },

    export_asset(a) {
      a.required('id', str);
      const destDir = a.required('destDir', str);
      a.optional('onNameClash', oneOf(ON_NAME_CLASH));
      // No export folder is registered: every destination is out of scope.
      if (!destDir.startsWith('/')) throw fail('invalid-path', destDir);
      throw fail('out-of-scope', destDir);
    },

    save_copy_available: () => options.pickFolder !== undefined,

    async save_copy(a) {
      const id = a.required('id', str);
      const refuse = a.optional('onNameClash', oneOf(ON_NAME_CLASH)) === 'refuse';
      const pick = route();
      if (!assets.has(id)) throw fail('not-found', `asset ${id}`);
      const folder = await pick();
      if (folder === null) return { outcome: 'cancelled' };
      const y = assets.get(id);
      if (!y) throw fail('not-found', `asset ${id}`);
      return { outcome: 'saved', files: exportMembers(y.name, y.members, folder, refuse).files };
    },

    async save_copy_entry(a) {
      const entryId = a.required('entryId', str);
      const refuse = a.optional('onNameClash', oneOf(ON_NAME_CLASH)) === 'refuse';
      const pick = route();
      entryOf(entryId);
      const folder = await pick();
      if (folder === null) return { outcome: 'cancelled' };
      const e = entryOf(entryId);
      return {
        outcome: 'saved',
        files: exportMembers(e.name, entryMembers(e), folder, refuse).files,
      };
    },

    async save_copy_entries(a) {
      const ids = a.required('entryIds', list(str));
      const refuse = a.optional('onNameClash', oneOf(ON_NAME_CLASH)) === 'refuse';
      if (ids.length === 0) throw fail('invalid', 'Save Copies needs at least one entry');
      const pick = route();
      if (!ids.some((id) => entries.has(id))) entryOf(ids[0]);
      const folder = await pick();
      if (folder === null) return { outcome: 'cancelled' };
      const out: EntryCopy[] = ids.map((entryId) => {
        try {
          const e = entryOf(entryId);
          const r = exportMembers(e.name, entryMembers(e), folder, refuse);
          return { status: 'saved', entryId, files: r.files };
        } catch (err) {
          if (!(err instanceof LibFailure)) throw err;
          return { status: 'failed', entryId, error: { code: err.code, message: err.message } };
        }
      });
      return { outcome: 'saved', entries: out };
    },

    recycle_list: () =>
      [...entries.values()]
        .sort((x, y) => y.deletedAt - x.deletedAt || compareBytes(x.id, y.id))
        .map(entryOut),

    recycle_pin(a) {
      const entryId = a.required('entryId', str);
      const pinned = a.required('pinned', bool);
      const e = entryOf(entryId);
      e.pinned = pinned;
      return entryOut(e);
    },

    recycle_delete(a) {
      const entryId = a.required('entryId', str);
      entryOf(entryId);
      if (heldEntries().has(entryId))
        throw fail('held', `recycle entry ${entryId} is in use by an unfinished op`);
      return binDelete([entryId], emptyReport());
    },

    recycle_empty(a) {
      const ids = sortedUnique(a.required('entryIds', list(str)));
      const held = heldEntries();
      const report = emptyReport();
      const chosen: string[] = [];
      for (const id of ids) {
        const e = entries.get(id);
        if (!e) report.notFound.push(id);
        else if (held.has(id)) report.held.push(id);
        else if (e.pinned) report.pinned.push(id);
        else chosen.push(id);
      }
      return binDelete(chosen, report);
    },

    purge_expired() {
      const t = now();
      const held = heldEntries();
      const purged: string[] = [];
      const keptHeld: string[] = [];
      const due = [...entries.values()]
        .filter((e) => !e.pinned && t >= entryExpiry(e))
        .map((e) => e.id)
        .sort(compareBytes);
      for (const id of due) {
        if (held.has(id)) keptHeld.push(id);
        else {
          entries.delete(id);
          purged.push(id);
        }
      }
      return { purged, held: keptHeld };
    },

    recycle_restore(a) {
      const entryId = a.required('entryId', str);
      const onNameClash = a.optional('onNameClash', oneOf(ON_NAME_CLASH));
      return restoreEntry(entryId, onNameClash === 'refuse');
    },

    recycle_undo_delete(a) {
      const entryId = a.required('entryId', str);
      const token = a.optional('undoToken', str);
      const onNameClash = a.optional('onNameClash', oneOf(ON_NAME_CLASH));
      const issued = token !== undefined ? takeTicket(token, entryId) : undefined;
      try {
        if (issued !== undefined && monotonic() - issued > undoWindow)
          throw fail('library-locked', 'the undo window has passed');
        return restoreEntry(entryId, issued !== undefined || onNameClash === 'refuse');
      } catch (e) {
        if (issued !== undefined && e instanceof LibFailure && GIVE_BACK.has(e.code))
          tickets.set(token!, { entryId, issued });
        throw e;
      }
    },

    recycle_plan_restore(a) {
      const entryId = a.required('entryId', str);
      const context = a.required('context', (v) => {
        const o = obj(v, 'struct RestoreContext');
        return {
          occupiedLocators: withDefault(o, 'occupiedLocators', list(str), []),
          occupiedSlots: withDefault(o, 'occupiedSlots', list(str), []),
          connectedDeviceInstanceId: maybe(o, 'connectedDeviceInstanceId', str),
          slotBanks:
            maybe(
              o,
              'slotBanks',
              list((b) => {
                const bo = obj(b, 'struct SlotBank');
                return {
                  id: need(bo, 'id', str),
                  slots: need(bo, 'slots', list(str)),
                  readOnly: withDefault(bo, 'readOnly', bool, false),
                };
              }),
            ) ?? [],
          onSlotTaken: withDefault(
            o,
            'onSlotTaken',
            oneOf(['refuse', 'next-free-slot', 'replace'] as const),
            'refuse',
          ),
        };
      });
      const e = entryOf(entryId);
      if (e.type !== 'device-capture')
        throw fail('invalid', `entry ${entryId} is not a device capture`);
      const refused = (reason: string, nextFreeSlot?: string): RestorePlan =>
        ({
          outcome: 'refused',
          reason,
          ...(nextFreeSlot !== undefined ? { nextFreeSlot } : {}),
        }) as RestorePlan;
      const kind = kinds.get(e.kind);
      if (!kind) return refused('unknown-kind');
      const target = e.capture.restoreTarget;
      if (target.locator === undefined && target.slot === undefined) return refused('no-target');
      const device = e.capture.deviceInstanceId;
      if (device === UNASSIGNED_DEVICE || context.connectedDeviceInstanceId !== device)
        return refused('device-not-connected');
      const occupied = new Set(context.occupiedSlots);
      const ordered = orderedTarget(target);
      if (target.slot !== undefined) {
        const slot = target.slot;
        if (context.slotBanks.some((b) => b.readOnly && b.slots.includes(slot))) {
          for (const b of context.slotBanks)
            if (!b.readOnly)
              for (const s of b.slots)
                if (!occupied.has(s))
                  return {
                    outcome: 'next-free-slot',
                    name: e.name,
                    target: orderedTarget({ locator: target.locator, slot: s }),
                    fromReadOnly: true,
                  };
          return refused('no-free-slot');
        }
        if (occupied.has(slot)) {
          const bank = context.slotBanks.find((b) => b.slots.includes(slot));
          let next: string | undefined;
          if (bank) {
            const at = bank.slots.indexOf(slot);
            const order = [...bank.slots.slice(at + 1), ...bank.slots.slice(0, at)];
            next = order.find((s) => s !== slot && !occupied.has(s));
          }
          if (context.onSlotTaken === 'refuse') return refused('slot-occupied', next);
          if (context.onSlotTaken === 'replace')
            return { outcome: 'replace', name: e.name, target: ordered };
          if (!bank) return refused('slot-occupied');
          if (next === undefined) return refused('no-free-slot');
          return {
            outcome: 'next-free-slot',
            name: e.name,
            target: orderedTarget({ locator: target.locator, slot: next }),
            fromReadOnly: false,
          };
        }
      }
      if (target.locator !== undefined) {
        const fold = (t: string) => foldName(t, kind.caseInsensitiveNames);
        const taken = new Set(context.occupiedLocators.map(fold));
        if (taken.has(fold(target.locator))) {
          if (kind.relocation !== 'keep-both') return refused('name-taken');
          const locator = keepBothLocator(target.locator, kind, taken);
          if (locator === undefined) return refused('name-taken');
          return { outcome: 'keep-both', target: orderedTarget({ locator, slot: target.slot }) };
        }
      }
      return { outcome: 'original', name: e.name, target: ordered };
    },

    recycle_assign_device(a) {
      const entryId = a.required('entryId', str);
      const deviceInstanceId = a.required('deviceInstanceId', str);
      const e = entryOf(entryId);
      if (!devices.has(deviceInstanceId)) throw fail('not-found', `device ${deviceInstanceId}`);
      if (e.type !== 'device-capture' || e.capture.deviceInstanceId !== UNASSIGNED_DEVICE)
        throw fail('invalid', `entry ${entryId} is not an unassigned device capture`);
      e.capture.deviceInstanceId = deviceInstanceId;
      return entryOut(e);
    },

    async recycle_capture(a) {
      const r = a.required('request', (v) => {
        const o = obj(v, 'struct CaptureRequest');
        return {
          kind: need(o, 'kind', str),
          name: need(o, 'name', str),
          deviceInstanceId: need(o, 'deviceInstanceId', str),
          restoreTarget: need(o, 'restoreTarget', restoreTarget),
          members: need(o, 'members', list(memberInput)),
          metadata: withDefault(o, 'metadata', any, null),
          completeness: withDefault(o, 'completeness', oneOf(COMPLETENESS), 'complete'),
        };
      });
      scopeMembers(r.members);
      const kind = kindOf(r.kind);
      const name = validateName(r.name, kind.maxNameBytes);
      if (r.deviceInstanceId !== UNASSIGNED_DEVICE && !devices.has(r.deviceInstanceId))
        throw fail('not-found', `device ${r.deviceInstanceId}`);
      checkMemberInputs(r.members, false);
      const t = now();
      const entry: CaptureEntry = {
        schemaVersion: 1,
        id: uuid(),
        kind: r.kind,
        name,
        deletedAt: t,
        expiresAt: expiresAfter(t),
        pinned: false,
        useGeneration: 0,
        type: 'device-capture',
        capture: {
          deviceInstanceId: r.deviceInstanceId,
          restoreTarget: r.restoreTarget,
          members: [],
          metadata: r.metadata,
          completeness: r.completeness,
        },
      };
      const op = newOp('capture', { entryId: entry.id });
      move(op, 'writing');
      entry.capture.members = await publish(r.members);
      op.objects = entry.capture.members.map((m) => m.hash);
      move(op, 'verifying');
      entries.set(entry.id, entry);
      move(op, 'committed');
      cleanStaging(r.members);
      return entryOut(entry);
    },

    recycle_finish_capture_restore(a) {
      const entryId = a.required('entryId', str);
      const opId = a.required('opId', str);
      const e = entryOf(entryId);
      const op = ops.get(opId);
      if (!op) throw fail('not-found', `op ${opId}`);
      if (op.kind !== 'device-restore' || op.state !== 'committed' || op.entryId !== entryId)
        throw fail('invalid', `op ${opId} is not a committed device restore of entry ${entryId}`);
      checkRestoreDevice(e, op.deviceInstanceId);
      if (heldEntries().has(entryId))
        throw fail('held', `entry ${entryId} is still used by an unsettled op`);
      if (op.entryGeneration === undefined || op.entryGeneration !== e.useGeneration)
        throw fail(
          'invalid',
          `entry ${entryId} has been used since op ${opId} began, so it stays in the bin`,
        );
      entries.delete(entryId);
      return null;
    },

    async recycle_put_app_item(a) {
      const r = a.required('request', (v) => {
        const o = obj(v, 'struct AppItemRequest');
        return {
          kind: need(o, 'kind', str),
          name: need(o, 'name', str),
          origin: need(o, 'origin', appOrigin),
          members: need(o, 'members', list(memberInput)),
          metadata: withDefault(o, 'metadata', any, null),
          completeness: withDefault(o, 'completeness', oneOf(COMPLETENESS), 'complete'),
        };
      });
      scopeMembers(r.members);
      const kind = kindOf(r.kind);
      const name = validateName(r.name, kind.maxNameBytes);
      if (trimName(r.origin.appStore) === '' || trimName(r.origin.recordId) === '')
        throw fail('invalid', 'an app item names its app store and record');
      checkMemberInputs(r.members, true);
      // A repeat of an item already in the bin answers that entry, with a new token.
      const held = heldEntries();
      const candidates = [...entries.values()].filter(
        (e): e is AppItemEntry =>
          e.type === 'app-item' &&
          e.kind === r.kind &&
          e.item.origin.appStore === r.origin.appStore &&
          e.item.origin.recordId === r.origin.recordId &&
          !held.has(e.id),
      );
      if (candidates.length > 0) {
        const print = async (pairs: [string, string][]) =>
          pairs.sort((x, y) => compareBytes(x[0], y[0]) || compareBytes(x[1], y[1])).join('|');
        const mine = await print(
          await Promise.all(
            r.members.map(async (m): Promise<[string, string]> => [
              foldName(m.path),
              `sha256:${await sha256Hex(uploads.get((m.source as { staged: string }).staged)!.bytes)}`,
            ]),
          ),
        );
        for (const c of candidates) {
          const theirs = await print(c.item.members.map((m) => [foldName(m.path), m.hash]));
          if (theirs !== mine) continue;
          try {
            checkPublished(c.item.members);
          } catch {
            continue;
          }
          cleanStaging(r.members);
          return { ...entryOut(c), undoToken: issueTicket(c.id) };
        }
      }
      const t = now();
      const entry: AppItemEntry = {
        schemaVersion: 1,
        id: uuid(),
        kind: r.kind,
        name,
        deletedAt: t,
        expiresAt: expiresAfter(t),
        pinned: false,
        useGeneration: 0,
        type: 'app-item',
        item: { origin: r.origin, members: [], metadata: r.metadata, completeness: r.completeness },
      };
      const op = newOp('bin-app-item', { entryId: entry.id });
      move(op, 'writing');
      entry.item.members = await publish(r.members);
      op.objects = entry.item.members.map((m) => m.hash);
      move(op, 'verifying');
      checkPublished(entry.item.members);
      entries.set(entry.id, entry);
      move(op, 'committed');
      cleanStaging(r.members);
      return { ...entryOut(entry), undoToken: issueTicket(entry.id) };
    },

    recycle_begin_app_restore(a) {
      const entryId = a.required('entryId', str);
      const token = a.optional('undoToken', str);
      const issued = token !== undefined ? takeTicket(token, entryId) : undefined;
      try {
        if (issued !== undefined && monotonic() - issued > undoWindow)
          throw fail('library-locked', 'the undo window has passed');
        const e = entryOf(entryId);
        if (e.type !== 'app-item') throw fail('invalid', `entry ${entryId} is not an app item`);
        if (heldEntries().has(entryId))
          throw fail('held', `recycle entry ${entryId} is held by an unfinished op`);
        checkPublished(e.item.members);
        const generation = claim(e);
        const op = newOp('app-restore', {
          entryId,
          entryGeneration: generation,
          objects: e.item.members.map((m) => m.hash),
        });
        move(op, 'writing');
        return opOut(op);
      } catch (e) {
        if (issued !== undefined && e instanceof LibFailure && GIVE_BACK.has(e.code))
          tickets.set(token!, { entryId, issued });
        throw e;
      }
    },

    recycle_finish_app_restore(a) {
      const entryId = a.required('entryId', str);
      const opId = a.required('opId', str);
      const op = unsettledAppRestore(opId, 'committed');
      if (op.entryId !== entryId)
        throw fail('invalid', `op ${opId} is not a restore of entry ${entryId}`);
      const e = entryOf(entryId);
      if (op.entryGeneration === undefined || op.entryGeneration !== e.useGeneration)
        throw fail(
          'invalid',
          `entry ${entryId} has been used since op ${opId} began, so it stays in the bin`,
        );
      entries.delete(entryId);
      move(op, 'committed');
      return null;
    },

    recycle_cancel_app_restore(a) {
      const opId = a.required('opId', str);
      const error = a.optional('error', str);
      const op = unsettledAppRestore(opId, 'committed');
      op.error = error ?? 'cancelled by the app';
      move(op, 'interrupted');
      return opOut(op);
    },

    async recycle_import_legacy(a) {
      const forms = a.required('entries', list(legacyEntry));
      const results: LegacyResult[] = [];
      for (const f of forms) {
        try {
          scopeMembers(f.members);
        } catch (e) {
          const err = e as LibFailure;
          results.push({
            legacyKey: f.legacyKey,
            outcome: 'failed',
            error: { code: err.code, message: err.message },
          });
          continue;
        }
        results.push(await importLegacyOne(f));
      }
      return results;
    },

    journal_begin(a) {
      const begin = a.required('begin', (v) => {
        const o = obj(v, 'struct OpBegin');
        return {
          kind: need(o, 'kind', oneOf(OP_KINDS)),
          destructive: need(o, 'destructive', bool),
          assetId: maybe(o, 'assetId', str),
          entryId: maybe(o, 'entryId', str),
          deviceInstanceId: maybe(o, 'deviceInstanceId', str),
          target: maybe(o, 'target', restoreTarget),
          detail: withDefault(o, 'detail', any, null),
        };
      });
      if (!begin.kind.startsWith('device-'))
        throw fail(
          'invalid',
          `${kindName(begin.kind)} is a local op; apps can only begin device ops`,
        );
      if (begin.kind === 'device-delete' && !begin.destructive)
        throw fail('invalid', 'a device delete is always destructive');
      if (begin.kind === 'device-restore' && begin.entryId === undefined)
        throw fail('invalid', 'a device restore names the capture it restores');
      let entry: RecycleEntry | undefined;
      if (begin.entryId !== undefined) {
        entry = entryOf(begin.entryId);
        if (begin.kind === 'device-restore') checkRestoreDevice(entry, begin.deviceInstanceId);
        if (heldEntries().has(begin.entryId))
          throw fail('held', `recycle entry ${begin.entryId} is held by an unfinished op`);
      }
      if (begin.destructive && begin.assetId !== undefined && heldAssets().has(begin.assetId))
        throw fail('held', `asset ${begin.assetId} is waiting on recovery`);
      const hashes: string[] = [];
      const add = (h: string) => {
        if (!hashes.includes(h)) hashes.push(h);
      };
      const asset = begin.assetId !== undefined ? assets.get(begin.assetId) : undefined;
      asset?.members.forEach((m) => add(m.hash));
      if (entry) entryMembers(entry).forEach((m) => add(m.hash));
      const generation = entry ? claim(entry) : undefined;
      const op = newOp(begin.kind, {
        ...(begin.assetId !== undefined ? { assetId: begin.assetId } : {}),
        ...(begin.entryId !== undefined ? { entryId: begin.entryId } : {}),
      });
      op.objects = hashes;
      if (generation !== undefined) op.entryGeneration = generation;
      op.destructive = begin.destructive;
      if (begin.deviceInstanceId !== undefined) op.deviceInstanceId = begin.deviceInstanceId;
      if (begin.target !== undefined) op.target = begin.target;
      op.detail = begin.detail;
      return opOut(op);
    },

    journal_attach_recovery(a) {
      const opId = a.required('opId', str);
      const entryId = a.required('entryId', str);
      const op = deviceOp(opId);
      if (op.state !== 'planned') throw transitionFailure(op.state, 'recovery-verified');
      const e = entryOf(entryId);
      if (e.type !== 'device-capture')
        throw fail('recovery-invalid', `entry ${entryId} is not a device capture`);
      const d = e.capture.deviceInstanceId;
      if (op.deviceInstanceId !== undefined && d !== op.deviceInstanceId && d !== UNASSIGNED_DEVICE)
        throw fail('recovery-invalid', `entry ${entryId} was captured from another device`);
      const t = e.capture.restoreTarget;
      if (op.destructive) {
        if (d === UNASSIGNED_DEVICE)
          throw fail('recovery-invalid', `entry ${entryId} has no device`);
        if (t.locator === undefined && t.slot === undefined)
          throw fail('recovery-invalid', `entry ${entryId} has no restore target`);
        if (op.deviceInstanceId === undefined || op.deviceInstanceId !== d)
          throw fail('recovery-invalid', `op ${opId} names no device or another one`);
        if (op.target?.locator !== t.locator || op.target?.slot !== t.slot)
          throw fail('recovery-invalid', `entry ${entryId} is of another item`);
      } else if (t.locator === undefined && t.slot === undefined) {
        throw fail('recovery-invalid', `entry ${entryId} has no restore target`);
      }
      if (heldEntries().has(entryId))
        throw fail('held', `recycle entry ${entryId} is held by an unfinished op`);
      try {
        checkPublished(e.capture.members);
      } catch (err) {
        throw fail('recovery-invalid', `entry ${entryId}: ${(err as LibFailure).message}`);
      }
      claim(e);
      op.recoveryEntryId = entryId;
      for (const m of e.capture.members) if (!op.objects.includes(m.hash)) op.objects.push(m.hash);
      move(op, 'recovery-verified');
      return opOut(op);
    },

    journal_advance(a) {
      const opId = a.required('opId', str);
      const state = a.required('state', oneOf(OP_STATES));
      const detail = a.optional('detail', any);
      const op = deviceOp(opId);
      const allowed =
        (op.state === 'planned' && state === 'writing') ||
        (op.state === 'recovery-verified' && state === 'writing') ||
        (op.state === 'writing' && state === 'verifying') ||
        (op.state === 'verifying' && state === 'committed');
      if (!allowed) throw transitionFailure(op.state, state);
      if (op.state === 'planned' && op.destructive) throw fixedFailure('recovery-not-verified');
      if (detail !== undefined) op.detail = detail;
      move(op, state);
      return opOut(op);
    },

    journal_fail(a) {
      const opId = a.required('opId', str);
      const error = a.required('error', str);
      const outcomeKnown = a.required('outcomeKnown', bool);
      const op = deviceOp(opId);
      const to: OpState = outcomeKnown ? 'interrupted' : 'recovery-required';
      if (isSettled(op)) throw transitionFailure(op.state, to);
      op.error = error;
      move(op, to);
      return opOut(op);
    },

    journal_resolve(a) {
      const opId = a.required('opId', str);
      const resolution = a.required('resolution', oneOf(['committed', 'interrupted'] as const));
      const op = deviceOp(opId);
      if (op.state !== 'recovery-required') throw transitionFailure(op.state, resolution);
      move(op, resolution);
      return opOut(op);
    },

    journal_list(a) {
      const unsettledOnly = a.required('unsettledOnly', bool);
      return [...ops.values()]
        .filter((op) => !unsettledOnly || !isSettled(op))
        .sort((x, y) => x.createdAt - y.createdAt || compareBytes(x.id, y.id))
        .map(opOut);
    },

    devices_list: () =>
      [...devices.values()]
        .sort((x, y) => x.createdAt - y.createdAt || compareBytes(x.id, y.id))
        .map((d) => clone(orderedDevice(d))),

    device_sighted(a) {
      const s = a.required('sighting', (v) => {
        const o = obj(v, 'struct DeviceSighting');
        return {
          familyId: need(o, 'familyId', str),
          modelId: need(o, 'modelId', str),
          name: need(o, 'name', str),
          serial: maybe(o, 'serial', str),
        };
      });
      const familyId = requiredText('familyId', s.familyId);
      const modelId = requiredText('modelId', s.modelId);
      const name = requiredText('name', s.name);
      const serial = s.serial !== undefined ? trimName(s.serial) : '';
      const t = now();
      if (serial === '')
        return clone(
          orderedDevice({
            schemaVersion: 1,
            id: UNASSIGNED_DEVICE,
            familyId,
            modelId,
            name,
            identity: 'unresolved',
            createdAt: t,
            lastSeenAt: t,
          }),
        );
      const all = [...devices.values()].filter(
        (d) => d.familyId === familyId && d.serial === serial,
      );
      // A sighting that knows only the family takes the one instance of that serial, if only one.
      const found =
        all.find((d) => d.modelId === modelId) ??
        (modelId === familyId
          ? all.length === 1
            ? all[0]
            : undefined
          : all.find((d) => d.modelId === d.familyId));
      if (found) {
        found.lastSeenAt = t;
        if (found.modelId === found.familyId && modelId !== familyId) found.modelId = modelId;
        return clone(orderedDevice(found));
      }
      const d: DeviceInstance = {
        schemaVersion: 1,
        id: uuid(),
        familyId,
        modelId,
        name,
        serial,
        identity: 'verified',
        createdAt: t,
        lastSeenAt: t,
      };
      devices.set(d.id, d);
      return clone(orderedDevice(d));
    },

    device_bind(a) {
      const familyId = requiredText('familyId', a.required('familyId', str));
      const modelId = requiredText('modelId', a.required('modelId', str));
      const name = requiredText('name', a.required('name', str));
      const t = now();
      const d: DeviceInstance = {
        schemaVersion: 1,
        id: uuid(),
        familyId,
        modelId,
        name,
        identity: 'user-bound',
        createdAt: t,
        lastSeenAt: t,
      };
      devices.set(d.id, d);
      return clone(orderedDevice(d));
    },

    device_rename(a) {
      const id = a.required('id', str);
      const requested = a.required('name', str);
      const d = devices.get(id);
      if (!d) throw fail('not-found', `device ${id}`);
      d.name = requiredText('name', requested);
      return clone(orderedDevice(d));
    },

    gc() {
      const keep = referenced();
      let objectsRemoved = 0;
      let bytesFreed = 0;
      for (const [h, o] of objects)
        if (!keep.has(h)) {
          objects.delete(h);
          objectsRemoved++;
          bytesFreed += o.length;
        }
      const cutoff = Math.max(0, now() - STAGING_AGE_LIMIT_MS);
      let stagingRemoved = 0;
      for (const map of [uploads, parts] as Map<string, { touched: number }>[])
        for (const [id, u] of map)
          if (u.touched < cutoff) {
            map.delete(id);
            stagingRemoved++;
          }
      return { objectsRemoved, bytesFreed, stagingRemoved };
    },
  };

  const invoke: BridgeInvoke = async (command, payload) => {
    const name = command.startsWith(PREFIX) ? command.slice(PREFIX.length) : undefined;
    const handler = name !== undefined ? commands[name] : undefined;
    // Like the dispatcher: an unknown command is an error answer naming the command's own part.
    if (!handler) throw `Command ${name ?? command} not found`;
    try {
      return await handler(new Args(name!, payload), payload);
    } catch (e) {
      if (e instanceof ArgError) throw e.text;
      if (e instanceof LibFailure) throw e.toJSON();
      throw e;
    }
  };

  return { invoke, files };
}
