// The table's view of the slots: search, filters, the three-way sort and runs of empty slots
// folded into one row. Pure functions of the slot map, rebuilt on every change.
import type { Bank } from './banks';
import {
  FIRST_SLOT,
  LAST_SLOT,
  TYPE_ORDER,
  bitDepthOf,
  channelsOf,
  durationOf,
  rateOf,
  sampleType,
  type SampleType,
  type SlotEntry,
} from './entry';

export type FilterColumn =
  'type' | 'channels' | 'bitDepth' | 'sampleRate' | 'duration' | 'size' | 'usedIn';
export type FilterOperator = 'is' | 'is not' | '>' | '<' | 'between';

export interface Filter {
  column: FilterColumn;
  operator: FilterOperator;
  value: string | number | [number, number];
}

export interface FilterChoice {
  label: string;
  value: string | number;
}

export interface FilterColumnSpec {
  label: string;
  operators: FilterOperator[];
  values?: FilterChoice[];
  unit?: string;
}

export const FILTER_COLUMNS: Record<FilterColumn, FilterColumnSpec> = {
  type: {
    label: 'Type',
    operators: ['is', 'is not'],
    values: ['Multi', 'One Shot', 'Loop', 'Key', 'Legato'].map((v) => ({ label: v, value: v })),
  },
  channels: {
    label: 'Channels',
    operators: ['is'],
    values: [
      { label: 'Mono', value: 1 },
      { label: 'Stereo', value: 2 },
    ],
  },
  bitDepth: {
    label: 'Bit Depth',
    operators: ['is'],
    values: [16, 24, 32].map((v) => ({ label: `${v}-bit`, value: v })),
  },
  sampleRate: {
    label: 'Sample Rate',
    operators: ['is'],
    // The samplers' own rates are offered too: samples on the device are mostly at them.
    values: [
      { label: '22 kHz', value: 22_050 },
      { label: '26.25 kHz', value: 26_250 },
      { label: '32 kHz', value: 32_000 },
      { label: '44.1 kHz', value: 44_100 },
      { label: '46.875 kHz', value: 46_875 },
      { label: '48 kHz', value: 48_000 },
    ],
  },
  duration: { label: 'Duration', operators: ['>', '<', 'between'], unit: 's' },
  size: { label: 'Size', operators: ['>', '<', 'between'], unit: 'KB' },
  usedIn: { label: 'Used In', operators: ['>', '<', 'is'], unit: 'projects' },
};

function valueFor(e: SlotEntry, column: FilterColumn): number | string | undefined {
  switch (column) {
    case 'type':
      return sampleType(e);
    case 'channels':
      return channelsOf(e);
    case 'bitDepth':
      return bitDepthOf(e);
    case 'sampleRate':
      return rateOf(e);
    case 'duration':
      return durationOf(e);
    case 'size':
      return e.size / 1024;
    case 'usedIn':
      return e.usedInProjects?.length ?? 0;
  }
}

/** A sample without the value a filter tests fails it, except for "type is not". */
export function passesFilter(e: SlotEntry, f: Filter): boolean {
  const v = valueFor(e, f.column);
  if (f.column === 'type' && f.operator === 'is not') return v !== f.value;
  if (v === undefined) return false;
  switch (f.operator) {
    case 'is':
      return v === f.value;
    case 'is not':
      return v !== f.value;
    case '>':
      return typeof v === 'number' && v > Number(f.value);
    case '<':
      return typeof v === 'number' && v < Number(f.value);
    case 'between': {
      if (typeof v !== 'number' || !Array.isArray(f.value)) return false;
      const [a, b] = f.value;
      return v >= Math.min(a, b) && v <= Math.max(a, b);
    }
  }
}

export function filterChip(f: Filter): string {
  const spec = FILTER_COLUMNS[f.column];
  const unit = spec.unit ? ` ${spec.unit}` : '';
  const choice = spec.values?.find((c) => c.value === f.value)?.label;
  if (f.operator === 'between' && Array.isArray(f.value))
    return `${spec.label} ${f.value[0]}–${f.value[1]}${unit}`;
  return `${spec.label} ${f.operator} ${choice ?? String(f.value)}${choice ? '' : unit}`;
}

export function matchesSearch(e: SlotEntry | undefined, slot: number, search: string): boolean {
  const q = search.trim().toLowerCase();
  if (q === '') return true;
  if (String(slot).includes(q)) return true;
  const name = e?.sampleName ?? '';
  return !!e && !e.queued && name.toLowerCase().includes(q);
}

// ---- sorting --------------------------------------------------------------------------------------

export type SortColumn =
  | 'slot'
  | 'name'
  | 'type'
  | 'channels'
  | 'bitDepth'
  | 'sampleRate'
  | 'duration'
  | 'size'
  | 'usedIn';
export type SortDirection = 'asc' | 'desc';
export interface Sort {
  column: SortColumn;
  direction: SortDirection;
}

/** Ascending, descending, then no sort. */
export function nextSort(current: Sort | null, column: SortColumn): Sort | null {
  if (!current || current.column !== column) return { column, direction: 'asc' };
  return current.direction === 'asc' ? { column, direction: 'desc' } : null;
}

function sortKey(e: SlotEntry, column: SortColumn): number | string | undefined {
  switch (column) {
    case 'slot':
      return e.slot;
    case 'name':
      return e.sampleName ? e.sampleName.toLowerCase() : undefined;
    case 'type': {
      const t = sampleType(e);
      return t ? TYPE_ORDER[t as SampleType] : undefined;
    }
    case 'usedIn':
      return e.usedInProjects?.length ?? 0;
    default:
      return valueFor(e, column);
  }
}

// ---- rows -----------------------------------------------------------------------------------------

export type ViewRow =
  | { kind: 'slot'; slot: number; entry?: SlotEntry }
  | { kind: 'empty-run'; first: number; last: number };

export interface ViewInput {
  slots: ReadonlyMap<number, SlotEntry>;
  bank: Bank;
  search: string;
  filters: readonly Filter[];
  showOnlyUsed: boolean;
  sort: Sort | null;
  /** Runs expanded by "Show Slots", by their first slot. */
  expanded: ReadonlySet<number>;
  /** Slots being uploaded or just added by a send run: never folded away. */
  pinned: ReadonlySet<number>;
}

export interface View {
  rows: ViewRow[];
  /** Slots of the view in order (what Up, Down and Select All walk). */
  slots: number[];
  /** A search, filter or "Show Only Used" view across every bank. */
  acrossBanks: boolean;
}

const RUN_MIN = 3;

function compareEntries(a: SlotEntry | undefined, b: SlotEntry | undefined, s: Sort): number {
  // Empty slots (and values that are missing) always go last, whichever the direction.
  const ka = a && !a.queued ? sortKey(a, s.column) : undefined;
  const kb = b && !b.queued ? sortKey(b, s.column) : undefined;
  if (ka === undefined || kb === undefined) {
    if (ka === kb) return 0;
    return ka === undefined ? 1 : -1;
  }
  const order = ka < kb ? -1 : ka > kb ? 1 : 0;
  return s.direction === 'asc' ? order : -order;
}

export function buildView(input: ViewInput): View {
  const acrossBanks = input.search.trim() !== '' || input.filters.length > 0 || input.showOnlyUsed;
  const first = acrossBanks ? FIRST_SLOT : input.bank.first;
  const last = acrossBanks ? LAST_SLOT : input.bank.last;
  let slots: number[] = [];
  for (let slot = first; slot <= last; slot++) {
    const e = input.slots.get(slot);
    if (acrossBanks) {
      if (!matchesSearch(e, slot, input.search)) continue;
      if (input.filters.length > 0 || input.showOnlyUsed) {
        if (!e || e.queued) continue;
        if (!input.filters.every((f) => passesFilter(e, f))) continue;
        if (input.showOnlyUsed && !(e.usedInProjects?.length ?? 0)) continue;
      }
    }
    slots.push(slot);
  }
  const sort = input.sort;
  if (sort) {
    slots = slots
      .map((slot, i) => ({ slot, i }))
      .sort(
        (a, b) =>
          compareEntries(input.slots.get(a.slot), input.slots.get(b.slot), sort) || a.i - b.i,
      )
      .map((x) => x.slot);
  }
  return { rows: foldEmptyRuns(slots, input), slots, acrossBanks };
}

function foldEmptyRuns(slots: readonly number[], input: ViewInput): ViewRow[] {
  const rows: ViewRow[] = [];
  const isEmpty = (slot: number) => !input.slots.get(slot) && !input.pinned.has(slot);
  let i = 0;
  while (i < slots.length) {
    const slot = slots[i];
    if (!isEmpty(slot)) {
      rows.push({ kind: 'slot', slot, entry: input.slots.get(slot) });
      i++;
      continue;
    }
    let j = i;
    while (j + 1 < slots.length && slots[j + 1] === slots[j] + 1 && isEmpty(slots[j + 1])) j++;
    if (j - i + 1 >= RUN_MIN && !input.expanded.has(slot)) {
      rows.push({ kind: 'empty-run', first: slot, last: slots[j] });
    } else {
      for (let k = i; k <= j; k++) rows.push({ kind: 'slot', slot: slots[k] });
    }
    i = j + 1;
  }
  return rows;
}

/** "<n> samples, <size> in this bank" or the search line. */
export function viewSummary(view: View, countInView: number): string | undefined {
  if (!view.acrossBanks) return undefined;
  if (countInView === 0)
    return 'No samples match your search or filters. Clear the search and filters to see all slots.';
  return `Showing ${countInView} ${countInView === 1 ? 'result' : 'results'} across all slots`;
}

/** The next (or previous) match of the search after `from`, across every bank, wrapping. */
export function nextMatch(
  slots: ReadonlyMap<number, SlotEntry>,
  search: string,
  from: number | null,
  backwards = false,
): number | undefined {
  if (search.trim() === '') return undefined;
  const matches: number[] = [];
  for (let slot = FIRST_SLOT; slot <= LAST_SLOT; slot++) {
    const e = slots.get(slot);
    if (e && !e.queued && matchesSearch(e, slot, search)) matches.push(slot);
  }
  if (matches.length === 0) return undefined;
  if (from === null) return backwards ? matches[matches.length - 1] : matches[0];
  if (backwards) return [...matches].reverse().find((s) => s < from) ?? matches[matches.length - 1];
  return matches.find((s) => s > from) ?? matches[0];
}

/** The previous or next sample of the view from `from` (empty slots are passed over). */
export function adjacentSample(
  view: View,
  slots: ReadonlyMap<number, SlotEntry>,
  from: number | null,
  step: 1 | -1,
): number | undefined {
  const samples = view.slots.filter((s) => {
    const e = slots.get(s);
    return !!e && !e.queued;
  });
  if (samples.length === 0) return undefined;
  const at = from === null ? -1 : samples.indexOf(from);
  if (at < 0) return step === 1 ? samples[0] : samples[samples.length - 1];
  return samples[at + step];
}

/** The first sample of a bank (with "Show Only Used", its first used one). */
export function firstSampleOf(
  bank: Bank,
  slots: ReadonlyMap<number, SlotEntry>,
  onlyUsed: boolean,
): number | undefined {
  for (let slot = bank.first; slot <= bank.last; slot++) {
    const e = slots.get(slot);
    if (!e || e.queued) continue;
    if (onlyUsed && !(e.usedInProjects?.length ?? 0)) continue;
    return slot;
  }
  return undefined;
}
