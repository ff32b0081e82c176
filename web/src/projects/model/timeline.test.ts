// @vitest-environment node
import type { NoteRow } from '../../../test-support/projects/archiveFixture';
import { projectWith } from '../../../test-support/projects/projectFixture';
import { ownGet } from '../codec/records';
import { effectiveScenes } from './effectiveScenes';
import { comparePadLabels, liveGroups, padLabel, padTempo } from './pads';
import { patternLengthBars, projectTempo, sceneStartTicks, tickToX, zoomIn, zoomOut } from './time';

const rows = (scenes: { groupA: number; groupB: number; groupC: number; groupD: number }[]) =>
  scenes.map((s) => [s.groupA, s.groupB, s.groupC, s.groupD]);

describe('project time', () => {
  it('plays a project without a usable tempo at 134 BPM', () => {
    expect(projectTempo(projectWith({ bpm: 92 }))).toBe(92);
    expect(projectTempo(projectWith({ bpm: 0 }))).toBe(134);
    expect(projectTempo(projectWith({ bpm: Number.NaN }))).toBe(134);
  });

  it.each([
    ['its stored bars', { bars: 2, notes: [[700, 1, 60, 100, 24]] }, 2],
    [
      '3 bars for a 2-bar pattern with a note at tick 800',
      { bars: 2, notes: [[800, 1, 60, 100, 24]] },
      3,
    ],
    ['1 bar without pad notes after tick 0', { bars: 0, notes: [[0, 1, 60, 100, 24]] }, 1],
    [
      'bars up to its last note when none are stored',
      { bars: 0, notes: [[1200, 3, 60, 100, 24]] },
      4,
    ],
  ] as const)('lays a pattern out by %s', (_, spec, bars) => {
    const project = projectWith({
      patterns: { a01: { bars: spec.bars, notes: spec.notes.map((n) => [...n] as NoteRow) } },
    });
    expect(patternLengthBars(ownGet(project.patterns, 'a01')!)).toBe(bars);
  });

  it('does not lengthen a pattern for a note on an address that is no pad', () => {
    const project = projectWith({ patterns: { a01: { bars: 0, notes: [[100, 1, 60, 100, 24]] } } });
    const pattern = ownGet(project.patterns, 'a01')!;
    pattern.events.push({
      type: 'note',
      tick: 5000,
      padAddress: 95,
      midiNote: 1,
      velocity: 1,
      duration: 1,
      flags: 0,
    });
    expect(patternLengthBars(pattern)).toBe(1);
  });

  it('starts each scene after the longest patterns of the scenes before it', () => {
    const project = projectWith({
      patterns: { a01: { bars: 2 }, b01: { bars: 4 }, a02: { bars: 1 } },
      scenes: [
        [1, 1, 0, 0],
        [2, 0, 0, 0],
        [0, 0, 0, 0],
        [5, 0, 0, 0], // a05 does not exist: 1 bar
      ],
    });
    expect(sceneStartTicks(project, project.scenes.slice(0, 5))).toEqual([
      0, 1536, 1920, 2304, 2688,
    ]);
  });

  it.each([
    [1, 1.5, 0.75],
    [6, 8, 4],
    [8, 8, 6],
    [0.1, 0.25, 0.1],
    [0.3, 0.5, 0.25],
  ])('zooms from %s in to %s and out to %s', (zoom, inward, outward) => {
    expect(zoomIn(zoom)).toBe(inward);
    expect(zoomOut(zoom)).toBe(outward);
  });

  it('places ticks at 80 pixels per beat times the zoom', () => {
    expect(tickToX(96, 1)).toBe(80);
    expect(tickToX(384, 0.5)).toBe(160);
  });
});

describe('pads', () => {
  it('carries the keypad labels and sorts them ".", "0", "ENTER", "1" to "9", unknown last', () => {
    expect([1, 4, 7, 10, 11, 12].map(padLabel)).toEqual(['7', '4', '1', '.', '0', 'ENTER']);
    const labels = ['9', 'ENTER', '?', '1', '.', '0'];
    expect(labels.sort(comparePadLabels)).toEqual(['.', '0', 'ENTER', '1', '9', '?']);
  });

  it.each([
    [
      { timeMode: 1, bpm: 120, barsExponent: 0 },
      { mode: 'bpm', bpm: 120 },
    ],
    [
      { timeMode: 2, bpm: null, barsExponent: -5 },
      { mode: 'bars', bars: 0.25 },
    ],
    [
      { timeMode: 2, bpm: null, barsExponent: 1 },
      { mode: 'bars', bars: 2 },
    ],
    [
      { timeMode: 2, bpm: null, barsExponent: 9 },
      { mode: 'bars', bars: 4 },
    ],
    [{ timeMode: 0, bpm: 120, barsExponent: 0 }, null],
  ])('reads the tempo setting of %j', (pad, tempo) => {
    expect(padTempo(pad)).toEqual(tempo);
  });

  it('calls a group live only when a live pad of it has a sound', () => {
    const project = projectWith({
      pads: { a: [[1, 5]], b: [[2, 0]], c: [[3, 7]] },
      live: { a: [1], b: [0, 1], c: [0, 0, 2] },
    });
    expect(liveGroups(project)).toEqual(['a']);
  });
});

describe('effective scenes', () => {
  it('are the stored scenes when one of them plays a pattern that exists', () => {
    const project = projectWith({
      patterns: { a01: {}, b02: {} },
      scenes: [
        [0, 0, 0, 0],
        [9, 2, 0, 0],
      ],
    });
    expect(effectiveScenes(project)).toBe(project.scenes);
  });

  it('play pattern n of every group in turn when no stored scene plays one', () => {
    const project = projectWith({
      patterns: { a01: {}, a02: {}, b02: {}, c04: {}, notes: {} },
      scenes: [[7, 0, 0, 0]], // a07 does not exist
    });
    expect(rows(effectiveScenes(project))).toEqual([
      [1, 0, 0, 0],
      [2, 2, 0, 0],
      [0, 0, 4, 0],
    ]);
    expect(effectiveScenes(project).map((s) => s.sceneIndex)).toEqual([0, 1, 2]);
  });

  it('give a project with live groups and nothing to play one scene of pattern 1', () => {
    const project = projectWith({
      pads: { a: [[1, 5]], c: [[2, 6]] },
      live: { a: [1], c: [0, 1] },
      scenes: [],
    });
    expect(rows(effectiveScenes(project))).toEqual([[1, 0, 1, 0]]);
    expect(effectiveScenes(projectWith({ scenes: [[0, 0, 0, 0]] }))).toHaveLength(99);
  });

  it('fill a live group left silent with pattern 1 wherever a scene plays anything', () => {
    const project = projectWith({
      pads: { b: [[1, 5]] },
      live: { b: [1] },
      patterns: { a01: {}, a02: {} },
      scenes: [
        [1, 0, 0, 0],
        [0, 0, 0, 0],
        [2, 3, 0, 0],
      ],
    });
    expect(rows(effectiveScenes(project).slice(0, 3))).toEqual([
      [1, 1, 0, 0],
      [0, 0, 0, 0],
      [2, 3, 0, 0],
    ]);
  });
});
