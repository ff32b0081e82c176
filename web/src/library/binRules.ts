// The bin's rules as the pages need them: expiry, days left, which entries an unsettled op holds,
// the bin's order, an entry's members and a listing filter.
import { BIN_RETENTION_MS, DAY_MS } from './constants';
import { foldName, trimName } from './names';
import type { Member, Op, RecycleEntry } from './types';

export function isSettled(op: Pick<Op, 'state'>): boolean {
  return op.state === 'committed' || op.state === 'interrupted';
}

export function needsAttention(op: Pick<Op, 'state'>): boolean {
  return op.state === 'interrupted' || op.state === 'recovery-required';
}

/** When the entry leaves the bin: the import's expiry, else 30 days after its deletion. */
export function entryExpiry(entry: Pick<RecycleEntry, 'deletedAt' | 'importExpiresAt'>): number {
  if (entry.importExpiresAt !== undefined) return entry.importExpiresAt;
  return entry.deletedAt + BIN_RETENTION_MS;
}

/** Whole days left, rounded up, never below 0; nothing for a pinned entry. */
export function daysLeft(
  entry: Pick<RecycleEntry, 'deletedAt' | 'importExpiresAt' | 'pinned'>,
  now: number,
): number | undefined {
  if (entry.pinned) return undefined;
  return Math.max(0, Math.ceil((entryExpiry(entry) - now) / DAY_MS));
}

/** The entries that unsettled ops name; they stay in the bin until the op settles. */
export function heldEntryIds(ops: readonly Op[]): Set<string> {
  const held = new Set<string>();
  for (const op of ops) {
    if (isSettled(op)) continue;
    if (op.entryId !== undefined) held.add(op.entryId);
    if (op.recoveryEntryId !== undefined) held.add(op.recoveryEntryId);
  }
  return held;
}

/** Byte order of the UTF-8 forms; a prefix comes first. */
export function compareBytes(a: string, b: string): number {
  if (a === b) return 0;
  const x = new TextEncoder().encode(a);
  const y = new TextEncoder().encode(b);
  const n = Math.min(x.length, y.length);
  for (let i = 0; i < n; i++) if (x[i] !== y[i]) return x[i] - y[i];
  return x.length - y.length;
}

/** Newest deletion first; entries deleted at the same moment by id. */
export function sortBinEntries<T extends Pick<RecycleEntry, 'deletedAt' | 'id'>>(
  entries: readonly T[],
): T[] {
  return [...entries].sort((a, b) => b.deletedAt - a.deletedAt || compareBytes(a.id, b.id));
}

export function entryMembers(entry: RecycleEntry): Member[] {
  switch (entry.type) {
    case 'library':
      return entry.asset.members;
    case 'device-capture':
      return entry.capture.members;
    case 'app-item':
      return entry.item.members;
  }
}

export function entryBytes(entry: RecycleEntry): number {
  return entryMembers(entry).reduce((sum, m) => sum + m.bytes, 0);
}

export interface BinFilter {
  kind?: string;
  type?: RecycleEntry['type'];
  deviceInstanceId?: string;
  search?: string;
}

function entryDevice(entry: RecycleEntry): string | undefined {
  if (entry.type === 'device-capture') return entry.capture.deviceInstanceId;
  if (entry.type === 'library') return entry.asset.provenance.deviceInstanceId;
  return undefined;
}

export function matchesBinFilter(entry: RecycleEntry, filter: BinFilter): boolean {
  if (filter.kind !== undefined && entry.kind !== filter.kind) return false;
  if (filter.type !== undefined && entry.type !== filter.type) return false;
  if (filter.deviceInstanceId !== undefined && entryDevice(entry) !== filter.deviceInstanceId)
    return false;
  if (filter.search !== undefined) {
    if (!foldName(entry.name).includes(foldName(trimName(filter.search)))) return false;
  }
  return true;
}
