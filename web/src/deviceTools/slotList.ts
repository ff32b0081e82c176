// The one way slot lists are written in device tool messages: "slot 5", "slots 3, 7 and 9",
// runs of three or more as "10 to 14", and long lists cut to their first few with "and 4 more".

export interface SlotListOptions {
  /** The word before the list: "slot"/"slots" by default, "Slot"/"Slots" capitalised, or none. */
  noun?: 'lower' | 'capital' | 'none';
  /** Runs of three or more consecutive numbers read "a to b" (on by default). */
  runs?: boolean;
  /** At most this many parts are listed, then " and <k> more" counts the slots left out. */
  limit?: number;
  /** How one number reads ("P01" for projects); the number itself by default. */
  label?: (n: number) => string;
  /** With more parts than this the list is only counted: "12 slots". */
  countAbove?: number;
  /** Parts joined by ", " with a final " and " (the default), or by ", " only. */
  join?: 'and' | 'comma';
}

type Part = { first: number; last: number };

function partsOf(sorted: readonly number[], runs: boolean): Part[] {
  const parts: Part[] = [];
  let i = 0;
  while (i < sorted.length) {
    let j = i;
    while (j + 1 < sorted.length && sorted[j + 1] === sorted[j] + 1) j++;
    if (runs && j - i >= 2) {
      parts.push({ first: sorted[i], last: sorted[j] });
    } else {
      for (let k = i; k <= j; k++) parts.push({ first: sorted[k], last: sorted[k] });
    }
    i = j + 1;
  }
  return parts;
}

/** "a, b and c" */
export function joinAnd(words: readonly string[]): string {
  if (words.length < 2) return words.join('');
  return `${words.slice(0, -1).join(', ')} and ${words[words.length - 1]}`;
}

/** The numbers sorted and each once: the order and repeats of the caller never show. */
export function distinctSorted(slots: Iterable<number>): number[] {
  return [...new Set(slots)].sort((a, b) => a - b);
}

export function formatSlotList(slots: Iterable<number>, options: SlotListOptions = {}): string {
  const sorted = distinctSorted(slots);
  const label = options.label ?? ((n: number) => String(n));
  const parts = partsOf(sorted, options.runs ?? true);
  const noun = options.noun ?? 'lower';
  if (options.countAbove !== undefined && parts.length > options.countAbove) {
    const counted = `${sorted.length} slots`;
    return noun === 'capital' ? counted[0].toUpperCase() + counted.slice(1) : counted;
  }
  const limit = options.limit ?? Infinity;
  const shown = parts.slice(0, limit);
  const words = shown.map((p) =>
    p.first === p.last ? label(p.first) : `${label(p.first)} to ${label(p.last)}`,
  );
  const shownCount = shown.reduce((n, p) => n + p.last - p.first + 1, 0);
  const rest = sorted.length - shownCount;
  const joined = options.join === 'comma' ? words.join(', ') : joinAnd(words);
  const list = rest > 0 ? `${words.join(', ')} and ${rest} more` : joined;
  if (noun === 'none' || sorted.length === 0) return list;
  const word = sorted.length === 1 ? 'slot' : 'slots';
  return `${noun === 'capital' ? word[0].toUpperCase() + word.slice(1) : word} ${list}`;
}

/** Project ids as "P01, P03 to P05". */
export const projectList = (ids: Iterable<number>, options: SlotListOptions = {}): string =>
  formatSlotList(ids, {
    ...options,
    noun: 'none',
    join: 'comma',
    label: (n) => `P${String(n).padStart(2, '0')}`,
  });
