// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { SliderTouch } from './sliderModel';

type Move = [number, number];

describe('a touch on the horizontal slider', () => {
  it.each<[string, boolean, Move[], (number | null)[], string]>([
    ['a small wobble waits', false, [[5, 5]], [null], 'waiting'],
    [
      'a sideways move arms it',
      false,
      [
        [9, 2],
        [50, 2],
      ],
      [0.535, 0.74],
      'dragging',
    ],
    [
      'an upward move counts too once armed',
      false,
      [
        [20, 0],
        [20, -20],
      ],
      [0.6, 0.7],
      'dragging',
    ],
    [
      'a mostly vertical move is the scroll',
      false,
      [
        [3, 9],
        [60, 9],
      ],
      [null, null],
      'scrolling',
    ],
    [
      'a held touch ignores its first 10 px',
      true,
      [
        [6, 0],
        [30, 0],
      ],
      [0.5, 0.6],
      'dragging',
    ],
    ['and never passes the ends', false, [[400, 0]], [1], 'dragging'],
  ])('%s', (_, held, moves, values, phase) => {
    const t = new SliderTouch(0, 0, 0.5, 200);
    if (held) t.hold();
    const got = moves.map(([x, y]) => t.move(x, y));
    expect(got.map((v) => (v === null ? null : Math.round(v * 1e6) / 1e6))).toEqual(values);
    expect(t.phase).toBe(phase);
  });

  it('does not arm by holding once the scroll has it', () => {
    const t = new SliderTouch(0, 0, 0.5, 200);
    t.move(0, 20);
    t.hold();
    expect(t.phase).toBe('scrolling');
  });
});
