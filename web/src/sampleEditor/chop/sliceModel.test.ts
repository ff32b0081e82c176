// @vitest-environment node
import { describe, expect, it } from 'vitest';
import {
  addMarker,
  bpmFromBars,
  changeSettings,
  deleteHandle,
  keyTarget,
  markersOf,
  minGap,
  moveMarker,
  moveTrim,
  newSliceEditor,
  offeredBars,
  resetToAutomatic,
  slicesOf,
  tapTempo,
  type SliceEditorState,
  type SliceSources,
} from './sliceModel';

const plain = (onsets: number[] = []): SliceSources => ({
  onsetsAt: () => onsets,
  snap: (f) => f,
});
const frames = (s: SliceEditorState, src: SliceSources) => markersOf(s, src).map((m) => m.frame);

describe('automatic markers', () => {
  it('keeps the minimum gap when 256 equal slices are asked of 100 frames', () => {
    const s = changeSettings(newSliceEditor(100, 44100), { mode: 'equal', equalCount: 256 });
    const src = plain();
    const gap = minGap(44100, 100);
    expect(gap).toBe(50);
    const slices = slicesOf(s, markersOf(s, src));
    expect(slices.length).toBeGreaterThanOrEqual(1);
    for (const slice of slices) expect(slice.end - slice.start).toBeGreaterThanOrEqual(gap);
    expect(slices.at(-1)!.end).toBe(100);
  });

  it.each([
    ['30 ms after the trim start', 0.03, []],
    ['60 ms after the trim start', 0.06, [2880 - 48]],
    ['past the trim end', 1.5, []],
  ])('places a transient %s 1 ms earlier, or not at all', (_, seconds, expected) => {
    const s = newSliceEditor(48000, 48000);
    expect(frames(s, plain([Math.round(seconds * 48000)]))).toEqual(expected);
  });

  it('keeps a snapped transient only when it is not later than the pre-rolled frame', () => {
    const s = newSliceEditor(48000, 48000);
    const onset = 24000;
    const early: SliceSources = { onsetsAt: () => [onset], snap: (f) => f - 10 };
    const late: SliceSources = { onsetsAt: () => [onset], snap: (f) => f + 10 };
    expect(frames(s, early)).toEqual([onset - 48 - 10]);
    expect(frames(s, late)).toEqual([onset - 48]);
  });

  it.each([
    [120, 8, 48000, 60000, [12000, 24000, 36000, 48000]],
    [120, 4, 48000, 60000, [24000, 48000]],
    [undefined, 8, 48000, 60000, []],
  ])('puts grid markers at %s BPM 1/%s every step', (bpm, division, rate, length, expected) => {
    const s = changeSettings(newSliceEditor(length, rate), {
      mode: 'grid',
      bpm,
      division: division as 4 | 8 | 16,
    });
    expect(frames(s, plain())).toEqual(expected);
  });

  it('keeps initial slices until a setting changes', () => {
    const s = newSliceEditor(48000, 48000, [
      { start: 1000, end: 10000 },
      { start: 10000, end: 30000 },
    ]);
    expect([s.trim, frames(s, plain())]).toEqual([{ start: 1000, end: 30000 }, [10000]]);
    const equal = changeSettings(s, { mode: 'equal', equalCount: 2 });
    expect(frames(equal, plain())).toEqual([15500]);
  });
});

describe('editing markers', () => {
  const rate = 48000;
  const gap = minGap(rate, rate);
  const base = () => changeSettings(newSliceEditor(rate, rate), { mode: 'equal', equalCount: 4 });

  it('brings a moved automatic marker back on Reset to Automatic', () => {
    const src = plain();
    const s = base();
    expect(frames(s, src)).toEqual([12000, 24000, 36000]);
    const moved = moveMarker(s, src, 'a24000', 20000);
    if (!moved.ok) throw new Error('refused');
    expect(frames(moved.state, src)).toEqual([12000, 20000, 36000]);
    expect(moved.state.edited).toBe(true);
    const reset = resetToAutomatic(moved.state);
    expect(frames(reset, src)).toEqual([12000, 24000, 36000]);
    expect(reset.edited).toBe(false);
  });

  it.each([
    ['beyond its neighbour', 'a24000', 40000, 36000 - gap],
    ['before the trim start', 'a12000', -5, gap],
  ])('clamps a marker moved %s', (_, id, to, expected) => {
    const r = moveMarker(base(), plain(), id, to);
    expect(r.ok && markersOf(r.state, plain()).some((m) => m.frame === expected)).toBe(true);
  });

  it.each([
    ['near a marker', 12000 + gap - 1, false],
    ['near the trim start', gap - 1, false],
    ['in free space', 6000, true],
  ])('refuses or adds a tap %s', (_, at, ok) => {
    expect(addMarker(base(), plain(), at).ok).toBe(ok);
  });

  it('refuses a marker beyond a blocking cap with its reason', () => {
    expect(addMarker(base(), plain(), 6000, { cap: { count: 4, block: true } })).toEqual({
      ok: false,
      reason: 'The limit is 4 slices.',
    });
  });

  it('suppresses a deleted automatic marker, resets a deleted trim edge and passes the focus on', () => {
    const src = plain();
    const d = deleteHandle(base(), src, 'a24000');
    expect([frames(d.state, src), d.focus]).toEqual([[12000, 36000], 'a36000']);
    const last = deleteHandle(d.state, src, 'a36000');
    expect(last.focus).toBe('a12000');
    const trimmed = moveTrim(base(), 'end', 30000);
    if (!trimmed.ok) throw new Error('refused');
    expect(deleteHandle(trimmed.state, src, 'trim-end').state.trim.end).toBe(rate);
  });

  it('keeps the trim edges the gap apart', () => {
    const r = moveTrim(base(), 'start', rate);
    expect(r.ok && r.state.trim.start).toBe(rate - gap);
  });

  it.each([
    ['ArrowRight', false, 1000 + 3],
    ['ArrowLeft', true, 1000 - 30],
    ['PageUp', false, 1000 + 30],
    ['Home', false, 0],
    ['End', false, rate],
  ])('moves a handle on %s (shift %s)', (key, shift, expected) => {
    expect(keyTarget(base(), { id: 'm1', frame: 1000 }, key, shift, { pixelFrames: 3 })).toBe(
      expected,
    );
  });

  it('steps a quantised marker by grid lines', () => {
    const s = changeSettings(newSliceEditor(96000, rate), {
      mode: 'grid',
      bpm: 120,
      quantise: true,
    });
    expect(keyTarget(s, { id: 'm1', frame: 12000 }, 'ArrowRight', false, { pixelFrames: 3 })).toBe(
      24000,
    );
    expect(keyTarget(s, { id: 'm1', frame: 12000 }, 'PageUp', false, { pixelFrames: 3 })).toBe(
      60000,
    );
  });
});

describe('tempo', () => {
  it('derives the tempo from bars and offers only bar counts within 20 to 400 BPM', () => {
    expect(bpmFromBars(1, 48000, 96000)).toBe(120);
    expect(offeredBars(48000, 96000)).toEqual([1, 2]);
  });

  it.each([
    [[], 1000, undefined],
    [[0, 500, 1000], 1500, 120],
    [[0, 500], 3000, undefined],
    [[0, 500], 400, undefined],
  ])('taps %j then %s give %s', (taps, now, bpm) => {
    expect(tapTempo(taps, now).bpm).toBe(bpm);
  });

  it('averages only the last 8 taps', () => {
    let taps: number[] = [];
    for (const t of [0, 100, 200, 700, 1200, 1700, 2200, 2700, 3200, 3700])
      taps = tapTempo(taps, t).taps;
    expect(tapTempo(taps, 4200)).toEqual({ taps: taps.slice(-7).concat(4200), bpm: 120 });
  });
});
