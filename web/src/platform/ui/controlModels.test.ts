// @vitest-environment node
import { describe, expect, it } from 'vitest';
import {
  dragValue,
  keyValue,
  panText,
  parseLevel,
  parsePan,
  parsePitch,
  pitchText,
  quantise,
  type KnobRange,
} from './knobModel';
import { sliderKey, sliderWheel, snapToMiddle } from './sliderModel';
import {
  clampMarker,
  columnPeaks,
  keyMove,
  markerAt,
  resolveOverlap,
  rulerLabel,
  wheelZoom,
  zoomIn,
  type MarkerId,
  type ViewGeometry,
} from './waveformModel';

const audio = (...channels: number[][]) => ({
  length: channels[0].length,
  numberOfChannels: channels.length,
  getChannelData: (c: number) => Float32Array.from(channels[c]),
});

describe('knob arithmetic', () => {
  const r: KnobRange = { min: 0, max: 10, step: 2 };
  it.each([
    [5, -1, 6],
    [5, 1, 4],
    [5.2, 0, 6],
    [-3, 1, 0],
    [11, -1, 10],
    [0.3, -1, 2],
  ] as const)('quantises %s heading %s to %s', (value, dir, expected) => {
    expect(quantise(value, r, dir)).toBe(expected);
  });

  it('keeps six decimals on fine steps', () => {
    expect(quantise(0.30000000000000004, { min: 0, max: 1, step: 0.1 })).toBe(0.3);
  });

  it('holds a bipolar knob at its centre within 2.5 % of the range either side', () => {
    const pan: KnobRange = { min: -100, max: 100, bipolar: true };
    // 200 px cover the range of 200, so a px is one unit.
    expect(dragValue(-10, 5, pan)).toBe(0);
    expect(dragValue(-10, 15, pan)).toBe(0);
    expect(dragValue(-10, 16, pan)).toBe(6);
    // Fine control passes through the centre.
    expect(dragValue(-1, 10, pan, { fine: true })).toBe(0);
    expect(dragValue(-1, 20, pan, { fine: true })).toBe(1);
  });

  it('takes the whole range over 200 px with the mouse and 250 px with touch', () => {
    const amp: KnobRange = { min: 0, max: 100 };
    expect(dragValue(0, 200, amp)).toBe(100);
    expect(dragValue(0, 200, amp, { touch: true })).toBe(80);
    expect(dragValue(50, -100, amp)).toBe(0);
  });

  it('steps with keys by one step or a tenth of the range', () => {
    const att: KnobRange = { min: 0, max: 255 };
    expect(keyValue(10, 'up', att)).toBe(11);
    expect(keyValue(10, 'bigUp', att)).toBe(35);
    expect(keyValue(10, 'bigDown', att)).toBe(0);
    expect(keyValue(10, 'max', att)).toBe(255);
  });

  it.each([
    [pitchText(3), '+3 st'],
    [pitchText(0), '0 st'],
    [pitchText(-2), '-2 st'],
    [panText(0), 'C'],
    [panText(-25), 'L25'],
    [panText(10), 'R10'],
  ])('shows %s', (shown, expected) => expect(shown).toBe(expected));

  it.each([
    [parsePan, 'R10', 10],
    [parsePan, 'l25', -25],
    [parsePan, 'C', 0],
    [parsePan, '-7', -7],
    [parsePan, 'left', null],
    [parsePitch, '+3 st', 3],
    [parsePitch, '', null],
    [parseLevel, '-6.5 dBFS', -6.5],
    [parseLevel, '+2 dB', 2],
  ] as const)('parses %#', (parse, text, expected) => expect(parse(text)).toBe(expected));
});

describe('waveform geometry', () => {
  const g: ViewGeometry = { width: 1000, duration: 1, zoom: 1, zoomStart: 0 };
  const times = { start: 0.2, end: 0.5, loopStart: 0.3, loopEnd: 0.4 };

  it('takes column peaks over all channels from a zero floor', () => {
    const p = columnPeaks(audio([0.5, 0.2, -0.1, 0.3], [0.1, -0.6, 0.2, 0.2]), 2);
    expect([...p.low].map((v) => +v.toFixed(3))).toEqual([-0.6, -0.1]);
    expect([...p.high].map((v) => +v.toFixed(3))).toEqual([0.5, 0.3]);
    const positive = columnPeaks(audio([0.5, 0.5]), 1);
    expect(positive.low[0]).toBe(0);
  });

  it('reads the nearest frame for columns narrower than a frame', () => {
    const p = columnPeaks(audio([0.1, -0.9]), 4);
    expect([...p.low].map((v) => +v.toFixed(3))).toEqual([0, 0, -0.9, -0.9]);
    expect(p.high[0]).toBeCloseTo(0.1);
    // Zoomed into the second half: every column shows the second frame.
    const zoomed = columnPeaks(audio([0.1, -0.9]), 2, 2, 0.5);
    expect([...zoomed.low].map((v) => +v.toFixed(3))).toEqual([-0.9, -0.9]);
  });

  it.each([
    ['start', 0.9, 0.499],
    ['end', 0.1, 0.201],
    ['end', 3, 1],
    ['loopStart', 0.45, 0.399],
    ['loopEnd', 0.2, 0.301],
  ] as const)('holds %s dragged to %s at %s', (m, to, expected) => {
    expect(clampMarker(m, to, times, 1)).toBeCloseTo(expected, 9);
  });

  it('reaches loop markers first, within 8 px for a mouse', () => {
    const all = new Set<MarkerId>(['start', 'end', 'loopStart', 'loopEnd']);
    expect(markerAt(305, times, g, 8, all)).toBe('loopStart');
    expect(markerAt(509, times, g, 8, all)).toBeNull();
    expect(markerAt(495, times, g, 8, new Set<MarkerId>(['start', 'end']))).toBe('end');
  });

  it.each([
    ['start', -5, true, 'start'],
    ['start', 5, true, 'end'],
    ['end', -4, true, 'start'],
    ['end', 2, true, null],
    ['loopEnd', -3, true, 'loopStart'],
    ['end', 1, false, 'end'],
  ] as const)(
    'overlapping %s moved %s px (partner editable: %s) goes to %s',
    (pressed, dx, partner, expected) => {
      expect(resolveOverlap(pressed, dx, partner)).toBe(expected);
    },
  );

  it('moves a handle by a pixel of time per key and to its bounds', () => {
    expect(keyMove('start', 'forward', times, g)).toBeCloseTo(0.201, 9);
    expect(keyMove('start', 'back10', times, { ...g, zoom: 2 })).toBeCloseTo(0.195, 9);
    expect(keyMove('start', 'end', times, g)).toBeCloseTo(0.499, 9);
    expect(keyMove('end', 'home', times, g)).toBeCloseTo(0.201, 9);
  });

  it('labels the ruler in milliseconds under a second', () => {
    expect(rulerLabel(0.25)).toBe('250ms');
    expect(rulerLabel(1.5)).toBe('1.50s');
  });

  it('zooms in up to 64 around the centre and back to the whole sample below 1', () => {
    let z = { level: 1, start: 0 };
    for (let i = 0; i < 7; i++) z = zoomIn(z);
    expect(z).toEqual({ level: 64, start: 0.5 - 0.5 / 64 });
    expect(wheelZoom({ level: 1.5, start: 0.2 }, 0, 300, false, 0.5)).toEqual({
      level: 1,
      start: 0,
    });
    const panned = wheelZoom({ level: 4, start: 0.5 }, 0, 10, true, 0);
    expect(panned.start).toBeCloseTo(0.5125, 9);
  });
});

describe('horizontal slider arithmetic', () => {
  it.each([
    [0.51, true, false, 0.5],
    [0.524, true, false, 0.5],
    [0.53, true, false, 0.53],
    [0.51, true, true, 0.51],
    [0.51, false, false, 0.51],
    [1.2, false, false, 1],
  ])('snaps %s (bipolar %s, shift %s) to %s', (v, bipolar, shift, expected) => {
    expect(snapToMiddle(v, bipolar, shift)).toBeCloseTo(expected, 9);
  });

  it.each([
    [0.5, 'ArrowRight', false, undefined, 0.51],
    [0.5, 'ArrowDown', true, undefined, 0.4],
    [0.5, 'PageUp', false, undefined, 0.6],
    [0.33, 'ArrowUp', false, 0.25, 0.5],
    [0.33, 'ArrowLeft', false, 0.25, 0.25],
    [0.95, 'PageUp', false, undefined, 1],
    [0.4, 'Home', false, undefined, 0],
    [0.4, 'Tab', false, undefined, null],
  ] as const)('from %s, %s (shift %s, step %s) goes to %s', (v, key, shift, step, expected) => {
    const got = sliderKey(v, key, shift, step);
    if (expected === null) expect(got).toBeNull();
    else expect(got).toBeCloseTo(expected, 9);
  });

  it('moves 0.05 a wheel notch, 0.01 with Shift', () => {
    expect(sliderWheel(0.5, -100, false)).toBeCloseTo(0.55, 9);
    expect(sliderWheel(0.5, 100, true)).toBeCloseTo(0.49, 9);
  });
});
