// One voice per event: where it ends, how fast and how loud it plays, its filters, pan, send
// and envelope, as plain numbers the scheduler and the renderer both use.
import { TICKS_PER_BEAT } from '../model/time';
import type { PlayModeName } from '../model/pads';
import { automationValue, TARGET, type AutomationLanes } from './automation';
import { DEFAULT_ROOT_NOTE, groupOfEvent, type TimelineEvent } from './events';

export const MAX_STRETCH = 8;
export const MIN_STRETCH = 1 / 8;
const ENVELOPE_STEP_SECONDS = 0.005;

export function ticksPerSecond(tempo: number): number {
  return (tempo / 60) * TICKS_PER_BEAT;
}

/**
 * The tick a voice stops at: its clip's end, cut by the next hit of its choke group in its
 * group, by the next hit on its pad for "oneshot" and "legato" sounds, and at its note length
 * for "key" sounds. `events` must be sorted by tick.
 */
export function voiceEndTick(
  events: readonly TimelineEvent[],
  index: number,
  playMode: PlayModeName | undefined,
): number {
  const e = events[index];
  let end = e.clipEndTick;
  const group = groupOfEvent(e);
  for (let i = index + 1; i < events.length && events[i].tick < end; i++) {
    const next = events[i];
    if (next.tick <= e.tick || groupOfEvent(next) !== group) continue;
    const chokes = e.chokeGroup !== undefined && next.chokeGroup === e.chokeGroup;
    const samePad =
      (playMode === 'oneshot' || playMode === 'legato') && next.padAddress === e.padAddress;
    if (chokes || samePad) end = next.tick;
  }
  if (playMode === 'key') end = Math.min(end, e.tick + e.duration);
  return end;
}

/** Semitones from the sound's pitch: note, Pitch automation (±5) and Tune (±12, whole). */
export function pitchSemitones(
  note: number,
  rootNote: number | undefined,
  pitch?: number,
  tune?: number,
): number {
  let semis = note - (rootNote ?? DEFAULT_ROOT_NOTE);
  if (pitch !== undefined) semis += (pitch / 127) * 10 - 5;
  if (tune !== undefined) semis += Math.round((tune / 127) * 24 - 12);
  return semis;
}

export function playbackRate(semitones: number, time?: number): number {
  const speed = time === undefined ? 1 : 0.1 + (time / 127) * 1.9;
  return 2 ** (semitones / 12) * speed;
}

export function dbGain(unit: number, scale: number): number {
  return 10 ** (((unit / scale) * 12 - 6) / 20);
}

/** The voice's gain before the Level lane: velocity, pad volume (else the sound's amplitude). */
export function voiceGain(
  velocity: number,
  padVolume: number | undefined,
  amplitude: number | undefined,
  velocityLane?: number,
): number {
  let gain = velocity / 127;
  if (padVolume !== undefined) gain *= dbGain(padVolume, 163);
  else if (amplitude !== undefined) gain *= dbGain(amplitude, 127);
  if (velocityLane !== undefined) gain *= velocityLane / 127;
  return gain;
}

export function levelGain(level: number | undefined): number {
  return level === undefined ? 1 : level / 127;
}

export function lowPassCutoff(value: number | undefined): number {
  return value === undefined ? 20000 : 200 * (20000 / 200) ** (value / 127);
}

export function highPassCutoff(value: number | undefined): number {
  return value === undefined ? 20 : 20 * (5000 / 20) ** (value / 127);
}

export function panPosition(value: number | undefined): number {
  return value === undefined ? 0 : (value / 127) * 2 - 1;
}

/** Attack or Release: milliseconds of ramp (0 for the centre value and below). */
export function envelopeRampSeconds(value: number | undefined): number {
  if (value === undefined || value === 64) return 0;
  const offset = Math.round((value / 127) * 198 - 99);
  return offset > 0 ? offset * ENVELOPE_STEP_SECONDS : 0;
}

/**
 * The pad tempo stretch factor, or undefined for none. `trimmedSeconds` is the sound's trimmed
 * length (time mode 2 fits it to the pad's bars).
 */
export function stretchFactor(
  event: Pick<TimelineEvent, 'padTimeMode' | 'padBpm' | 'padBars'>,
  projectTempo: number,
  trimmedSeconds: number,
): number | undefined {
  if (!(projectTempo > 0)) return undefined;
  let factor: number;
  if (event.padTimeMode === 1 && event.padBpm !== undefined) factor = event.padBpm / projectTempo;
  else if (event.padTimeMode === 2 && event.padBars !== undefined && trimmedSeconds > 0)
    factor = (event.padBars * 4 * 60) / projectTempo / trimmedSeconds;
  else return undefined;
  if (!Number.isFinite(factor) || factor <= 0 || Math.abs(factor - 1) < 0.001) return undefined;
  return Math.min(MAX_STRETCH, Math.max(MIN_STRETCH, factor));
}

/** What automation makes of an event at its start; events it tells apart are not merged. */
export function automationAt(lanes: AutomationLanes, event: TimelineEvent) {
  const g = groupOfEvent(event);
  const at = (target: number) => automationValue(lanes, g, target, event.tick);
  return {
    pitch: at(TARGET.pitch),
    tune: at(TARGET.tune),
    time: at(TARGET.time),
    velocity: at(TARGET.velocity),
    attack: at(TARGET.attack),
    release: at(TARGET.release),
    level: at(TARGET.level),
    lpf: at(TARGET.lpf),
    hpf: at(TARGET.hpf),
    pan: at(TARGET.pan),
    fxSend: at(TARGET.fxSend),
  };
}

/** The merge key of loop events: rate, velocity, attack and release as automation sets them. */
export function loopAutomationKey(
  lanes: AutomationLanes,
  rootNote: (id: number) => number | undefined,
) {
  return (event: TimelineEvent): string => {
    const a = automationAt(lanes, event);
    const rate = playbackRate(
      pitchSemitones(event.midiNote, rootNote(event.soundId), a.pitch, a.tune),
      a.time,
    );
    return [rate, a.velocity, a.attack, a.release].join('|');
  };
}
