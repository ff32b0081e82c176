// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { isShort, nextSizeClass, type SizeClass } from './sizeClass';

function walk(widths: number[]): SizeClass[] {
  let c: SizeClass | null = null;
  return widths.map((w) => (c = nextSizeClass(c, w)));
}

describe('size class hysteresis', () => {
  it.each([
    [
      'shrinking past the expanded limit',
      [841, 836, 832, 831],
      ['expanded', 'expanded', 'expanded', 'medium'],
    ],
    [
      'growing past the expanded limit',
      [700, 840, 847, 848],
      ['medium', 'medium', 'medium', 'expanded'],
    ],
    [
      'shrinking past the medium limit',
      [650, 595, 592, 591],
      ['medium', 'medium', 'medium', 'compact'],
    ],
    [
      'growing past the medium limit',
      [500, 600, 607, 608],
      ['compact', 'compact', 'compact', 'medium'],
    ],
    ['a jump over both limits', [1200, 300, 1200], ['expanded', 'compact', 'expanded']],
    ['first measure has no hysteresis', [840], ['expanded']],
  ])('%s', (_name, widths, classes) => {
    expect(walk(widths)).toEqual(classes);
  });

  it('is short only when wider than high and under 480 px high', () => {
    expect(isShort(900, 479)).toBe(true);
    expect(isShort(900, 480)).toBe(false);
    expect(isShort(400, 450)).toBe(false);
  });
});
