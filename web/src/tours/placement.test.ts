// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { keepClearTop, type Box } from './placement';

const pop: Box = { top: 500, left: 100, width: 320, height: 180 };
const bar = (top: number, left = 0, width = 1000, height = 60): Box => ({
  top,
  left,
  width,
  height,
});

describe('the popover keeps clear of marked elements', () => {
  it.each([
    ['nothing marked', [], 500],
    ['a bar it would cover moves it above with 8 px', [bar(600)], 600 - 8 - 180],
    ['a bar 8 px below its foot still counts', [bar(688)], 688 - 8 - 180],
    ['a bar further down leaves it', [bar(689)], 500],
    ['a bar beside it leaves it', [bar(600, 500, 200)], 500],
    ['a bar above it leaves it', [bar(400)], 500],
    ['two stacked bars: above both', [bar(600), bar(350, 0, 1000, 100)], 350 - 8 - 180],
  ])('%s', (_name, marked, top) => {
    expect(keepClearTop(pop, marked)).toBe(top);
  });
});
