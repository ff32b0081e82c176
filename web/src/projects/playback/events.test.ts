// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { projectWith } from '../../../test-support/projects/projectFixture';
import { automationLanes, laneValueAt, TARGET } from './automation';
import { expandProject, mergeLoopEvents, sceneSpans, type TimelineEvent } from './events';
import { loopAutomationKey } from './voice';

describe('expanding a project into events', () => {
  it('repeats a 2-bar pattern in a 4-bar scene, the second pass a repeat', () => {
    const project = projectWith({
      patterns: { a01: { bars: 2, notes: [[0, 1, 60, 100, 24]] }, b01: { bars: 4 } },
      scenes: [[1, 1, 0, 0]],
      pads: { a: [[1, 5]] },
    });
    const events = expandProject(project);
    expect(events.map((e) => [e.tick, e.isGhost ?? false, e.clipEndTick])).toEqual([
      [0, false, 768],
      [768, true, 1536],
    ]);
    expect(events[0]).toMatchObject({ soundId: 5, patternName: 'a01', sceneIndex: 0 });
  });

  it('drops notes from the scene end on and lays scenes back to back', () => {
    const project = projectWith({
      patterns: {
        a01: {
          bars: 3,
          notes: [
            [0, 1, 60, 100, 24],
            [400, 2, 60, 100, 24],
            [800, 1, 60, 100, 24],
          ],
        },
        b01: { bars: 2 },
        a02: { bars: 1, notes: [[10, 1, 60, 100, 24]] },
      },
      scenes: [
        [1, 1, 0, 0],
        [2, 0, 0, 0],
      ],
      pads: {
        a: [
          [1, 5],
          [2, 6],
        ],
      },
    });
    // Scene 1 lasts 3 bars (its longest pattern) — the notes at 800 fit; scene 2 starts at 1152.
    const events = expandProject(project);
    expect(sceneSpans(project).map((s) => [s.startTick, s.endTick])).toEqual([
      [0, 1152],
      [1152, 1536],
    ]);
    expect(events.map((e) => [e.tick, e.sceneIndex])).toEqual([
      [0, 0],
      [400, 0],
      [800, 0],
      [1162, 1],
    ]);
  });

  it('plays a live pad as one loop per bar at its root note, later bars repeats', () => {
    const project = projectWith({
      patterns: {
        a01: {
          bars: 2,
          notes: [
            [0, 1, 64, 90, 24],
            [0, 2, 64, 90, 24],
          ],
        },
      },
      scenes: [[1, 0, 0, 0]],
      pads: {
        a: [
          [1, 5],
          [2, 6],
        ],
      },
      live: { a: [1] },
    });
    const events = expandProject(project, { rootNote: (id) => (id === 5 ? 48 : undefined) });
    const loops = events.filter((e) => e.isLoop);
    expect(
      loops.map((e) => [e.tick, e.duration, e.velocity, e.midiNote, e.isGhost ?? false]),
    ).toEqual([
      [0, 384, 100, 48, false],
      [384, 384, 100, 48, true],
    ]);
    // The live pad's own pattern note is replaced; the other pad's stays.
    expect(events.filter((e) => !e.isLoop).map((e) => e.padAddress)).toEqual([8]);
  });

  it('takes trim, choke group, mixer level and pad tempo from the pad', () => {
    const project = projectWith({
      patterns: { a01: { notes: [[0, 2, 60, 100, 24]] } },
      scenes: [[1, 0, 0, 0]],
      pads: { a: [[2, 5]] },
    });
    const pad = project.groups.a[0];
    Object.assign(pad, { startOffset: 100, endOffset: 300, chokeGroup: 2, timeMode: 1, bpm: 90 });
    const [e] = expandProject(project);
    expect(e).toMatchObject({
      trimStart: 100,
      trimLength: 200,
      chokeGroup: 2,
      padTimeMode: 1,
      padBpm: 90,
    });
    expect(e.mixerLevel).toBeCloseTo(1 / 48);
    pad.endOffset = 0xffffffff;
    expect(expandProject(project)[0].trimStart).toBeUndefined();
  });
});

function loop(tick: number, extra: Partial<TimelineEvent> = {}): TimelineEvent {
  return {
    tick,
    padAddress: 0,
    midiNote: 60,
    velocity: 100,
    duration: 384,
    soundId: 5,
    sceneIndex: 0,
    clipEndTick: tick + 384,
    patternName: 'a01',
    isLoop: true,
    ...extra,
  };
}

describe('merging touching loop events', () => {
  it.each([
    ['touching bars of one voice', [loop(0), loop(384)], [[0, 768]]],
    [
      'a gap',
      [loop(0), loop(400)],
      [
        [0, 384],
        [400, 384],
      ],
    ],
    [
      'another pad',
      [loop(0), loop(384, { padAddress: 8 })],
      [
        [0, 384],
        [384, 384],
      ],
    ],
    [
      'another mixer level',
      [loop(0, { mixerLevel: 1 }), loop(384, { mixerLevel: 2 })],
      [
        [0, 384],
        [384, 384],
      ],
    ],
    ['another scene', [loop(0), loop(384, { sceneIndex: 1 })], [[0, 768]]],
    [
      'another scene with a choke group',
      [loop(0, { chokeGroup: 1 }), loop(384, { sceneIndex: 1, chokeGroup: 1 })],
      [
        [0, 384],
        [384, 384],
      ],
    ],
    [
      'not loops',
      [loop(0, { isLoop: false }), loop(384, { isLoop: false })],
      [
        [0, 384],
        [384, 384],
      ],
    ],
    ['three in a row', [loop(0), loop(384), loop(768)], [[0, 1152]]],
  ] as const)('%s', (_name, events, expected) => {
    const merged = mergeLoopEvents(events.map((e) => ({ ...e })));
    expect(merged.map((e) => [e.tick, e.duration])).toEqual(expected);
  });

  it('keeps loops apart where automation changes their rate, and never edits its input', () => {
    const project = projectWith({ patterns: { a01: { bars: 2 } }, scenes: [[1, 0, 0, 0]] });
    project.patterns.a01.events.push(
      { type: 'automation', tick: 0, target: TARGET.pitch, value: 64 },
      { type: 'automation', tick: 384, target: TARGET.pitch, value: 100 },
    );
    const lanes = automationLanes(project, sceneSpans(project));
    const input = [loop(0), loop(384)];
    const merged = mergeLoopEvents(
      input,
      loopAutomationKey(lanes, () => 60),
    );
    expect(merged).toHaveLength(2);
    expect(input[0].duration).toBe(384);
  });
});

describe('automation lanes', () => {
  it('holds the first value before, the last after, and interpolates between', () => {
    const lane = [
      { tick: 100, value: 0 },
      { tick: 200, value: 100 },
      { tick: 300, value: 50 },
    ];
    expect([0, 100, 150, 200, 250, 1000].map((t) => laneValueAt(lane, t))).toEqual([
      0, 0, 50, 100, 75, 50,
    ]);
    expect(laneValueAt([], 5)).toBeUndefined();
  });

  it('takes points from the patterns the scenes play, shifted by each scene start', () => {
    const project = projectWith({
      patterns: { a01: { bars: 1 }, a02: { bars: 1 } },
      scenes: [
        [1, 0, 0, 0],
        [2, 0, 0, 0],
      ],
    });
    project.patterns.a01.events.push({
      type: 'automation',
      tick: 10,
      target: TARGET.lpf,
      value: 127,
    });
    project.patterns.a02.events.push({
      type: 'automation',
      tick: 20,
      target: TARGET.lpf,
      value: 0,
    });
    const lanes = automationLanes(project, sceneSpans(project));
    expect(lanes.a.get(TARGET.lpf)).toEqual([
      { tick: 10, value: 127 },
      { tick: 404, value: 0 },
    ]);
    expect(lanes.b.size).toBe(0);
  });
});
