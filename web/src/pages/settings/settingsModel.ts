// The Settings page's sections and how its address names one.
export interface SettingsSection {
  id: 'preferences' | 'help' | 'about';
  title: string;
  group: string | null;
  line: string;
  aliases: string[];
}

export const SECTIONS: SettingsSection[] = [
  {
    id: 'preferences',
    title: 'Preferences',
    group: null,
    line: 'Display, audio and privacy',
    aliases: ['general', 'appearance'],
  },
  {
    id: 'help',
    title: 'Help & Support',
    group: 'Help & About',
    line: 'Guides, logs and contact',
    aliases: ['support', 'logs'],
  },
  {
    id: 'about',
    title: 'About',
    group: 'Help & About',
    line: 'Version, credits and legal',
    aliases: ['version', 'legal'],
  },
];

/** The section a `page` value names, matched without regard to case, or null for the root. */
export function sectionFor(value: string | null): SettingsSection | null {
  if (!value) return null;
  const v = value.toLowerCase();
  return SECTIONS.find((s) => s.id === v) ?? SECTIONS.find((s) => s.aliases.includes(v)) ?? null;
}

/**
 * Reads the address: `page`, or the older `tab` (rewritten to `page`). Returns the open section
 * and, when the address must change, the query to replace it with.
 */
export function readAddress(search: string): {
  section: SettingsSection | null;
  replaceWith: string | null;
} {
  const q = new URLSearchParams(search);
  const tab = q.get('tab');
  if (tab !== null) {
    q.delete('tab');
    const section = tab.toLowerCase() === 'preferences' ? null : sectionFor(tab);
    if (section) q.set('page', section.id);
    else q.delete('page');
    const s = q.toString();
    return { section, replaceWith: s ? `?${s}` : '' };
  }
  return { section: sectionFor(q.get('page')), replaceWith: null };
}

/** Sections in groups: ungrouped first, then each group in the order of its first section. */
export function groupedSections(): { group: string | null; sections: SettingsSection[] }[] {
  const out: { group: string | null; sections: SettingsSection[] }[] = [];
  const ungrouped = SECTIONS.filter((s) => s.group === null);
  if (ungrouped.length) out.push({ group: null, sections: ungrouped });
  for (const s of SECTIONS) {
    if (s.group === null) continue;
    const g = out.find((x) => x.group === s.group);
    if (g) g.sections.push(s);
    else out.push({ group: s.group, sections: [s] });
  }
  return out;
}

export const SPLIT_LIMIT_REM = 38;
export const LAYOUT_HYSTERESIS_PX = 8;

/** One level at a time, or split; once decided it changes only 8 px past the limit. */
export function nextLayout(
  previous: 'stacked' | 'split' | null,
  width: number,
  fontScale: number,
  compact: boolean,
): 'stacked' | 'split' {
  if (compact) return 'stacked';
  const limit = SPLIT_LIMIT_REM * 16 * fontScale;
  if (previous === 'split') return width < limit - LAYOUT_HYSTERESIS_PX ? 'stacked' : 'split';
  if (previous === 'stacked') return width > limit + LAYOUT_HYSTERESIS_PX ? 'split' : 'stacked';
  return width < limit ? 'stacked' : 'split';
}

/** Counts clicks each within 500 ms of the previous one. */
export function makeTripleClick(onTriple: () => void, now: () => number = Date.now) {
  let count = 0;
  let last = -Infinity;
  return () => {
    const t = now();
    count = t - last <= 500 ? count + 1 : 1;
    last = t;
    if (count >= 3) {
      count = 0;
      onTriple();
    }
  };
}

export interface RecentUsage {
  count: number;
  usedBytes: number;
  budgetBytes: number;
  defaultBudgetBytes: number;
  minBudgetBytes: number;
  maxBudgetBytes: number;
  overBudgetBytes?: number;
}

const MB = 1_048_576;
const GB = 1_073_741_824;

export function budgetLabel(bytes: number): string {
  return bytes >= GB
    ? `${Number((bytes / GB).toFixed(2))} GB`
    : `${Number((bytes / MB).toFixed(1))} MB`;
}

/** The budget choices for recent splits. */
export function budgetOptions(u: RecentUsage): { value: number; label: string }[] {
  const fixed = [256 * MB, 512 * MB, GB, 2 * GB, 4 * GB, 10 * GB, 20 * GB].filter(
    (b) => b >= u.minBudgetBytes && b <= u.maxBudgetBytes,
  );
  const all = [...new Set([...fixed, u.defaultBudgetBytes, u.budgetBytes])].sort((a, b) => a - b);
  return all.map((value) => ({
    value,
    label: budgetLabel(value) + (value === u.defaultBudgetBytes ? ' (default)' : ''),
  }));
}

/**
 * How the "Light or Dark" control fits its width: icon and label side by side, icon above label,
 * or a select when even that does not fit.
 */
export function schemeControlLayout(
  width: number,
  widestLabel: number,
): 'inline' | 'stacked' | 'select' {
  const option = (width - 8) / 3 - 1;
  const w = widestLabel + 22;
  if (w + 20 <= option) return 'inline';
  if (Math.max(w, 34) <= option) return 'stacked';
  return 'select';
}

/**
 * The audio outputs "Output Device" offers after "System Default": each chosen device once. An
 * output listed without an id (the webview's list before access to audio is granted) cannot be
 * chosen, and its empty id is the value "System Default" already has; the select refuses a
 * value given twice by failing the whole page. On Windows the pseudo-devices "default" and
 * "communications" stand for the system's choice and are left out too.
 */
export function outputChoices<T extends { kind: string; deviceId: string }>(
  devices: readonly T[],
  platform: string,
): T[] {
  const seen = new Set<string>(['']);
  return devices.filter((d) => {
    if (d.kind !== 'audiooutput' || seen.has(d.deviceId)) return false;
    if (platform === 'windows' && (d.deviceId === 'default' || d.deviceId === 'communications'))
      return false;
    seen.add(d.deviceId);
    return true;
  });
}
