// Automation lanes: per group and target, the points the scenes' patterns hold, and a lane's
// value at any tick.
import type { AutomationEvent, GroupId } from '../codec/types';
import { GROUP_IDS, SCENE_GROUP_KEYS, type SamplerProject } from '../codec/types';
import { scenePattern } from '../model/time';
import type { SceneSpan } from './events';

export const AUTOMATION_TARGETS = [
  'Level',
  'Pitch',
  'Time',
  'LPF',
  'HPF',
  'FX Send',
  'Attack',
  'Release',
  'Pan',
  'Tune',
  'Velocity',
  'Mod',
] as const;

export const TARGET = {
  level: 0,
  pitch: 1,
  time: 2,
  lpf: 3,
  hpf: 4,
  fxSend: 5,
  attack: 6,
  release: 7,
  pan: 8,
  tune: 9,
  velocity: 10,
  mod: 11,
} as const;

export function automationTargetName(target: number): string {
  return AUTOMATION_TARGETS[target] ?? `Param ${target}`;
}

export interface LanePoint {
  tick: number;
  value: number;
}

/** Lanes by group, then by target; each lane sorted by tick. */
export type AutomationLanes = Record<GroupId, Map<number, LanePoint[]>>;

export function automationLanes(
  project: SamplerProject,
  spans: readonly SceneSpan[],
): AutomationLanes {
  const lanes = { a: new Map(), b: new Map(), c: new Map(), d: new Map() } as AutomationLanes;
  for (const group of GROUP_IDS) {
    for (const span of spans) {
      if (span.scene[SCENE_GROUP_KEYS[group]] <= 0) continue;
      const pattern = scenePattern(project, span.scene, group);
      if (!pattern) continue;
      for (const e of pattern.events) {
        if (e.type !== 'automation') continue;
        const a = e as AutomationEvent;
        let lane = lanes[group].get(a.target);
        if (!lane) lanes[group].set(a.target, (lane = []));
        lane.push({ tick: span.startTick + a.tick, value: Math.max(0, Math.min(127, a.value)) });
      }
    }
    for (const lane of lanes[group].values()) lane.sort((x, y) => x.tick - y.tick);
  }
  return lanes;
}

/** The first point's value up to it, the last one's after it, linear between. */
export function laneValueAt(lane: readonly LanePoint[], tick: number): number | undefined {
  if (lane.length === 0) return undefined;
  if (tick <= lane[0].tick) return lane[0].value;
  const last = lane[lane.length - 1];
  if (tick >= last.tick) return last.value;
  let lo = 0;
  let hi = lane.length - 1;
  while (hi - lo > 1) {
    const mid = (lo + hi) >> 1;
    if (lane[mid].tick <= tick) lo = mid;
    else hi = mid;
  }
  const a = lane[lo];
  const b = lane[hi];
  if (b.tick === a.tick) return b.value;
  return a.value + ((b.value - a.value) * (tick - a.tick)) / (b.tick - a.tick);
}

/** The value of a group's lane at a tick, or undefined when the group has no such lane. */
export function automationValue(
  lanes: AutomationLanes,
  group: GroupId,
  target: number,
  tick: number,
): number | undefined {
  const lane = lanes[group].get(target);
  return lane ? laneValueAt(lane, tick) : undefined;
}

/** Points of a lane after a tick and before another, for scheduling changes within a voice. */
export function pointsBetween(
  lane: readonly LanePoint[] | undefined,
  after: number,
  before: number,
): LanePoint[] {
  return (lane ?? []).filter((p) => p.tick > after && p.tick < before);
}
