import { plural } from '../platform/plural';
// The keyboard shortcut reference: the table, the platform's key texts and the search.

export interface ShortcutEntry {
  keys: string[];
  description: string;
  category: ShortcutCategory;
}

export const CATEGORIES = [
  'Global',
  'Multisample Editor',
  'Auto-Sampler',
  'File Manager',
  'Navigation',
] as const;
export type ShortcutCategory = (typeof CATEGORIES)[number];

const both = (k: string) => [`Cmd+${k}`, `Ctrl+${k}`];
const go = (digit: number, title: string): ShortcutEntry => ({
  keys: both(String(digit)),
  description: `Go to ${title}`,
  category: 'Navigation',
});

export const SHORTCUTS: readonly ShortcutEntry[] = [
  { keys: ['?', 'F1'], description: 'Open keyboard shortcuts reference', category: 'Global' },
  { keys: both(','), description: 'Open Settings', category: 'Global' },
  { keys: ['Esc'], description: 'Close modal or cancel action', category: 'Global' },
  { keys: both('Z'), description: 'Undo last action', category: 'Global' },
  {
    keys: ['Cmd+Shift+Z', 'Ctrl+Shift+Z', 'Cmd+Y', 'Ctrl+Y'],
    description: 'Redo last undone action',
    category: 'Global',
  },
  { keys: both('S'), description: 'Save multisample locally', category: 'Multisample Editor' },
  { keys: both('O'), description: 'Open file picker', category: 'Multisample Editor' },
  { keys: both('E'), description: 'Send multisample to device', category: 'Multisample Editor' },
  {
    keys: ['ArrowUp'],
    description: 'Select previous sample (sample table focused)',
    category: 'Multisample Editor',
  },
  {
    keys: ['ArrowDown'],
    description: 'Select next sample (sample table focused)',
    category: 'Multisample Editor',
  },
  { keys: both('E'), description: 'Export samples as ZIP', category: 'Auto-Sampler' },
  { keys: both('R'), description: 'Refresh file list', category: 'File Manager' },
  {
    keys: ['Delete', 'Backspace'],
    description: 'Delete selected files',
    category: 'File Manager',
  },
  { keys: both('A'), description: 'Select all files', category: 'File Manager' },
  { keys: both('F'), description: 'Focus search input', category: 'File Manager' },
  { keys: both('Z'), description: 'Undo last move/swap/rename', category: 'File Manager' },
  go(1, 'Device Info'),
  go(2, 'Sample Editor'),
  go(3, 'Batch Processor'),
  go(4, 'Auto-Sampler'),
  go(5, 'File Manager'),
  go(6, 'Project Viewer'),
  go(7, 'Project Library'),
  go(8, 'Backup & Restore'),
  go(9, 'Settings'),
];

/** macOS when the webview's platform name says so. */
export function isMacPlatform(platformName: string): boolean {
  return platformName.toUpperCase().includes('MAC');
}

/** The key texts shown on this platform, each split into its key caps. */
export function shownKeys(entry: ShortcutEntry, mac: boolean): string[][] {
  const hidden = mac ? 'Ctrl+' : 'Cmd+';
  const word = mac ? 'Cmd' : 'Ctrl';
  return entry.keys
    .filter((k) => !k.includes(hidden))
    .map((k) =>
      k
        .replace(/\b(Cmd|Ctrl)\b/g, word)
        // "Cmd+," splits into "Cmd" and ","; a lone "+" stays a key.
        .split(/\+(?=.)/),
    );
}

export interface CategoryGroup {
  category: ShortcutCategory;
  entries: ShortcutEntry[];
}

/** The matching entries by category, in display order; empty categories are left out. */
export function searchShortcuts(query: string): CategoryGroup[] {
  const q = query.trim().toLowerCase();
  const matches = (e: ShortcutEntry) =>
    q === '' ||
    e.description.toLowerCase().includes(q) ||
    e.keys.some((k) => k.toLowerCase().includes(q));
  return CATEGORIES.map((category) => ({
    category,
    entries: SHORTCUTS.filter((e) => e.category === category && matches(e)),
  })).filter((g) => g.entries.length > 0);
}

export function countLine(n: number): string {
  return `${plural(n, 'shortcut')} found`;
}

export function emptyLine(query: string): string {
  return `No shortcuts found matching "${query}"`;
}
