// A project as timed note events: the patterns each scene plays, repeated to fill the scene,
// and live pads as one looping event per bar.
import { padNumberOfAddress } from '../codec/pattern';
import {
  GROUP_IDS,
  SCENE_GROUP_KEYS,
  type GroupId,
  type NoteEvent,
  type PadRecord,
  type SamplerProject,
  type SceneRecord,
} from '../codec/types';
import { effectiveScenes, storedScenesPlayPatterns } from '../model/effectiveScenes';
import { padTempo } from '../model/pads';
import {
  patternLengthBars,
  patternName,
  sceneLengthBars,
  scenePattern,
  TICKS_PER_BAR,
} from '../model/time';

/** The pad offsets' "unset" value. */
export const UNSET_OFFSET = 0xffffffff;
export const DEFAULT_ROOT_NOTE = 60;
const LIVE_VELOCITY = 100;

export interface TimelineEvent {
  tick: number;
  padAddress: number;
  midiNote: number;
  velocity: number;
  duration: number;
  soundId: number;
  sceneIndex: number;
  /** The end of the pattern pass or of the scene, whichever comes first. */
  clipEndTick: number;
  /** Its first letter is the group. */
  patternName: string;
  chokeGroup?: number;
  /** Frames at the sound's native rate; without a length the pad plays to the sound's end. */
  trimStart?: number;
  trimLength?: number;
  /** A repeat of the pattern (or of a live loop's first bar) within a longer scene. */
  isGhost?: boolean;
  /** A live pad's loop. */
  isLoop?: boolean;
  padVolume?: number;
  /** Settings parameter group × 12 + pad; only tells loop voices apart when merging. */
  mixerLevel?: number;
  padPitchFine?: number;
  padTimeMode?: 1 | 2;
  padBpm?: number;
  padBars?: number;
}

export interface SceneSpan {
  sceneIndex: number;
  startTick: number;
  endTick: number;
  scene: SceneRecord;
}

export interface ExpandOptions {
  /** The sound's root note, for live loops (60 when unknown). */
  rootNote?: (soundId: number) => number | undefined;
}

/** The scenes the project plays: the effective scenes, the stored ones up to the scene count. */
export function playedScenes(project: SamplerProject): SceneRecord[] {
  const scenes = effectiveScenes(project);
  const count = project.sceneCount;
  // The scenes file always holds 99 records; the count says how many the project uses.
  if (storedScenesPlayPatterns(project) && count !== undefined && count > 0)
    return scenes.slice(0, count);
  return scenes;
}

/** The scenes the project plays, laid back to back. */
export function sceneSpans(project: SamplerProject): SceneSpan[] {
  const spans: SceneSpan[] = [];
  let at = 0;
  playedScenes(project).forEach((scene, sceneIndex) => {
    const length = sceneLengthBars(project, scene) * TICKS_PER_BAR;
    spans.push({ sceneIndex, startTick: at, endTick: at + length, scene });
    at += length;
  });
  return spans;
}

export function groupOfEvent(event: Pick<TimelineEvent, 'patternName'>): GroupId {
  return (event.patternName[0] ?? 'a') as GroupId;
}

const LIVE_KEYS = { a: 'groupA', b: 'groupB', c: 'groupC', d: 'groupD' } as const;

function livePadNumbers(project: SamplerProject, group: GroupId): Set<number> {
  const bytes = project.liveState?.[LIVE_KEYS[group]] ?? [];
  return new Set(
    project.groups[group]
      .filter((pad) => pad.soundId > 0 && bytes[pad.padNumber - 1] === 1)
      .map((pad) => pad.padNumber),
  );
}

function signedByte(v: number): number {
  return v > 127 ? v - 256 : v;
}

/** What an event takes from its pad. */
function padFields(project: SamplerProject, group: GroupId, pad: PadRecord | undefined) {
  if (!pad) return { soundId: 0 };
  const out: Partial<TimelineEvent> & { soundId: number } = { soundId: pad.soundId };
  if (pad.chokeGroup > 0) out.chokeGroup = pad.chokeGroup;
  const { startOffset: s, endOffset: e } = pad;
  if ((s > 0 || e > 0) && s !== UNSET_OFFSET && e !== UNSET_OFFSET) {
    out.trimStart = s;
    // An end of 0 is "the whole sample": the pad plays from its start to the end of the sound.
    if (e > s) out.trimLength = e - s;
  }
  out.padVolume = pad.volume;
  const level = project.settings.params[GROUP_IDS.indexOf(group) * 12 + pad.padNumber - 1];
  if (level !== undefined) out.mixerLevel = level;
  out.padPitchFine = signedByte(pad.pitchFine);
  const tempo = padTempo(pad);
  if (tempo?.mode === 'bpm' && tempo.bpm !== null) {
    out.padTimeMode = 1;
    out.padBpm = tempo.bpm;
  } else if (tempo?.mode === 'bars') {
    out.padTimeMode = 2;
    out.padBars = tempo.bars;
  }
  return out;
}

function expandGroup(
  project: SamplerProject,
  group: GroupId,
  spans: readonly SceneSpan[],
  options: ExpandOptions,
): TimelineEvent[] {
  const pads = new Map(project.groups[group].map((p) => [p.padNumber, p]));
  // What every event of a pad takes from it, worked out once per pad.
  const fields = new Map<number, ReturnType<typeof padFields>>();
  const fieldsOf = (padNumber: number) => {
    let f = fields.get(padNumber);
    if (!f) fields.set(padNumber, (f = padFields(project, group, pads.get(padNumber))));
    return f;
  };
  const live = livePadNumbers(project, group);
  const out: TimelineEvent[] = [];
  for (const span of spans) {
    const number = span.scene[SCENE_GROUP_KEYS[group]];
    if (number <= 0) continue;
    const name = patternName(group, number);
    const pattern = scenePattern(project, span.scene, group);
    if (pattern) {
      const length = patternLengthBars(pattern) * TICKS_PER_BAR;
      const notes = pattern.events.filter(
        (e): e is NoteEvent => e.type === 'note' && padNumberOfAddress(e.padAddress) !== null,
      );
      for (let pass = 0, start = span.startTick; start < span.endTick; pass++, start += length) {
        const clipEndTick = Math.min(start + length, span.endTick);
        for (const note of notes) {
          const tick = start + note.tick;
          if (tick >= span.endTick) continue;
          const padNumber = padNumberOfAddress(note.padAddress)!;
          if (live.has(padNumber)) continue;
          const event: TimelineEvent = {
            tick,
            padAddress: note.padAddress,
            midiNote: note.midiNote,
            velocity: note.velocity,
            duration: note.duration,
            sceneIndex: span.sceneIndex,
            clipEndTick,
            patternName: name,
            ...fieldsOf(padNumber),
          };
          if (pass > 0) event.isGhost = true;
          out.push(event);
        }
      }
    }
    for (const padNumber of live) {
      const pad = pads.get(padNumber)!;
      for (let bar = span.startTick; bar < span.endTick; bar += TICKS_PER_BAR) {
        const event: TimelineEvent = {
          tick: bar,
          padAddress: (padNumber - 1) * 8,
          midiNote: options.rootNote?.(pad.soundId) ?? DEFAULT_ROOT_NOTE,
          velocity: LIVE_VELOCITY,
          duration: TICKS_PER_BAR,
          sceneIndex: span.sceneIndex,
          clipEndTick: Math.min(bar + TICKS_PER_BAR, span.endTick),
          patternName: name,
          ...fieldsOf(padNumber),
          isLoop: true,
        };
        if (bar > span.startTick) event.isGhost = true;
        out.push(event);
      }
    }
  }
  return out;
}

/** Every group's events, sorted by tick (a stable sort keeps group order within a tick). */
export function expandProject(
  project: SamplerProject,
  options: ExpandOptions = {},
  spans: readonly SceneSpan[] = sceneSpans(project),
): TimelineEvent[] {
  const events = GROUP_IDS.flatMap((g) => expandGroup(project, g, spans, options));
  return events.sort((a, b) => a.tick - b.tick);
}

export function voiceKey(e: TimelineEvent): string {
  return [
    e.patternName[0],
    e.padAddress,
    e.soundId,
    e.midiNote,
    e.trimStart ?? '',
    e.trimLength ?? '',
    e.padPitchFine ?? '',
    e.padVolume ?? '',
    e.mixerLevel ?? '',
    e.velocity,
    e.chokeGroup ?? '',
  ].join('|');
}

/**
 * Joins consecutive loop events of one voice that touch end to start, so a loop plays on
 * without restarting every bar. `automationKey` gives what automation makes of an event (rate,
 * velocity, attack, release); events it tells apart stay apart, as do events of different scenes
 * with a choke group.
 */
export function mergeLoopEvents(
  events: readonly TimelineEvent[],
  automationKey: (event: TimelineEvent) => string = () => '',
): TimelineEvent[] {
  const out: TimelineEvent[] = [];
  const open = new Map<string, { merged: TimelineEvent; automation: string }>();
  for (const event of events) {
    if (!event.isLoop) {
      out.push(event);
      continue;
    }
    const key = voiceKey(event);
    const automation = automationKey(event);
    const last = open.get(key);
    const joins =
      last !== undefined &&
      last.merged.tick + last.merged.duration === event.tick &&
      !(last.merged.sceneIndex !== event.sceneIndex && event.chokeGroup !== undefined) &&
      last.automation === automation;
    if (joins) {
      last.merged.duration += event.duration;
      last.merged.clipEndTick = event.clipEndTick;
      continue;
    }
    const merged = { ...event };
    open.set(key, { merged, automation });
    out.push(merged);
  }
  return out;
}
