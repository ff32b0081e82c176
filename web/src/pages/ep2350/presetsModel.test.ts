// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { checkEditorConfig } from '../../ep2350/presetCheck';
import {
  issueGroupLabel,
  removedAnnouncement,
  reviewChanges,
  slotIssueCounts,
  slotSummary,
} from './presetsModel';

const config = (presets: unknown[], extra: Record<string, unknown> = {}) =>
  JSON.stringify({ ...extra, presets });
const A = { pos: 0, name: 'A', list: [{ effect: 'SAMPLE' }], trigger: { row: 0 } };

describe('the review of a preset change', () => {
  it.each([
    ['nothing', config([A]), config([A]), []],
    [
      'a new top-level key only',
      config([A]),
      config([A], { name: 'Pack' }),
      ['Other settings in config.json change'],
    ],
    [
      'an added preset',
      config([A]),
      config([A, { pos: 2, list: [] }]),
      ['Slot 3: Adds an unnamed preset'],
    ],
    ['a removed preset', config([A]), config([]), ['Slot 1: Removes "A"']],
    [
      'a renamed preset with a new chain and trigger',
      config([A]),
      config([
        { ...A, name: 'B', list: [{ effect: 'RING' }, { effect: 'SAMPLE' }], trigger: { row: 1 } },
      ]),
      ['Slot 1: "B": renamed from "A", effects now RING, SAMPLE, trigger changed'],
    ],
    [
      'changed settings',
      config([{ ...A, list: [{ effect: 'SAMPLE', level: 1 }] }]),
      config([{ ...A, list: [{ effect: 'SAMPLE', level: 0.5 }] }]),
      ['Slot 1: "A": settings changed'],
    ],
    [
      'another field',
      config([A]),
      config([{ ...A, comment: 'x' }]),
      ['Slot 1: "A": other settings changed'],
    ],
  ])('lists %s', (_, before, after, lines) => {
    expect(reviewChanges(before, after)).toEqual(lines);
  });
});

describe('slot summaries and issue groups', () => {
  const presets = [
    { pos: 1, name: 'ROBO', list: [{ effect: 'equaliser' }, { effect: 'SAMPLE' }] },
    { pos: 9, list: [] },
  ];

  it('summarises each slot and counts its issues', () => {
    expect([0, 1].map((n) => slotSummary(presets, n))).toEqual(['Factory (Echo)', 'ROBO, 2 rows']);
    const issues = checkEditorConfig(config(presets), false);
    expect(slotIssueCounts(presets, issues)[1]).toEqual({ invalid: 0, harmful: 0, unverified: 1 });
  });

  it.each([
    ['', 'Config'],
    ['presets[0]', 'Slot 2'],
    ['presets[0].list[0].effect', 'Slot 2, row 1: Equaliser'],
    ['presets[1].pos', 'Preset 2'],
  ])('labels the group of %j as %s', (path, label) => {
    expect(issueGroupLabel(presets, path)).toBe(label);
  });

  it('announces a removed row with the routings that went with it', () => {
    expect(removedAnnouncement([])).toBe('Row removed.');
    expect(removedAnnouncement(['handle', 'lfo'])).toBe(
      'Row removed, with the handle and lfo that pointed at it.',
    );
  });
});
