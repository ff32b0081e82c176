// Where each sound of a batch of writes landed, from a fresh listing of "sounds". A device may
// put a sound in another slot than the one asked for, and listed names are short, so a sound is
// only placed where the listing leaves one answer; anything else is reported, never guessed.
import type { FileEntry } from './fileProtocol';
import { slotFromFileName } from './metadata';

export interface WrittenSound {
  id: string;
  /** Where the sound should be. */
  slot: number;
  /** The slot first asked for, when different. */
  requested?: number;
  name: string;
  size?: number;
}

export interface LocatedSounds {
  confirmed: WrittenSound[];
  moved: Map<string, number>;
  needsProof: { record: WrittenSound; slot: number }[];
  missing: { record: WrittenSound; reason: 'absent' | 'ambiguous'; matches: number }[];
}

interface ListedSlot {
  slot: number;
  size: number;
  name: string | undefined;
}

/** "012 kick.pcm" lists the name "kick"; "012.pcm" lists none. */
function listedName(fileName: string): string | undefined {
  const m = /^\d{1,3}\s+(.+?)\.[^.\s]+$/.exec(fileName);
  return m ? m[1].toLowerCase() : undefined;
}

function nameMatches(listed: string | undefined, name: string): boolean {
  if (listed === undefined) return false;
  const wanted = name.toLowerCase();
  return listed === wanted || (listed.length >= 4 && wanted.startsWith(listed));
}

const sizeAgrees = (record: WrittenSound, entry: ListedSlot) =>
  record.size === undefined || record.size === entry.size;

/** The slot takes this record: its listed name is absent or matches, and the sizes agree. */
const qualifies = (record: WrittenSound, entry: ListedSlot) =>
  (entry.name === undefined || nameMatches(entry.name, record.name)) && sizeAgrees(record, entry);

export function locateWrittenSounds(
  records: readonly WrittenSound[],
  listing: readonly FileEntry[],
  ignoredSlots: Iterable<number> = [],
): LocatedSounds {
  const ignored = new Set(ignoredSlots);
  const slots = new Map<number, ListedSlot>();
  for (const entry of listing) {
    if (entry.isDirectory) continue;
    const slot = slotFromFileName(entry.name, { loose: true });
    if (slot === null || ignored.has(slot)) continue;
    slots.set(slot, { slot, size: entry.size, name: listedName(entry.name) });
  }

  const out: LocatedSounds = { confirmed: [], moved: new Map(), needsProof: [], missing: [] };
  const claimed = new Set<number>();
  const remaining: WrittenSound[] = [];
  const claimable = (slot: number | undefined, record: WrittenSound) => {
    if (slot === undefined || claimed.has(slot)) return undefined;
    const entry = slots.get(slot);
    return entry && qualifies(record, entry) ? entry : undefined;
  };
  const proofNeeded = (record: WrittenSound, entry: ListedSlot) =>
    record.size !== undefined &&
    records.some(
      (other) =>
        other !== record && other.size === entry.size && nameMatches(entry.name, other.name),
    );

  for (const record of records) {
    let entry = claimable(record.slot, record);
    if (entry) out.confirmed.push(record);
    else if ((entry = claimable(record.requested, record))) out.moved.set(record.id, entry.slot);
    if (!entry) {
      remaining.push(record);
      continue;
    }
    claimed.add(entry.slot);
    if (proofNeeded(record, entry)) out.needsProof.push({ record, slot: entry.slot });
  }

  const candidatesOf = (record: WrittenSound) =>
    [...slots.values()].filter(
      (e) => !claimed.has(e.slot) && nameMatches(e.name, record.name) && sizeAgrees(record, e),
    );
  for (const record of remaining) {
    const candidates = candidatesOf(record);
    if (candidates.length === 0) {
      out.missing.push({ record, reason: 'absent', matches: 0 });
      continue;
    }
    const competing =
      candidates.length === 1 &&
      remaining.some(
        (other) =>
          other !== record &&
          nameMatches(candidates[0].name, other.name) &&
          sizeAgrees(other, candidates[0]),
      );
    if (candidates.length > 1 || competing) {
      out.missing.push({ record, reason: 'ambiguous', matches: candidates.length });
      continue;
    }
    claimed.add(candidates[0].slot);
    out.moved.set(record.id, candidates[0].slot);
  }
  return out;
}
