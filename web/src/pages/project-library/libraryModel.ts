// The Project Library page's list: search, filters, the sort kept between runs, pages of ten,
// selection with shift ranges, and the words of its rows and empty states.
import { recordBpm, type ProjectMetadata } from '../../projects/store/types';
import { plural } from '../../platform/plural';

export const SORT_KEY = 'ks_library_sort';
export const PAGE_SIZE = 10;

export type SortField = 'name' | 'bpm' | 'createdAt' | 'modifiedAt';
export interface LibrarySort {
  field: SortField;
  direction: 'asc' | 'desc';
}
export const DEFAULT_SORT: LibrarySort = { field: 'modifiedAt', direction: 'desc' };

export const SORT_CHOICES: { label: string; sort: LibrarySort }[] = [
  { label: 'Newest', sort: { field: 'modifiedAt', direction: 'desc' } },
  { label: 'Oldest', sort: { field: 'modifiedAt', direction: 'asc' } },
  { label: 'Newest Added', sort: { field: 'createdAt', direction: 'desc' } },
  { label: 'Oldest Added', sort: { field: 'createdAt', direction: 'asc' } },
  { label: 'Name A-Z', sort: { field: 'name', direction: 'asc' } },
  { label: 'Name Z-A', sort: { field: 'name', direction: 'desc' } },
  { label: 'BPM Low-High', sort: { field: 'bpm', direction: 'asc' } },
  { label: 'BPM High-Low', sort: { field: 'bpm', direction: 'desc' } },
];

const FIELDS: readonly string[] = ['name', 'bpm', 'createdAt', 'modifiedAt'];

/** The stored sort; anything unreadable or incomplete falls back to newest first. */
export function readSort(storage: Pick<Storage, 'getItem'> | null): LibrarySort {
  try {
    const raw = storage?.getItem(SORT_KEY);
    if (!raw) return DEFAULT_SORT;
    const v = JSON.parse(raw) as unknown;
    if (typeof v !== 'object' || v === null) return DEFAULT_SORT;
    const { field, direction } = v as Record<string, unknown>;
    if (typeof field !== 'string' || !FIELDS.includes(field)) return DEFAULT_SORT;
    if (direction !== 'asc' && direction !== 'desc') return DEFAULT_SORT;
    return { field: field as SortField, direction };
  } catch {
    return DEFAULT_SORT;
  }
}

export function writeSort(storage: Pick<Storage, 'setItem'> | null, sort: LibrarySort): void {
  try {
    storage?.setItem(SORT_KEY, JSON.stringify(sort));
  } catch {
    // a full or refused storage keeps the sort for this session only
  }
}

/** A column heading sorts by its field ascending, or flips the direction when it already does. */
export function headingSort(current: LibrarySort, field: SortField): LibrarySort {
  if (current.field === field)
    return { field, direction: current.direction === 'asc' ? 'desc' : 'asc' };
  return { field, direction: 'asc' };
}

export function sortLabel(sort: LibrarySort): string | null {
  return (
    SORT_CHOICES.find((c) => c.sort.field === sort.field && c.sort.direction === sort.direction)
      ?.label ?? null
  );
}

export interface LibraryFilter {
  tags: string[];
  bpmRange?: { min: number; max: number };
  activeGroups: string[];
}
export const NO_FILTER: LibraryFilter = { tags: [], activeGroups: [] };

export const filterIsOn = (f: LibraryFilter): boolean =>
  f.tags.length > 0 || f.bpmRange !== undefined || f.activeGroups.length > 0;

const bpmOf = recordBpm;

function matchesSearch(p: ProjectMetadata, needle: string): boolean {
  return (
    p.name.toLowerCase().includes(needle) ||
    p.tags.some((t) => t.toLowerCase().includes(needle)) ||
    (p.sourceSlot ?? '').toLowerCase().includes(needle)
  );
}

function matchesFilter(p: ProjectMetadata, f: LibraryFilter): boolean {
  if (!f.tags.every((t) => p.tags.includes(t))) return false;
  if (f.bpmRange) {
    const bpm = bpmOf(p);
    if (bpm < f.bpmRange.min || bpm > f.bpmRange.max) return false;
  }
  if (
    f.activeGroups.length > 0 &&
    !f.activeGroups.some((g) => p.groups.some((s) => s.group === g && s.assignedPads > 0))
  )
    return false;
  return true;
}

const collator = new Intl.Collator(undefined, { sensitivity: 'base', numeric: true });

export function visibleProjects(
  all: readonly ProjectMetadata[],
  search: string,
  filter: LibraryFilter,
  sort: LibrarySort,
): ProjectMetadata[] {
  const needle = search.trim().toLowerCase();
  const out = all.filter((p) => (!needle || matchesSearch(p, needle)) && matchesFilter(p, filter));
  const by: Record<SortField, (a: ProjectMetadata, b: ProjectMetadata) => number> = {
    name: (a, b) => collator.compare(a.name, b.name),
    bpm: (a, b) => bpmOf(a) - bpmOf(b),
    createdAt: (a, b) => a.createdAt - b.createdAt,
    modifiedAt: (a, b) => a.modifiedAt - b.modifiedAt,
  };
  const cmp = by[sort.field];
  return out.sort((a, b) => (sort.direction === 'asc' ? cmp(a, b) : cmp(b, a)));
}

export const pageCount = (n: number): number => Math.max(1, Math.ceil(n / PAGE_SIZE));

export function pageOf<T>(list: readonly T[], page: number): T[] {
  const last = pageCount(list.length) - 1;
  const p = Math.min(Math.max(0, page), last);
  return list.slice(p * PAGE_SIZE, (p + 1) * PAGE_SIZE);
}

export interface EmptyState {
  title: 'No Matches';
  text: string;
  clear: 'Clear Search' | 'Clear Filters' | 'Clear Search and Filters';
}

/** What an empty list says, when search or filters left nothing. */
export function emptyState(search: string, filterOn: boolean): EmptyState | null {
  const text = search.trim();
  if (!text && !filterOn) return null;
  if (!text)
    return {
      title: 'No Matches',
      text: 'Nothing in the Library matches these filters.',
      clear: 'Clear Filters',
    };
  const shown = text.length > 60 ? `${text.slice(0, 60)}…` : text;
  return {
    title: 'No Matches',
    text: `Nothing matches “${shown}” in the Library${filterOn ? ' with these filters' : ''}.`,
    clear: filterOn ? 'Clear Search and Filters' : 'Clear Search',
  };
}

// ---- selection ----

export interface Selection {
  ids: string[];
  anchor: string | null;
}
export const NO_SELECTION: Selection = { ids: [], anchor: null };

/**
 * A click on a row's box: toggles it, or with shift sets the rows from the last toggled one to
 * this one to the state of this one's toggle. The order of `ids` is the order of choosing.
 */
export function toggleSelection(
  sel: Selection,
  id: string,
  shift: boolean,
  ordered: readonly string[],
): Selection {
  const on = !sel.ids.includes(id);
  const from = sel.anchor === null ? -1 : ordered.indexOf(sel.anchor);
  const to = ordered.indexOf(id);
  const range =
    shift && from >= 0 && to >= 0
      ? ordered.slice(Math.min(from, to), Math.max(from, to) + 1)
      : [id];
  const ordering = from > to ? [...range].reverse() : range;
  const ids = on
    ? [...sel.ids, ...ordering.filter((x) => !sel.ids.includes(x))]
    : sel.ids.filter((x) => !range.includes(x));
  return { ids, anchor: id };
}

// ---- rows ----

export function relativeTime(at: number, now: number): string {
  const minutes = Math.floor(Math.max(0, now - at) / 60_000);
  if (minutes < 1) return 'Just now';
  if (minutes < 60) return `${minutes}m ago`;
  const hours = Math.floor(minutes / 60);
  if (hours < 24) return `${hours}h ago`;
  return `${Math.floor(hours / 24)}d ago`;
}

export { plural };

export interface RowView {
  id: string;
  name: string;
  bpm: number;
  pads: string;
  modified: string;
  missing: string | null;
  tags: string[];
}

export function rowView(p: ProjectMetadata, now: number): RowView {
  const pads = p.groups.reduce((n, g) => n + g.assignedPads, 0);
  const missing = p.missingSounds?.sounds.length ?? 0;
  return {
    id: p.id,
    name: p.name,
    bpm: bpmOf(p),
    pads: `${pads} pads`,
    modified: relativeTime(p.modifiedAt, now),
    missing: missing > 0 ? `${plural(missing, 'sound')} missing` : null,
    tags: p.tags,
  };
}

export { offersRetry } from '../../projects/transfer/missingNotices';

// ---- notices ----

export function movedToBinText(names: readonly string[]): string {
  const what = names.length === 1 ? names[0] : `${names.length} projects`;
  return `Moved ${what} to the Recycle Bin.`;
}

export const undoHint = (mac: boolean): string =>
  mac ? 'Press Command Z to undo.' : 'Press Control Z to undo.';

export function tagsUpdatedText(kind: 'one' | 'add' | 'remove', nameOrCount: string | number) {
  if (kind === 'one') return `Updated the tags on ${nameOrCount}.`;
  return kind === 'add'
    ? `Added tags to ${nameOrCount} projects.`
    : `Removed tags from ${nameOrCount} projects.`;
}

/** Adds tags to, or removes them from, a project's tags; trimmed, no blanks, no repeats. */
export function changedTags(
  tags: readonly string[],
  add: readonly string[],
  remove: readonly string[],
) {
  const gone = new Set(remove.map((t) => t.trim()));
  const out: string[] = [];
  for (const t of [...tags, ...add].map((x) => x.trim()))
    if (t && !gone.has(t) && !out.includes(t)) out.push(t);
  return out;
}

export function pulledText(slot: number, name: string): string {
  const plain = `Project ${slot}`;
  return name === plain
    ? `${plain} is in the Library.`
    : `${plain} is in the Library as “${name}”.`;
}
