// Multi-step flows the pages run through the library client: finishing restores that committed
// but never left the bin, importing an older bin in batches, app items in and out of the bin, and
// reconciling an interface store with its bin entries after a crash.
import { errorMessage } from '../platform/errors';
import { BIN_RETENTION_MS, DAY_MS, LEGACY_MIN_REMAINING_MS, UNASSIGNED_DEVICE } from './constants';
import type { LibraryClient } from './client';
import { isLibraryError } from './errors';
import type {
  AppItemEntry,
  AppItemRequest,
  DeletedEntry,
  LegacyEntry,
  LegacyResult,
  MemberInput,
  Op,
} from './types';

/** Takes the entries of committed device restores out of the bin; the ids it finished. */
export async function finishCommittedCaptureRestores(
  client: Pick<LibraryClient, 'recycleList' | 'journalList' | 'recycleFinishCaptureRestore'>,
): Promise<string[]> {
  const [entries, ops] = await Promise.all([client.recycleList(), client.journalList(false)]);
  const inBin = new Set(entries.map((e) => e.id));
  const finished: string[] = [];
  for (const op of ops) {
    if (op.kind !== 'device-restore' || op.state !== 'committed') continue;
    if (op.entryId === undefined || !inBin.has(op.entryId)) continue;
    try {
      await client.recycleFinishCaptureRestore(op.entryId, op.id);
      inBin.delete(op.entryId);
      finished.push(op.entryId);
    } catch (e) {
      // The library said no for this one (held, used again since): the entry stays.
      if (!isLibraryError(e)) throw e;
    }
  }
  return finished;
}

/** One row of an older bin: its entry, or the mark that it had already expired. */
export interface LegacyItem {
  entry: LegacyEntry | 'expired';
  /** Deletes the row from the older store. */
  remove: () => Promise<void> | void;
}

export interface LegacyImportSummary {
  imported: number;
  alreadyImported: number;
  expired: number;
  failed: LegacyResult[];
}

export const LEGACY_BATCH_SIZE = 20;

export async function importLegacyEntries(
  client: Pick<LibraryClient, 'recycleImportLegacy'>,
  items: readonly LegacyItem[],
  batchSize = LEGACY_BATCH_SIZE,
): Promise<LegacyImportSummary> {
  const summary: LegacyImportSummary = { imported: 0, alreadyImported: 0, expired: 0, failed: [] };
  const pending: { entry: LegacyEntry; remove: LegacyItem['remove'] }[] = [];
  for (const item of items) {
    if (item.entry === 'expired') {
      await item.remove();
      summary.expired++;
    } else pending.push({ entry: item.entry, remove: item.remove });
  }
  for (let i = 0; i < pending.length; i += batchSize) {
    const batch = pending.slice(i, i + batchSize);
    const results = await client.recycleImportLegacy(batch.map((b) => b.entry));
    for (let k = 0; k < batch.length; k++) {
      const key = batch[k].entry.legacyKey;
      const result = results[k];
      // A row is removed only on the library's word for that very row.
      if (!result || result.legacyKey !== key)
        throw new Error(`legacy import results are out of order at ${key}`);
      // Only the library's "imported" or "already-imported" lets the old row go; any other
      // answer keeps it for the next attempt.
      if (result.outcome !== 'imported' && result.outcome !== 'already-imported') {
        summary.failed.push(result);
        continue;
      }
      await batch[k].remove();
      if (result.outcome === 'imported') summary.imported++;
      else summary.alreadyImported++;
    }
  }
  return summary;
}

/** A member input whose bytes went to the library's upload area. */
export type StagedMember = MemberInput & { source: { staged: string }; bytes: number };

export async function stageMember(
  client: Pick<LibraryClient, 'stageBytes'>,
  path: string,
  role: string,
  bytes: Uint8Array,
): Promise<StagedMember> {
  const staged = await client.stageBytes(bytes);
  return { path, role, source: { staged: staged.id }, bytes: staged.bytes };
}

function memberInput(m: StagedMember): MemberInput {
  return { path: m.path, role: m.role, source: m.source };
}

/** When an imported entry leaves the bin: never before 30 days after deletion or 7 days from now. */
export function legacyExpiry(deletedAt: number, retentionDays: unknown, now: number): number {
  const days =
    typeof retentionDays === 'number' && Number.isFinite(retentionDays) && retentionDays > 0
      ? retentionDays
      : 30;
  const base = Math.min(deletedAt, now);
  return Math.max(base + days * DAY_MS, base + BIN_RETENTION_MS, now + LEGACY_MIN_REMAINING_MS);
}

export interface LegacyCaptureRecord {
  /** The older store's name. */
  store: string;
  /** The record's id in that store. */
  id: string;
  kind: string;
  name: string;
  deletedAt: number;
  size: number;
  slot: number | string;
  metadata: unknown;
}

export function legacyCaptureEntry(
  record: LegacyCaptureRecord,
  member: StagedMember,
  options: { deviceInstanceId?: string; expiresAt?: number } = {},
): LegacyEntry {
  return {
    legacyKey: `${record.store}/${record.id}`,
    kind: record.kind,
    name: record.name,
    deletedAt: record.deletedAt,
    members: [memberInput(member)],
    metadata: record.metadata,
    completeness: member.bytes === record.size ? 'complete' : 'partial',
    type: 'device-capture',
    deviceInstanceId: options.deviceInstanceId ?? UNASSIGNED_DEVICE,
    restoreTarget: { slot: String(record.slot) },
    ...(Number.isFinite(options.expiresAt) ? { expiresAt: options.expiresAt } : {}),
  };
}

export interface LegacyAppItemRecord {
  store: string;
  id: string;
  kind: string;
  name: string;
  deletedAt: unknown;
}

export function legacyAppItemEntry(
  record: LegacyAppItemRecord,
  member: StagedMember,
  options: { metadata?: unknown; expiresAt?: number } = {},
): LegacyEntry | 'expired' {
  if (typeof record.deletedAt !== 'number' || !Number.isFinite(record.deletedAt)) return 'expired';
  return {
    legacyKey: `${record.store}/${record.id}`,
    kind: record.kind,
    name: record.name,
    deletedAt: record.deletedAt,
    members: [memberInput(member)],
    metadata: options.metadata ?? null,
    type: 'app-item',
    origin: { appStore: record.store, recordId: record.id },
    ...(Number.isFinite(options.expiresAt) ? { expiresAt: options.expiresAt } : {}),
  };
}

/** Puts an app item into the bin, then lets the app delete its own copy. */
export async function putAppItemThen(
  client: Pick<LibraryClient, 'recyclePutAppItem'>,
  request: AppItemRequest,
  after: (entry: DeletedEntry) => Promise<void> | void,
): Promise<DeletedEntry> {
  const entry = await client.recyclePutAppItem(request);
  // Until the put succeeded the app keeps its copy; a failure here leaves the entry in the bin.
  await after(entry);
  return entry;
}

/** Gives an app item back to its app under a journaled restore. */
export async function restoreAppItem(
  client: Pick<
    LibraryClient,
    'recycleBeginAppRestore' | 'recycleFinishAppRestore' | 'recycleCancelAppRestore'
  >,
  entry: AppItemEntry,
  restore: (entry: AppItemEntry, context: { opId: string }) => Promise<void> | void,
  undoToken?: string,
): Promise<void> {
  const op = await client.recycleBeginAppRestore(entry.id, undoToken);
  try {
    await restore(entry, { opId: op.id });
  } catch (e) {
    // The entry must not stay held by a restore that will never finish.
    await client.recycleCancelAppRestore(op.id, errorMessage(e)).catch(() => {});
    throw e;
  }
  await client.recycleFinishAppRestore(entry.id, op.id);
}

export interface ReconcileHooks {
  exists(recordId: string): Promise<boolean> | boolean;
  remove(recordId: string): Promise<void> | void;
  /** The id of the restore op that rebuilt the record, when one did. */
  restoredBy(recordId: string): Promise<string | undefined> | string | undefined;
}

export interface ReconcileResult {
  deleted: string[];
  finished: string[];
  skipped?: string;
}

function laterOp(a: Op, b: Op): Op {
  if (a.kind !== b.kind) return a.kind === 'app-restore' ? a : b;
  if (a.createdAt !== b.createdAt) return a.createdAt > b.createdAt ? a : b;
  return b.updatedAt > a.updatedAt ? b : a;
}

/** Settles an interface store's items after a crash between the library's step and the store's. */
export async function reconcileAppItems(
  client: Pick<
    LibraryClient,
    | 'journalList'
    | 'recycleList'
    | 'recycleBeginAppRestore'
    | 'recycleFinishAppRestore'
    | 'recycleCancelAppRestore'
  >,
  appStore: string,
  hooks: ReconcileHooks,
): Promise<ReconcileResult> {
  const result: ReconcileResult = { deleted: [], finished: [] };
  let ops: Op[];
  try {
    ops = await client.journalList(false);
  } catch (e) {
    if (isLibraryError(e, 'locked') || isLibraryError(e, 'library-locked'))
      return { ...result, skipped: e.message };
    throw e;
  }
  const latest = new Map<string, Op>();
  for (const op of ops) {
    if (op.kind !== 'bin-app-item' && op.kind !== 'app-restore') continue;
    if (op.entryId === undefined) continue;
    const known = latest.get(op.entryId);
    latest.set(op.entryId, known ? laterOp(known, op) : op);
  }
  for (const entry of await client.recycleList()) {
    if (entry.type !== 'app-item' || entry.item.origin.appStore !== appStore) continue;
    const op = latest.get(entry.id);
    const recordId = entry.item.origin.recordId;
    if (!op || !(await hooks.exists(recordId))) continue;
    if (op.kind === 'bin-app-item' && op.state === 'committed') {
      // The item reached the bin but the store never removed its own copy.
      await hooks.remove(recordId);
      result.deleted.push(entry.id);
    } else if (
      op.kind === 'app-restore' &&
      op.state === 'interrupted' &&
      op.error?.startsWith('stopped in ') &&
      (await hooks.restoredBy(recordId)) === op.id &&
      entry.useGeneration === op.entryGeneration
    ) {
      // The store had rebuilt the record; only the library's finish was missing.
      const again = await client.recycleBeginAppRestore(entry.id);
      if (again.entryGeneration !== (op.entryGeneration ?? 0) + 1) {
        await client.recycleCancelAppRestore(again.id, 'another restore began while reconciling');
        continue;
      }
      await client.recycleFinishAppRestore(entry.id, again.id);
      result.finished.push(entry.id);
    }
  }
  return result;
}
