// Duplicate samples: groups of slots whose cached audio is byte for byte the same, which of them
// to tick, and the checked delete. A delete never takes the last copy of a group, and a slot goes
// only once another copy with the same crc is confirmed on the device and its own copy is in the
// Recycle Bin.
import { crc32, sha256Hex } from '../../platform/hash';
import type { SoundMetadata } from '../../sampler/metadata';
import type { DeleteAnswer, DeleteItem, DeleteOutcome } from '../erase/deleteRun';
import { formatSlotList } from '../slotList';
import type { SlotEntry } from './entry';

export interface DuplicateGroup {
  /** SHA-256 of the audio, hex. */
  digest: string;
  /** Ascending. */
  slots: number[];
}

export const DUPLICATES_TIP =
  'Scan your device to find duplicate samples. Only cached samples are checked. Make sure metadata loading has completed first.';
export const USAGE_UNKNOWN =
  "I can't tell yet which samples your projects use, so pick the copies to delete by hand.";

export const crcOf = (m: SoundMetadata | null | undefined): number | undefined => {
  const c = m?.crc;
  return typeof c === 'number' && Number.isInteger(c) ? c >>> 0 : undefined;
};

/** The cached audio of a slot when it matches the listed size (null: not cached). */
export type CachedAudio = (slot: number, size: number) => Promise<Uint8Array | null>;

/**
 * Groups of identical samples among the cached ones. Only samples that share their size with
 * another are read and hashed, and only when the cached bytes still match the listed size and crc.
 */
export async function findDuplicateGroups(
  slots: ReadonlyMap<number, SlotEntry>,
  cached: CachedAudio,
  hash: (bytes: Uint8Array) => Promise<string> = sha256Hex,
): Promise<DuplicateGroup[]> {
  const bySize = new Map<number, { slot: number; crc: number }[]>();
  for (const [slot, e] of [...slots].sort((a, b) => a[0] - b[0])) {
    const crc = crcOf(e.metadata);
    if (e.queued || e.size <= 0 || crc === undefined) continue;
    bySize.set(e.size, [...(bySize.get(e.size) ?? []), { slot, crc }]);
  }
  const byDigest = new Map<string, number[]>();
  for (const [size, list] of bySize) {
    if (list.length < 2) continue;
    for (const { slot, crc } of list) {
      const data = await cached(slot, size);
      if (!data || data.length !== size || crc32(data) !== crc) continue;
      const digest = await hash(data);
      byDigest.set(digest, [...(byDigest.get(digest) ?? []), slot]);
    }
  }
  return [...byDigest]
    .filter(([, s]) => s.length > 1)
    .map(([digest, s]) => ({ digest, slots: [...s].sort((a, b) => a - b) }))
    .sort((a, b) => a.slots[0] - b.slots[0]);
}

export function duplicatesFoundText(groups: readonly DuplicateGroup[]): string {
  if (groups.length === 0) return 'No duplicates in the samples checked';
  const k = groups.reduce((n, g) => n + g.slots.length - 1, 0);
  return `Found ${groups.length} samples with ${k} ${k === 1 ? 'duplicate' : 'duplicates'}.`;
}

/**
 * "Select Duplicates": in each group the copies no project uses, leaving the first when none is
 * used; one copy of every group always stays unticked.
 */
export function selectDuplicates(
  groups: readonly DuplicateGroup[],
  usage: ReadonlyMap<number, readonly number[]>,
): Set<number> {
  const ticked = new Set<number>();
  for (const g of groups) {
    const used = g.slots.filter((s) => (usage.get(s)?.length ?? 0) > 0);
    const unused = g.slots.filter((s) => !used.includes(s));
    for (const s of used.length > 0 ? unused : unused.slice(1)) ticked.add(s);
  }
  return ticked;
}

/** Ticking `slot` would leave its group with no unticked copy. */
export function wouldTickLast(
  groups: readonly DuplicateGroup[],
  ticked: ReadonlySet<number>,
  slot: number,
): boolean {
  const g = groups.find((x) => x.slots.includes(slot));
  return !!g && g.slots.every((s) => s === slot || ticked.has(s));
}

export interface DuplicateDeletePlan {
  /** The ticked slots to delete, in slot order. */
  remove: number[];
  /** Kept so one copy stays: each fully ticked group's lowest slot, and ticked slots in no group. */
  keptOneStays: number[];
  /** For each slot to delete, the slots that may hold its other copy. */
  copiesOf: Map<number, number[]>;
}

export function planDuplicateDelete(
  groups: readonly DuplicateGroup[],
  ticked: ReadonlySet<number>,
): DuplicateDeletePlan {
  const remove: number[] = [];
  const keptOneStays: number[] = [];
  const copiesOf = new Map<number, number[]>();
  for (const slot of [...ticked].sort((a, b) => a - b)) {
    const g = groups.find((x) => x.slots.includes(slot));
    if (!g) {
      keptOneStays.push(slot);
      continue;
    }
    const all = g.slots.every((s) => ticked.has(s));
    if (all && slot === g.slots[0]) {
      keptOneStays.push(slot);
      continue;
    }
    remove.push(slot);
    copiesOf.set(
      slot,
      g.slots.filter((s) => s !== slot && (!ticked.has(s) || (all && s === g.slots[0]))),
    );
  }
  return { remove, keptOneStays: keptOneStays.sort((a, b) => a - b), copiesOf };
}

export interface DuplicateDeleteDeps {
  /** The slot as listed now. */
  entry(slot: number): SlotEntry | undefined;
  getFileMetadata(nodeId: number): Promise<SoundMetadata | null>;
  /** Keeps the sample in the Recycle Bin; false when no copy could be saved. */
  keep(entry: SlotEntry): Promise<boolean>;
  deleteFile(nodeId: number): Promise<void>;
  /** The slot left the device. */
  removed?(slot: number): void;
}

/**
 * The delete of one ticked slot: its other copy confirmed by crc on the device first, then its
 * Recycle Bin copy, then the delete. Slots kept for want of a confirmed copy land in `unconfirmed`
 * (answered "refused" to the run, which only counts).
 */
export function duplicateDeleter(
  plan: DuplicateDeletePlan,
  deps: DuplicateDeleteDeps,
  unconfirmed: number[],
) {
  return async (
    item: DeleteItem,
    setPhase: (p: 'copying' | 'deleting') => void,
  ): Promise<DeleteAnswer> => {
    const own = await deps.getFileMetadata(item.nodeId).catch(() => null);
    const crc = crcOf(own);
    let confirmed = false;
    for (const other of plan.copiesOf.get(item.slot) ?? []) {
      const e = deps.entry(other);
      if (crc === undefined || !e || e.queued) continue;
      const m = await deps.getFileMetadata(e.nodeId).catch(() => null);
      if (crcOf(m) === crc) {
        confirmed = true;
        break;
      }
    }
    if (!confirmed) {
      unconfirmed.push(item.slot);
      return 'refused';
    }
    setPhase('copying');
    const entry = deps.entry(item.slot);
    if (!entry || !(await deps.keep(entry).catch(() => false))) return 'no-copy';
    setPhase('deleting');
    try {
      await deps.deleteFile(item.nodeId);
    } catch {
      return 'refused';
    }
    deps.removed?.(item.slot);
    return 'deleted';
  };
}

const were = (slots: readonly number[]) => (slots.length === 1 ? 'was' : 'were');
const slotsText = (slots: readonly number[]) => formatSlotList(slots, { noun: 'capital' });

export interface DuplicateDeleteSummary {
  title: string;
  lines: string[];
}

export function duplicateDeleteSummary(
  outcome: DeleteOutcome,
  keptOneStays: readonly number[],
  unconfirmed: readonly number[],
): DuplicateDeleteSummary {
  const refused = outcome.refused.filter((s) => !unconfirmed.includes(s));
  if (outcome.outcome === 'failed') {
    const error = outcome.error?.trim() ?? '';
    const said =
      error === ''
        ? 'The delete stopped with an error.'
        : /[.!?]$/.test(error)
          ? error
          : `${error}.`;
    return {
      title: "Delete Didn't Finish",
      lines: [
        `${said} Any copies already deleted are in the Recycle Bin. Rescan to see what's left on the device.`,
      ],
    };
  }
  const lines: string[] = [];
  const d = outcome.deleted.length;
  lines.push(
    d > 0
      ? `Deleted ${d} ${d === 1 ? 'sample' : 'samples'}. They're in the Recycle Bin if you need them back.`
      : 'No samples were deleted.',
  );
  if (unconfirmed.length > 0)
    lines.push(
      `${slotsText(unconfirmed)} ${were(unconfirmed)} kept because I couldn't confirm another copy is still on the device.`,
    );
  if (keptOneStays.length > 0)
    lines.push(
      `${slotsText(keptOneStays)} ${were(keptOneStays)} kept so one copy stays on the device.`,
    );
  if (outcome.noCopy.length === 1)
    lines.push(`Slot ${outcome.noCopy[0]} wasn't deleted because I couldn't save a recovery copy.`);
  else if (outcome.noCopy.length > 1)
    lines.push(
      `${slotsText(outcome.noCopy)} weren't deleted because I couldn't save recovery copies.`,
    );
  if (refused.length === 1)
    lines.push(
      `Slot ${refused[0]} wasn't deleted because the device refused. Its copy is in the Recycle Bin.`,
    );
  else if (refused.length > 1)
    lines.push(
      `${slotsText(refused)} weren't deleted because the device refused. Their copies are in the Recycle Bin.`,
    );
  const failed = outcome.noCopy.length + refused.length + unconfirmed.length;
  const title =
    d > 0
      ? failed + keptOneStays.length > 0
        ? 'Some Samples Not Deleted'
        : 'Samples Deleted'
      : failed > 0
        ? 'Samples Not Deleted'
        : 'No Samples Deleted';
  return { title, lines };
}

export const deleteDuplicatesLabel = (n: number) =>
  `Delete ${n} ${n === 1 ? 'Duplicate' : 'Duplicates'}`;
