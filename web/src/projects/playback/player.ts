// Real-time playback of a project, one player per viewer. A 25 ms timer watches the scene that
// sounds; shortly before it ends the next one is scheduled whole, so scenes join without a gap:
// the pending scene (a jump asked for), else the song's next scene, else the same scene again.
import type { AudioAsset } from '../../audio/asset';
import { whilePlaying } from '../../audio/playbackStops';
import { errorMessage } from '../../platform/errors';
import { log } from '../../platform/log';
import type { SamplerProject } from '../codec/types';
import type { SceneTrack } from '../model/editor';
import { buildEffect, scheduleVoice, type VoiceHandle } from './graph';
import { masterGain, type MasterEffect } from './masterEffect';
import { prepareStretches } from './renderer';
import { mergeLoopEvents, voiceKey, type TimelineEvent } from './events';
import type { PlaybackSetup } from './setup';
import { loopAutomationKey, ticksPerSecond } from './voice';
import { planVoices, type VoicePlan } from './voicePlan';

export const SCHEDULER_INTERVAL_MS = 25;
/** How long before a scene ends the next one is scheduled. */
const LOOKAHEAD_SECONDS = 0.1;
/** Time between asking to play and the first sound, so the first hit is not cut. */
const START_LEAD_SECONDS = 0.05;

export type PlayerContext = BaseAudioContext & { resume(): Promise<void> };

export interface PlayerState {
  playing: boolean;
  paused: boolean;
  currentTick: number;
  currentScene: number;
  pendingScene: number | null;
  /** The index in the song of the scene that sounds, when a song is on. */
  songPosition: number | null;
  /** The whole project in ticks. */
  duration: number;
}

export interface PlayerDeps {
  context(): Promise<PlayerContext>;
  /** Called every display frame while playing (requestAnimationFrame in the page). */
  requestFrame?(callback: () => void): number;
  cancelFrame?(handle: number): void;
  yieldToPage?: () => Promise<void>;
  /** The end of the song. */
  onEnded?(): void;
}

interface Segment {
  sceneIndex: number;
  songPosition: number | null;
  fromTick: number;
  /** Context times. */
  start: number;
  end: number;
  voices: VoiceHandle[];
  /** No scene follows: the song ends with this one. */
  endsSong?: boolean;
}

/**
 * The song as scene indices: entries that name no scene are skipped; none or only scene 1 is no
 * song. While editing, an entry names the working scene whose origin is that stored scene (a
 * scene moved or deleted in the editor must not make the song play another one).
 */
export function songScenes(
  project: SamplerProject,
  sceneCount: number,
  tracks?: readonly SceneTrack[],
): number[] | null {
  const song = project.song ?? [];
  if (song.length === 0 || song.every((n) => n === 1)) return null;
  const sceneOf = (n: number) => (tracks ? tracks.findIndex((t) => t.origin === n - 1) : n - 1);
  const scenes = song.map(sceneOf).filter((i) => i >= 0 && i < sceneCount);
  return scenes.length > 0 ? scenes : null;
}

const EPSILON_SECONDS = 1e-6;

/** Where a scheduled live loop is: enough to continue its phase in the scene after. */
interface LoopRun {
  /** Context time the voice starts, and the seconds into its audio it starts at. */
  start: number;
  offset: number;
  rate: number;
  /** Context time it is scheduled to stop. */
  stop: number;
  frames: number;
}

/**
 * A live loop that plays on into the next scene keeps its phase: each scene is scheduled on its
 * own, and starting the loop afresh at every boundary would be heard as a jump back.
 */
function carryLoopPhase(loops: Map<string, LoopRun>, plans: VoicePlan[], at: number): void {
  for (const plan of plans) {
    if (!plan.loop || plan.start > EPSILON_SECONDS) continue;
    const was = loops.get(voiceKey(plan.event));
    if (!was || Math.abs(was.stop - at) > EPSILON_SECONDS) continue;
    if (was.rate !== plan.rate || was.frames !== plan.audio.frameCount) continue;
    const length = plan.audio.frameCount / plan.audio.sampleRate;
    plan.offset = (was.offset + (at - was.start) * was.rate) % length;
  }
}

export class ProjectPlayer {
  private readonly listeners = new Set<(state: PlayerState) => void>();
  private readonly song: number[] | null;
  /** Each scene's events, listed once. */
  private readonly sceneEvents: TimelineEvent[][];
  private ctx: PlayerContext | null = null;
  private master: GainNode | null = null;
  private effectInput: AudioNode | null = null;
  private timer: ReturnType<typeof setInterval> | null = null;
  private frame: number | null = null;
  private segments: Segment[] = [];
  /** The live loops scheduled since playback started, by voice. */
  private readonly loops = new Map<string, LoopRun>();
  private pending: number | null = null;
  private pausedAt: { tick: number; songPosition: number | null } | null = null;
  private stopped = { scene: 0, tick: 0, songPosition: null as number | null };
  private stretchesReady = false;
  private generation = 0;
  /** Escape stops a player that is playing. */
  private readonly unregister = whilePlaying(() => {
    if (this.isPlaying()) this.stop();
  });

  constructor(
    private readonly setup: PlaybackSetup,
    private readonly deps: PlayerDeps,
  ) {
    this.song = songScenes(setup.project, setup.spans.length, setup.sceneTracks);
    // Loops are joined within a scene only: scenes are scheduled one by one, and a loop joined
    // into the scene before would be missing when a jump or the song plays its scene alone.
    const unmerged: TimelineEvent[][] = setup.spans.map(() => []);
    for (const e of setup.timeline) unmerged[e.sceneIndex]?.push(e);
    const automation = loopAutomationKey(setup.lanes, (id) => setup.sounds.get(id)?.rootNote);
    this.sceneEvents = unmerged.map((events) => mergeLoopEvents(events, automation));
    this.stopped = this.rewound();
  }

  /** The start: the song's first scene when a song is on. */
  private rewound() {
    const scene = this.song ? this.song[0] : 0;
    const tick = this.setup.spans[scene]?.startTick ?? 0;
    return { scene, tick, songPosition: this.song ? 0 : null };
  }

  subscribe(listener: (state: PlayerState) => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  state(): PlayerState {
    const spans = this.setup.spans;
    const duration = spans.length > 0 ? spans[spans.length - 1].endTick : 0;
    const base = { pendingScene: this.pending, duration };
    const segment = this.sounding();
    if (segment && this.ctx) {
      const span = spans[segment.sceneIndex];
      const elapsed = Math.max(0, this.ctx.currentTime - segment.start);
      const tick = segment.fromTick + elapsed * ticksPerSecond(this.setup.tempo);
      return {
        ...base,
        playing: true,
        paused: false,
        currentTick: Math.min(span.endTick - 1, tick),
        currentScene: segment.sceneIndex,
        songPosition: segment.songPosition,
      };
    }
    return {
      ...base,
      playing: false,
      paused: this.pausedAt !== null,
      currentTick: this.pausedAt?.tick ?? this.stopped.tick,
      currentScene: this.sceneAt(this.pausedAt?.tick ?? this.stopped.tick),
      songPosition: this.pausedAt?.songPosition ?? this.stopped.songPosition,
    };
  }

  /**
   * Plays from a tick (by default the current position): its scene from there on, the song
   * following that scene.
   */
  async play(fromTick?: number): Promise<void> {
    const current = this.state();
    const tick = fromTick ?? current.currentTick;
    const scene = this.sceneAt(tick);
    const position =
      fromTick === undefined && current.songPosition !== null
        ? current.songPosition
        : this.songPositionFor(scene, current.songPosition ?? 0);
    if (this.song && position === null) {
      await this.startAt(this.song[0], this.setup.spans[this.song[0]]?.startTick ?? 0, 0);
      return;
    }
    await this.startAt(scene, tick, position);
  }

  pause(): void {
    if (!this.isPlaying()) return;
    const s = this.state();
    const span = this.setup.spans[s.currentScene];
    const tick = Math.max(span.startTick, Math.min(span.endTick - 1, Math.floor(s.currentTick)));
    this.halt();
    this.pausedAt = { tick, songPosition: s.songPosition };
    this.publish();
  }

  async resume(): Promise<void> {
    const at = this.pausedAt;
    if (!at) return;
    await this.startAt(this.sceneAt(at.tick), at.tick, at.songPosition);
  }

  /** Stops, forgets the pause and any pending jump, and rewinds the song. */
  stop(): void {
    this.halt();
    this.pausedAt = null;
    this.pending = null;
    this.stopped = this.rewound();
    this.publish();
  }

  /**
   * A scene jump. While playing it waits for the scene boundary, or with `immediate` cuts every
   * voice and starts the scene now; while stopped it only moves the position.
   */
  async jumpToScene(sceneIndex: number, options: { immediate?: boolean } = {}): Promise<void> {
    const span = this.setup.spans[sceneIndex];
    if (!span) return;
    if (!this.isPlaying()) {
      const songPosition = this.songPositionFor(sceneIndex, this.state().songPosition ?? 0);
      if (this.pausedAt) this.pausedAt = { tick: span.startTick, songPosition };
      else this.stopped = { scene: sceneIndex, tick: span.startTick, songPosition };
      this.publish();
      return;
    }
    if (options.immediate) {
      await this.startAt(
        sceneIndex,
        span.startTick,
        this.songPositionFor(sceneIndex, this.state().songPosition ?? 0),
      );
      return;
    }
    this.pending = sceneIndex;
    this.publish();
  }

  isPlaying(): boolean {
    return this.timer !== null;
  }

  dispose(): void {
    this.halt();
    this.listeners.clear();
    this.unregister();
  }

  private sceneAt(tick: number): number {
    const i = this.setup.spans.findIndex((s) => tick >= s.startTick && tick < s.endTick);
    return i < 0 ? 0 : i;
  }

  /** The first song position that plays the scene from `from` on, else from the start. */
  private songPositionFor(scene: number, from: number): number | null {
    if (!this.song) return null;
    const later = this.song.findIndex((s, i) => i >= from && s === scene);
    if (later >= 0) return later;
    const any = this.song.indexOf(scene);
    return any >= 0 ? any : null;
  }

  private sounding(): Segment | undefined {
    if (!this.ctx || this.segments.length === 0) return undefined;
    const now = this.ctx.currentTime;
    return [...this.segments].reverse().find((s) => s.start <= now) ?? this.segments[0];
  }

  private async startAt(scene: number, tick: number, songPosition: number | null) {
    const generation = ++this.generation;
    this.halt();
    this.generation = generation;
    this.pausedAt = null;
    try {
      if (!this.stretchesReady) {
        await prepareStretches(this.setup, this.setup.events, this.deps.yieldToPage);
        this.stretchesReady = true;
      }
      const ctx = await this.deps.context();
      if (generation !== this.generation) return;
      if (ctx.state === 'suspended') await ctx.resume();
      if (ctx.state === 'closed') throw new Error('the audio output is closed');
      this.connect(ctx);
      this.schedule(scene, tick, songPosition, ctx.currentTime + START_LEAD_SECONDS);
      this.timer = setInterval(() => this.onTimer(), SCHEDULER_INTERVAL_MS);
      this.startFrames();
      this.publish();
    } catch (e) {
      log('error', `Error playing project: ${errorMessage(e)}`);
      this.stop();
    }
  }

  private connect(ctx: PlayerContext) {
    if (this.ctx === ctx && this.master) return;
    this.ctx = ctx;
    const groups = new Set(this.setup.events.map((e) => e.patternName[0])).size;
    this.master = ctx.createGain();
    this.master.gain.value = masterGain(groups, 'playback');
    this.master.connect(ctx.destination);
    const bus = buildEffect(ctx, this.setup.effect, this.setup.model);
    bus?.output.connect(this.master);
    this.effectInput = bus?.input ?? null;
  }

  private schedule(scene: number, fromTick: number, songPosition: number | null, at: number) {
    const span = this.setup.spans[scene];
    const plans = planVoices({ ...this.setup, events: this.sceneEvents[scene] }, fromTick);
    carryLoopPhase(this.loops, plans, at);
    for (const plan of plans)
      if (plan.loop)
        this.loops.set(voiceKey(plan.event), {
          start: at + plan.start,
          offset: plan.offset,
          rate: plan.rate,
          stop: at + plan.stop,
          frames: plan.audio.frameCount,
        });
    const voices = plans.map((plan) =>
      scheduleVoice(this.ctx!, plan, at, this.master!, this.effectInput),
    );
    const end = at + (span.endTick - fromTick) / ticksPerSecond(this.setup.tempo);
    this.segments.push({ sceneIndex: scene, songPosition, fromTick, start: at, end, voices });
  }

  private nextScene(current: Segment): { scene: number; songPosition: number | null } | null {
    if (this.pending !== null) {
      const scene = this.pending;
      this.pending = null;
      return { scene, songPosition: this.songPositionFor(scene, (current.songPosition ?? -1) + 1) };
    }
    if (this.song && current.songPosition !== null) {
      const next = current.songPosition + 1;
      return next < this.song.length ? { scene: this.song[next], songPosition: next } : null;
    }
    return { scene: current.sceneIndex, songPosition: null };
  }

  private onTimer() {
    const ctx = this.ctx;
    if (!ctx) return;
    if (ctx.state === 'closed') {
      this.stop();
      return;
    }
    if (ctx.state === 'suspended') {
      void ctx.resume().catch(() => {});
      return;
    }
    const now = ctx.currentTime;
    const last = this.segments[this.segments.length - 1];
    if (now + LOOKAHEAD_SECONDS >= last.end && !last.endsSong) {
      const next = this.nextScene(last);
      if (next) {
        const span = this.setup.spans[next.scene];
        this.schedule(next.scene, span.startTick, next.songPosition, last.end);
      } else last.endsSong = true;
    }
    if (last.endsSong && now >= last.end) {
      this.stop();
      this.deps.onEnded?.();
      return;
    }
    this.segments = this.segments.filter((s) => s.end > now || s === this.segments.at(-1));
  }

  private startFrames() {
    const request = this.deps.requestFrame;
    if (!request) return;
    const loop = () => {
      if (!this.isPlaying()) return;
      this.publish();
      this.frame = request(loop);
    };
    this.frame = request(loop);
  }

  private halt() {
    this.generation++;
    if (this.timer !== null) clearInterval(this.timer);
    this.timer = null;
    if (this.frame !== null) this.deps.cancelFrame?.(this.frame);
    this.frame = null;
    for (const segment of this.segments)
      for (const { source } of segment.voices) {
        try {
          source.stop();
          source.disconnect();
        } catch {
          // A voice that already ended.
        }
      }
    this.segments = [];
    this.loops.clear();
  }

  private publish() {
    const state = this.state();
    for (const listener of this.listeners) listener(state);
  }
}

export interface PreviewOptions {
  /** Seconds into the sound. */
  offset?: number;
  effect: MasterEffect;
  /** The four group sends (0-1). */
  sends: readonly number[];
  model?: string;
}

/**
 * Plays one sound from an offset, through the master effect when any group sends to it (at the
 * mean of the four sends). Answers the playing source, or null when it could not start.
 */
export async function previewSound(
  context: () => Promise<PlayerContext>,
  audio: AudioAsset,
  options: PreviewOptions,
): Promise<AudioBufferSourceNode | null> {
  try {
    const ctx = await context();
    if (ctx.state === 'suspended') await ctx.resume();
    const buffer = ctx.createBuffer(audio.channels.length, audio.frameCount, audio.sampleRate);
    audio.channels.forEach((data, c) => buffer.copyToChannel(new Float32Array(data), c));
    const source = ctx.createBufferSource();
    source.buffer = buffer;
    source.connect(ctx.destination);
    if (options.sends.some((s) => s > 0)) {
      const bus = buildEffect(ctx, options.effect, options.model);
      if (bus) {
        const send = ctx.createGain();
        send.gain.value = options.sends.reduce((a, b) => a + b, 0) / options.sends.length;
        source.connect(send).connect(bus.input);
        bus.output.connect(ctx.destination);
      }
    }
    source.start(0, Math.max(0, options.offset ?? 0));
    source.onended = whilePlaying(() => source.stop());
    return source;
  } catch (e) {
    log('error', `Error previewing sound: ${errorMessage(e)}`);
    return null;
  }
}
