// @vitest-environment node
import { describe, expect, it } from 'vitest';
import {
  budgetOptions,
  groupedSections,
  makeTripleClick,
  nextLayout,
  outputChoices,
  readAddress,
  schemeControlLayout,
} from './settingsModel';

describe('settings address', () => {
  it.each([
    ['?page=ABOUT', 'about', null],
    ['?page=help', 'help', null],
    ['?page=nothing', null, null],
    ['', null, null],
    ['?tab=help', 'help', '?page=help'],
    ['?tab=preferences&page=about', null, ''],
    ['?tab=nope&x=1', null, '?x=1'],
  ])('%s', (search, id, replace) => {
    const r = readAddress(search);
    expect(r.section?.id ?? null).toBe(id);
    expect(r.replaceWith).toBe(replace);
  });

  it('groups sections with the ungrouped first', () => {
    expect(groupedSections().map((g) => [g.group, g.sections.map((s) => s.id)])).toEqual([
      [null, ['preferences']],
      ['Help & About', ['help', 'about']],
    ]);
  });
});

it('keeps its layout until the width passes the limit by 8 px', () => {
  // 38 rem = 608 px at scale 1.
  expect(nextLayout(null, 600, 1, false)).toBe('stacked');
  expect(nextLayout('stacked', 615, 1, false)).toBe('stacked');
  expect(nextLayout('stacked', 617, 1, false)).toBe('split');
  expect(nextLayout('split', 601, 1, false)).toBe('split');
  expect(nextLayout('split', 599, 1, false)).toBe('stacked');
  expect(nextLayout('split', 900, 1, true)).toBe('stacked');
  expect(nextLayout(null, 700, 1.25, false)).toBe('stacked');
});

it('opens on the third click only when each came within 500 ms', () => {
  let t = 0;
  let opened = 0;
  const click = makeTripleClick(
    () => opened++,
    () => t,
  );
  click();
  t = 400;
  click();
  expect(opened).toBe(0);
  t = 1000;
  click(); // 600 ms after the second: starts again
  t = 1400;
  click();
  t = 1800;
  click();
  expect(opened).toBe(1);
});

it('lists recent-split budgets between the limits, with the default and current one', () => {
  const GB = 1_073_741_824;
  const opts = budgetOptions({
    count: 0,
    usedBytes: 0,
    budgetBytes: 3 * GB,
    defaultBudgetBytes: 2 * GB,
    minBudgetBytes: 268_435_456,
    maxBudgetBytes: 20 * GB,
  });
  expect(opts.map((o) => o.label)).toEqual([
    '256 MB',
    '512 MB',
    '1 GB',
    '2 GB (default)',
    '3 GB',
    '4 GB',
    '10 GB',
    '20 GB',
  ]);
});

describe('the Light or Dark control', () => {
  // Each option gets (width - 8) / 3 - 1 px; w is the widest label plus 22 px.
  it.each([
    [260, 40, 'inline'],
    [257, 40, 'inline'],
    [256, 40, 'stacked'],
    [200, 40, 'stacked'],
    [196, 40, 'select'],
    [113, 5, 'stacked'],
    [112, 5, 'select'],
  ] as const)('%i px with a %i px label: %s', (width, label, layout) => {
    expect(schemeControlLayout(width, label)).toBe(layout);
  });
});

describe('audio outputs offered', () => {
  const out = (deviceId: string) => ({ kind: 'audiooutput', deviceId });
  it.each([
    ['an output listed before access is granted has no id', [out('')], 'linux', []],
    ['an id listed twice', [out('a'), out('b'), out('a')], 'linux', ['a', 'b']],
    ['inputs', [{ kind: 'audioinput', deviceId: 'mic' }, out('a')], 'linux', ['a']],
    [
      'the pseudo-devices on Windows',
      [out('default'), out('communications'), out('x')],
      'windows',
      ['x'],
    ],
    ['"default" elsewhere', [out('default'), out('x')], 'linux', ['default', 'x']],
  ])('%s', (_, devices, platform, ids) => {
    expect(outputChoices(devices, platform).map((d) => d.deviceId)).toEqual(ids);
  });
});
