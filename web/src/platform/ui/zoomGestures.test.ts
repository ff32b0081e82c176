// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { doubleTapZoom, DoubleTapDetector, thumbDrag, thumbGrab, zoomThumb } from './waveformModel';

type Step = ['down' | 'move' | 'up', number, number, number?];

describe('double tap on the waveform', () => {
  it.each<[string, Step[], boolean[]]>([
    [
      'two quick taps',
      [
        ['down', 0, 0],
        ['up', 0, 0, 0],
        ['down', 5, 5],
        ['up', 5, 5, 350],
      ],
      [false, true],
    ],
    [
      'too slow',
      [
        ['down', 0, 0],
        ['up', 0, 0, 0],
        ['down', 0, 0],
        ['up', 0, 0, 351],
      ],
      [false, false],
    ],
    [
      'too far apart',
      [
        ['down', 0, 0],
        ['up', 0, 0, 0],
        ['down', 25, 0],
        ['up', 25, 0, 100],
      ],
      [false, false],
    ],
    [
      'the first press dragged',
      [
        ['down', 0, 0],
        ['move', 30, 0],
        ['up', 0, 0, 0],
        ['down', 0, 0],
        ['up', 0, 0, 100],
      ],
      [false, false],
    ],
    [
      'the second press dragged',
      [
        ['down', 0, 0],
        ['up', 0, 0, 0],
        ['down', 0, 0],
        ['move', 0, 25],
        ['up', 0, 0, 100],
      ],
      [false, false],
    ],
    [
      'a third tap starts afresh',
      [
        ['down', 0, 0],
        ['up', 0, 0, 0],
        ['down', 0, 0],
        ['up', 0, 0, 100],
        ['down', 0, 0],
        ['up', 0, 0, 200],
      ],
      [false, true, false],
    ],
  ])('%s', (_, steps, expected) => {
    const d = new DoubleTapDetector();
    const ups: boolean[] = [];
    for (const [kind, x, y, t] of steps) {
      if (kind === 'down') d.down(x, y);
      else if (kind === 'move') d.move(x, y);
      else ups.push(d.up(t ?? 0, x, y));
    }
    expect(ups).toEqual(expected);
  });

  it.each([
    [{ level: 1, start: 0 }, 0.5, { level: 4, start: 0.375 }],
    [{ level: 1, start: 0 }, 0.05, { level: 4, start: 0 }],
    [{ level: 1, start: 0 }, 1, { level: 4, start: 0.75 }],
    [{ level: 8, start: 0.3 }, 0.5, { level: 1, start: 0 }],
  ])('from %j at %s gives %j', (z, f, expected) => {
    expect(doubleTapZoom(z, f)).toEqual(expected);
  });
});

describe('the scroll bar under a zoomed view', () => {
  it('shows the visible part as its thumb', () => {
    expect(zoomThumb({ level: 4, start: 0.5 })).toEqual({ left: 50, width: 25 });
  });

  it('drags the thumb by its grabbed point, or centres it on a press beside it', () => {
    const z = { level: 4, start: 0.5 };
    const onThumb = thumbGrab(z, 0.55);
    expect(onThumb).toBeCloseTo(0.05, 9);
    expect(thumbDrag(z, 0.35, onThumb).start).toBeCloseTo(0.3, 9);
    const beside = thumbGrab(z, 0.2);
    expect(thumbDrag(z, 0.2, beside).start).toBeCloseTo(0.075, 9);
    expect(thumbDrag(z, 0.99, beside)).toEqual({ level: 4, start: 0.75 });
    expect(thumbDrag(z, 0, beside)).toEqual({ level: 4, start: 0 });
  });
});
