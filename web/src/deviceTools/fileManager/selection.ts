// Which slots are selected: clicks with and without modifiers, select mode, Select All on
// Device, and the selection each device had, kept while the interface runs.
import { binarySizeText, type SlotEntry } from './entry';

export interface Selection {
  selected: ReadonlySet<number>;
  /** Where the last plain or toggling click landed: the start of a Shift+click range. */
  anchor: number | null;
  selectMode: boolean;
}

export const NO_SELECTION: Selection = { selected: new Set(), anchor: null, selectMode: false };

export interface ClickKeys {
  shift?: boolean;
  /** Command or Control held. */
  toggle?: boolean;
}

const holdsSample = (slots: ReadonlyMap<number, SlotEntry>, slot: number) => {
  const e = slots.get(slot);
  return !!e && !e.queued;
};

/**
 * The selection after a click on `slot`. Shift selects the samples of the view between the
 * anchor and the slot; Command/Control (or any click in select mode) toggles one; a plain click
 * selects that slot alone. Only samples are ticked by a range or a toggle.
 */
export function clickSelection(
  current: Selection,
  slot: number,
  keys: ClickKeys,
  viewSlots: readonly number[],
  slots: ReadonlyMap<number, SlotEntry>,
): Selection {
  if (keys.shift && current.anchor !== null) {
    const a = viewSlots.indexOf(current.anchor);
    const b = viewSlots.indexOf(slot);
    if (a >= 0 && b >= 0) {
      const [from, to] = a <= b ? [a, b] : [b, a];
      const range = viewSlots.slice(from, to + 1).filter((s) => holdsSample(slots, s));
      return { ...current, selected: new Set(range) };
    }
  }
  if (keys.toggle || current.selectMode) {
    if (!holdsSample(slots, slot)) return current;
    const next = new Set(current.selected);
    if (next.has(slot)) next.delete(slot);
    else next.add(slot);
    return { ...current, selected: next, anchor: slot };
  }
  return { ...current, selected: new Set([slot]), anchor: slot };
}

/** Every sample on the device. */
export const allSamples = (slots: ReadonlyMap<number, SlotEntry>): Set<number> =>
  new Set([...slots.keys()].filter((s) => holdsSample(slots, s)).sort((a, b) => a - b));

/** The selection cut to slots that still hold samples (a plain-clicked empty slot stays alone). */
export function prunedSelection(
  selected: ReadonlySet<number>,
  slots: ReadonlyMap<number, SlotEntry>,
): ReadonlySet<number> {
  if (selected.size <= 1) return selected;
  const kept = [...selected].filter((s) => holdsSample(slots, s));
  return kept.length === selected.size ? selected : new Set(kept);
}

/** The bar's "<n> selected, <size>" over the samples among the selection. */
export function selectionSummary(
  selected: ReadonlySet<number>,
  slots: ReadonlyMap<number, SlotEntry>,
): string {
  let count = 0;
  let bytes = 0;
  for (const s of selected) {
    const e = slots.get(s);
    if (!e || e.queued) continue;
    count++;
    bytes += e.size;
  }
  return `${count} selected, ${binarySizeText(bytes)}`;
}

export const SELECT_MODE_HINT = 'Tick samples to move, delete or download them together.';

/** Each device's selection while the interface runs, by serial (or the demo device's). */
const remembered = new Map<string, Selection>();

export function rememberSelection(serial: string | null, selection: Selection): void {
  if (serial) remembered.set(serial, selection);
}

export function recallSelection(serial: string | null): Selection {
  return (serial && remembered.get(serial)) || NO_SELECTION;
}

export function forgetSelectionsForTests(): void {
  remembered.clear();
}

type Picked = Pick<Selection, 'selected' | 'anchor'>;

/**
 * The tour's demonstration of the selection actions: it selects the first two samples shown,
 * and its end puts back what the user had. Other actions, and a second start, change nothing.
 */
export function selectionDemo(
  action: string,
  now: Picked,
  shown: readonly number[],
  saved: Picked | null,
): { set: Picked; saved: Picked | null } | null {
  if (action === 'file-manager.demo-selection' && !saved && shown.length > 0) {
    const demo = shown.slice(0, 2);
    return { set: { selected: new Set(demo), anchor: demo[0] }, saved: now };
  }
  if (action === 'file-manager.end-demo-selection' && saved) return { set: saved, saved: null };
  return null;
}
