// The Presets section's texts that depend on state: slot summaries, issue groups, the review's
// list of changes and the announcements after an edit.
import { SLOT_COUNT } from '../../ep2350/config';
import type { EditorIssue, IssueClass } from '../../ep2350/presetCheck';
import { isObject, parseObject, slotIndexes } from '../../ep2350/presetDoc';
import { effectLabel } from '../../ep2350/presetSliders';
import { FACTORY_NAMES } from '../../ep2350/presetStarters';

export const CLASS_LABELS: Record<IssueClass, string> = {
  harmful: 'Stops the mic',
  invalid: 'Cannot be written',
  unverified: 'Unverified on this firmware',
  'no-op': 'May do nothing',
  style: 'Note',
};

const rowCount = (n: number) => `${n} ${n === 1 ? 'row' : 'rows'}`;

/** "Slot 1: NAME, 2 rows" or "Factory (Echo)". */
export function slotSummary(presets: readonly unknown[], slot: number): string {
  const index = slotIndexes(presets)[slot];
  if (index < 0) return `Factory (${FACTORY_NAMES[slot]})`;
  const p = presets[index];
  const name = isObject(p) && typeof p.name === 'string' && p.name !== '' ? p.name : 'Unnamed';
  const rows = isObject(p) && Array.isArray(p.list) ? p.list.length : 0;
  return `${name}, ${rowCount(rows)}`;
}

/** How many blocking and unverified issues fall on each slot's preset. */
export function slotIssueCounts(
  presets: readonly unknown[],
  issues: readonly EditorIssue[],
): { invalid: number; harmful: number; unverified: number }[] {
  const indexes = slotIndexes(presets);
  return indexes.map((index) => {
    const mine = issues.filter((i) => index >= 0 && presetIndexOf(i.path) === index);
    const count = (c: IssueClass) => mine.filter((i) => i.class === c).length;
    return {
      invalid: count('invalid'),
      harmful: count('harmful'),
      unverified: count('unverified'),
    };
  });
}

export function presetIndexOf(path: string): number | undefined {
  const m = /^presets\[(\d+)\]/.exec(path);
  return m ? Number(m[1]) : undefined;
}

export function rowIndexOf(path: string): number | undefined {
  const m = /^presets\[\d+\]\.list\[(\d+)\]/.exec(path);
  return m ? Number(m[1]) : undefined;
}

/** The label of an issue's group: "Config", "Slot 2", "Preset 5" or "Slot 2, row 1: Delay". */
export function issueGroupLabel(presets: readonly unknown[], path: string): string {
  const index = presetIndexOf(path);
  if (index === undefined) return 'Config';
  const slot = slotIndexes(presets).indexOf(index);
  const base = slot >= 0 ? `Slot ${slot + 1}` : `Preset ${index + 1}`;
  const row = rowIndexOf(path);
  if (row === undefined || slot < 0) return base;
  const p = presets[index];
  const r = isObject(p) && Array.isArray(p.list) ? p.list[row] : undefined;
  const effect = isObject(r) && typeof r.effect === 'string' ? effectLabel(r.effect) : '?';
  return `${base}, row ${row + 1}: ${effect}`;
}

/** A conflicting slot's side in words: the preset's name, or that the slot is empty. */
export const conflictSideText = (p: unknown): string =>
  p === undefined ? 'an empty slot' : quoted(p);

const quoted = (p: unknown) =>
  isObject(p) && typeof p.name === 'string' && p.name !== '' ? `"${p.name}"` : 'an unnamed preset';
const effectsOf = (p: unknown) =>
  isObject(p) && Array.isArray(p.list)
    ? p.list.map((r) => (isObject(r) && typeof r.effect === 'string' ? r.effect : String(r)))
    : [];
const same = (a: unknown, b: unknown) => JSON.stringify(a) === JSON.stringify(b);

/** The review's list of changes between the mic's config text and the proposed one. */
export function reviewChanges(baselineText: string | undefined, proposedText: string): string[] {
  const before = parseObject(baselineText) ?? {};
  const after = parseObject(proposedText) ?? {};
  const list = (c: Record<string, unknown>) => (Array.isArray(c.presets) ? c.presets : []);
  const b = list(before);
  const a = list(after);
  const bi = slotIndexes(b);
  const ai = slotIndexes(a);
  const out: string[] = [];
  for (let pos = 0; pos < SLOT_COUNT; pos++) {
    const old = bi[pos] >= 0 ? b[bi[pos]] : undefined;
    const now = ai[pos] >= 0 ? a[ai[pos]] : undefined;
    const n = pos + 1;
    if (old === undefined && now === undefined) continue;
    if (old === undefined) out.push(`Slot ${n}: Adds ${quoted(now)}`);
    else if (now === undefined) out.push(`Slot ${n}: Removes ${quoted(old)}`);
    else if (!same(old, now)) {
      const parts: string[] = [];
      const oldName = isObject(old) ? old.name : undefined;
      const newName = isObject(now) ? now.name : undefined;
      if (!same(oldName, newName)) parts.push(`renamed from ${quoted(old)}`);
      const ne = effectsOf(now);
      if (!same(effectsOf(old), ne))
        parts.push(`effects now ${ne.length > 0 ? ne.join(', ') : 'none'}`);
      else if (isObject(old) && isObject(now) && !same(old.list, now.list))
        parts.push('settings changed');
      if (isObject(old) && isObject(now) && !same(old.trigger, now.trigger))
        parts.push('trigger changed');
      if (parts.length === 0) parts.push('other settings changed');
      out.push(`Slot ${n}: ${quoted(now)}: ${parts.join(', ')}`);
    }
  }
  const rest = (c: Record<string, unknown>) => {
    const copy = { ...c };
    delete copy.presets;
    return copy;
  };
  if (!same(rest(before), rest(after))) out.push('Other settings in config.json change');
  return out;
}

export function removedAnnouncement(kinds: readonly string[]): string {
  return kinds.length > 0
    ? `Row removed, with the ${kinds.join(' and ')} that pointed at it.`
    : 'Row removed.';
}
