// Project time and the timeline's geometry: 96 ticks per beat, 4 beats (384 ticks) per bar,
// 16 steps of 24 ticks per bar; a project without a tempo plays at 134 BPM.
import { getPatternPlayBars, padNotes } from '../codec/pattern';
import { ownGet } from '../codec/records';
import { DEFAULT_PROJECT_BPM, usableTempo } from '../codec/settings';
import {
  GROUP_IDS,
  SCENE_GROUP_KEYS,
  type GroupId,
  type PatternRecord,
  type SamplerProject,
  type SceneRecord,
} from '../codec/types';

export { DEFAULT_PROJECT_BPM };
export const TICKS_PER_BEAT = 96;
export const BEATS_PER_BAR = 4;
export const TICKS_PER_BAR = TICKS_PER_BEAT * BEATS_PER_BAR;
export const STEPS_PER_BAR = 16;
export const TICKS_PER_STEP = TICKS_PER_BAR / STEPS_PER_BAR;

export function projectTempo(project: Pick<SamplerProject, 'settings'>): number {
  return usableTempo(project.settings?.bpm);
}

/** "a01" … "d99". */
export function patternName(group: GroupId, number: number): string {
  return `${group}${String(number).padStart(2, '0')}`;
}

/** The group and number of a pattern name, or null when it names none. */
export function parsePatternName(name: string): { group: GroupId; number: number } | null {
  const m = /^([a-d])(\d\d)$/.exec(name);
  if (!m) return null;
  const number = Number(m[2]);
  return number >= 1 && number <= 99 ? { group: m[1] as GroupId, number } : null;
}

/** The pattern a scene plays in a group, when it plays one that exists. */
export function scenePattern(
  project: SamplerProject,
  scene: SceneRecord,
  group: GroupId,
): PatternRecord | undefined {
  const number = scene[SCENE_GROUP_KEYS[group]];
  return number > 0 ? ownGet(project.patterns, patternName(group, number)) : undefined;
}

/** How many bars a pattern takes in the timeline: its play length, else up to its last pad note. */
export function patternLengthBars(pattern: PatternRecord): number {
  const bars = getPatternPlayBars(pattern);
  if (bars !== null) return bars;
  const last = Math.max(0, ...padNotes(pattern).map((e) => e.tick));
  return Math.max(1, Math.ceil((last + 1) / TICKS_PER_BAR));
}

/** A scene lasts as long as its longest pattern, and 1 bar when it plays none. */
export function sceneLengthBars(project: SamplerProject, scene: SceneRecord): number {
  let bars = 1;
  for (const group of GROUP_IDS) {
    const pattern = scenePattern(project, scene, group);
    if (pattern) bars = Math.max(bars, patternLengthBars(pattern));
  }
  return bars;
}

/** Where each scene starts, in ticks: the sum of the lengths of the scenes before it. */
export function sceneStartTicks(project: SamplerProject, scenes: readonly SceneRecord[]): number[] {
  const starts: number[] = [];
  let at = 0;
  for (const scene of scenes) {
    starts.push(at);
    at += sceneLengthBars(project, scene) * TICKS_PER_BAR;
  }
  return starts;
}

export const ZOOM_STEPS = [0.1, 0.25, 0.5, 0.75, 1, 1.5, 2, 3, 4, 6, 8] as const;
const PIXELS_PER_BEAT = 80;

export function pixelsPerBeat(zoom: number): number {
  return PIXELS_PER_BEAT * zoom;
}

export function tickToX(tick: number, zoom: number): number {
  return (tick / TICKS_PER_BEAT) * pixelsPerBeat(zoom);
}

/** The next larger zoom step; 8 at most. */
export function zoomIn(zoom: number): number {
  return ZOOM_STEPS.find((z) => z > zoom) ?? ZOOM_STEPS[ZOOM_STEPS.length - 1];
}

/** The next smaller zoom step; 0.1 at least. */
export function zoomOut(zoom: number): number {
  return [...ZOOM_STEPS].reverse().find((z) => z < zoom) ?? ZOOM_STEPS[0];
}
