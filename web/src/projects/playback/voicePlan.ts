// Events turned into voices ready to schedule: the sound's trimmed (and stretched) audio, when
// it starts and stops in seconds, and every value of its chain. Plain data, so the real-time
// scheduler and the offline renderer build the same voices, and tests can read them.
import type { AudioAsset } from '../../audio/asset';
import { SAMPLER_NATIVE_RATE } from '../../audio/deviceSound';
import type { GroupId } from '../codec/types';
import { TARGET, pointsBetween, type AutomationLanes } from './automation';
import { DEFAULT_ROOT_NOTE, groupOfEvent, type TimelineEvent } from './events';
import { StretchCache } from './padStretch';
import type { SoundInfo } from './soundSource';
import {
  automationAt,
  envelopeRampSeconds,
  highPassCutoff,
  levelGain,
  lowPassCutoff,
  panPosition,
  pitchSemitones,
  playbackRate,
  stretchFactor,
  ticksPerSecond,
  voiceEndTick,
  voiceGain,
} from './voice';

export type ChainTarget = 'lpf' | 'hpf' | 'pan' | 'level' | 'send';

export interface ChainChange {
  /** Seconds from the start of the schedule. */
  time: number;
  target: ChainTarget;
  value: number;
}

export interface VoicePlan {
  event: TimelineEvent;
  group: GroupId;
  audio: AudioAsset;
  /** Seconds from the start of the schedule. */
  start: number;
  stop: number;
  /** Seconds into the audio where playing starts (a loop joined part-way). */
  offset: number;
  loop: boolean;
  rate: number;
  gain: number;
  level: number;
  lpf: number;
  hpf: number;
  pan: number;
  send: number;
  attack: number;
  release: number;
  changes: ChainChange[];
}

export interface PlanContext {
  events: readonly TimelineEvent[];
  lanes: AutomationLanes;
  sounds: ReadonlyMap<number, SoundInfo>;
  tempo: number;
  /** The group send levels A-D (0-1) where no FX Send lane overrides them. */
  sends: readonly number[];
  stretches?: StretchCache;
}

const LANE_TARGETS: [ChainTarget, number, (v: number) => number][] = [
  ['lpf', TARGET.lpf, lowPassCutoff],
  ['hpf', TARGET.hpf, highPassCutoff],
  ['pan', TARGET.pan, panPosition],
  ['level', TARGET.level, levelGain],
  ['send', TARGET.fxSend, (v) => v / 127],
];

const trims = new WeakMap<AudioAsset, Map<string, AudioAsset>>();

/** The part of the sound the pad plays (offsets count frames at the sound's native rate). */
export function trimmedAudio(event: TimelineEvent, sound: SoundInfo): AudioAsset | undefined {
  const audio = sound.audio;
  if (!audio || audio.frameCount === 0) return undefined;
  if (event.trimStart === undefined) return audio;
  const scale = audio.sampleRate / (sound.nativeRate ?? SAMPLER_NATIVE_RATE);
  const from = Math.min(audio.frameCount, Math.round(event.trimStart * scale));
  const rest = audio.frameCount - from;
  const frames =
    event.trimLength === undefined ? rest : Math.min(rest, Math.round(event.trimLength * scale));
  if (frames <= 0) return undefined;
  if (from === 0 && frames === audio.frameCount) return audio;
  let byTrim = trims.get(audio);
  if (!byTrim) trims.set(audio, (byTrim = new Map()));
  const key = `${from}:${frames}`;
  let cut = byTrim.get(key);
  if (!cut) {
    cut = {
      sampleRate: audio.sampleRate,
      frameCount: frames,
      channels: audio.channels.map((c) => c.slice(from, from + frames)),
    };
    byTrim.set(key, cut);
  }
  return cut;
}

/** The audio a voice plays: trimmed, then stretched to the pad's tempo when it asks for it. */
export function voiceAudio(
  event: TimelineEvent,
  sound: SoundInfo,
  tempo: number,
  stretches: StretchCache,
): AudioAsset | undefined {
  const region = trimmedAudio(event, sound);
  if (!region || !sound.audio) return undefined;
  const factor = stretchFactor(event, tempo, region.frameCount / region.sampleRate);
  if (factor === undefined) return region;
  const rate = sound.audio.sampleRate;
  const start =
    region === sound.audio ? 0 : (event.trimStart ?? 0) / (sound.nativeRate ?? SAMPLER_NATIVE_RATE);
  const key = StretchCache.key(start, region.frameCount / rate, factor);
  return stretches.stretch(sound.audio, key, region, factor);
}

/**
 * The voices of the events from `fromTick` on, timed from that tick. An event that started
 * earlier is left out unless it is a loop still sounding there, which joins part-way.
 */
export function planVoices(context: PlanContext, fromTick = 0): VoicePlan[] {
  const { events, lanes, sounds, tempo } = context;
  const stretches = context.stretches ?? new StretchCache();
  const tps = ticksPerSecond(tempo);
  const seconds = (tick: number) => (tick - fromTick) / tps;
  const plans: VoicePlan[] = [];
  events.forEach((event, index) => {
    const sound = sounds.get(event.soundId);
    if (!sound) return;
    const end = voiceEndTick(events, index, sound.playMode);
    if (event.tick < fromTick && !(event.isLoop && end > fromTick)) return;
    if (end <= event.tick) return;
    const audio = voiceAudio(event, sound, tempo, stretches);
    if (!audio) return;
    const group = groupOfEvent(event);
    const a = automationAt(lanes, event);
    const rate = playbackRate(
      pitchSemitones(event.midiNote, sound.rootNote, a.pitch, a.tune),
      a.time,
    );
    const length = audio.frameCount / audio.sampleRate;
    const joinedLate = Math.max(0, fromTick - event.tick);
    let offset = 0;
    if (event.isLoop && joinedLate > 0) offset = ((joinedLate / tps) * rate) % length;
    const start = seconds(Math.max(event.tick, fromTick));
    let stop = seconds(end);
    if (!event.isLoop) stop = Math.min(stop, start + length / rate);
    const changes: ChainChange[] = [];
    for (const [target, laneTarget, map] of LANE_TARGETS) {
      for (const p of pointsBetween(
        lanes[group].get(laneTarget),
        Math.max(event.tick, fromTick),
        end,
      ))
        changes.push({ time: seconds(p.tick), target, value: map(p.value) });
    }
    const sendLane = a.fxSend;
    const gain = voiceGain(event.velocity, event.padVolume, sound.amplitude, a.velocity);
    // A hit at velocity 0 plays nothing: no voice, so a stem of nothing else is no file.
    if (gain <= 0) return;
    plans.push({
      event,
      group,
      audio,
      start,
      stop,
      offset,
      loop: event.isLoop === true,
      rate,
      gain,
      level: levelGain(a.level),
      lpf: lowPassCutoff(a.lpf),
      hpf: highPassCutoff(a.hpf),
      pan: panPosition(a.pan),
      send:
        sendLane !== undefined
          ? sendLane / 127
          : (context.sends[['a', 'b', 'c', 'd'].indexOf(group)] ?? 0),
      attack: envelopeRampSeconds(a.attack),
      release: envelopeRampSeconds(a.release),
      changes,
    });
  });
  return plans;
}

/** Whether anything in these voices changes pitch (the offline render then runs at 88.2 kHz). */
export function changesPitch(context: PlanContext): boolean {
  for (const event of context.events) {
    const sound = context.sounds.get(event.soundId);
    if (!sound?.audio) continue;
    if ((event.padPitchFine ?? 0) !== 0) return true;
    if (event.midiNote !== (sound.rootNote ?? DEFAULT_ROOT_NOTE)) return true;
  }
  for (const group of ['a', 'b', 'c', 'd'] as const) {
    const away = (target: number, centre: number) =>
      (context.lanes[group].get(target) ?? []).some((p) => p.value !== centre);
    if (away(TARGET.pitch, 64) || away(TARGET.tune, 64) || away(TARGET.time, 60)) return true;
  }
  return false;
}
