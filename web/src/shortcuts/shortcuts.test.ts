// @vitest-environment node
import { describe, expect, it } from 'vitest';
import {
  SHORTCUTS,
  countLine,
  emptyLine,
  isMacPlatform,
  searchShortcuts,
  shownKeys,
} from './shortcuts';

const byDescription = (d: string) => SHORTCUTS.find((e) => e.description === d)!;

describe('shortcut search', () => {
  it('"zip" finds one entry, under Auto-Sampler', () => {
    const groups = searchShortcuts('zip');
    expect(groups.map((g) => [g.category, g.entries.map((e) => e.description)])).toEqual([
      ['Auto-Sampler', ['Export samples as ZIP']],
    ]);
  });

  it('a blank query shows every entry in the category order', () => {
    const groups = searchShortcuts('  ');
    expect(groups.map((g) => g.category)).toEqual([
      'Global',
      'Multisample Editor',
      'Auto-Sampler',
      'File Manager',
      'Navigation',
    ]);
    expect(groups.reduce((n, g) => n + g.entries.length, 0)).toBe(25);
  });

  it('matches key texts, also those the platform hides', () => {
    const hits = searchShortcuts('CTRL').flatMap((g) => g.entries);
    expect(hits).toContain(byDescription('Open Settings'));
    expect(hits).not.toContain(byDescription('Close modal or cancel action'));
    expect(searchShortcuts('f1').flatMap((g) => g.entries)).toEqual([
      byDescription('Open keyboard shortcuts reference'),
    ]);
  });

  it.each([
    [1, '1 shortcut found'],
    [3, '3 shortcuts found'],
  ])('%i → %s', (n, text) => expect(countLine(n)).toBe(text));

  it('quotes the query when nothing matches', () => {
    expect(searchShortcuts('nothing')).toEqual([]);
    expect(emptyLine('nothing')).toBe('No shortcuts found matching "nothing"');
  });
});

describe('key texts by platform', () => {
  it.each([
    [
      true,
      'Redo last undone action',
      [
        ['Cmd', 'Shift', 'Z'],
        ['Cmd', 'Y'],
      ],
    ],
    [
      false,
      'Redo last undone action',
      [
        ['Ctrl', 'Shift', 'Z'],
        ['Ctrl', 'Y'],
      ],
    ],
    [true, 'Open Settings', [['Cmd', ',']]],
    [false, 'Open keyboard shortcuts reference', [['?'], ['F1']]],
    [false, 'Delete selected files', [['Delete'], ['Backspace']]],
  ])('mac %s: %s shows %j', (mac, description, keys) => {
    expect(shownKeys(byDescription(description), mac)).toEqual(keys);
  });

  it.each([
    ['MacIntel', true],
    ['macOS', true],
    ['Linux x86_64', false],
    ['Win32', false],
  ])('%s is macOS: %s', (p, mac) => expect(isMacPlatform(p)).toBe(mac));
});
