// The Sample Editor's one player: a single preview (`play`) and polyphonic notes (`playNote`,
// `releaseNote`) on the shared audio context, with the document's level, pan, envelope and
// pitch, and the window's list of sounding notes, `kestrinActiveNotes`.
import { audioContextManager, whilePlaying, type PcmBuffer } from '../audio';
import { errorMessage } from '../platform/errors';
import { log } from '../platform/log';

/** What the player uses of an audio context (the webview's `AudioContext` fits). */
export interface PlayerContext {
  readonly currentTime: number;
  readonly destination: AudioNode;
  createBuffer(channels: number, length: number, rate: number): AudioBuffer;
  createBufferSource(): AudioBufferSourceNode;
  createGain(): GainNode;
  createStereoPanner(): StereoPannerNode;
}

export interface NoteRequest {
  noteId: string;
  buffer: PcmBuffer;
  /** Seconds into the buffer. */
  startTime?: number;
  /** Seconds to play; to the end when absent. */
  duration?: number;
  loop?: boolean;
  loopStart?: number;
  loopEnd?: number;
  /** Plays straight and only loops once released. */
  loopOnRelease?: boolean;
  /** The device's amplitude: 100 is full level. */
  amplitude?: number;
  gainDb?: number;
  pan?: number;
  /** 0-255 each. */
  attack?: number;
  release?: number;
  playbackRate?: number;
  /** Semitones the note follows, live changes included. */
  pitch?: number;
  followPitch?: boolean;
  onEnded?: () => void;
}

interface Voice {
  id: string;
  source: AudioBufferSourceNode;
  gain: GainNode;
  panner: StereoPannerNode;
  baseRate: number;
  followPitch: boolean;
  releaseSeconds: number;
  loopOnRelease?: { start: number; end: number };
  released: boolean;
  startedAt: number;
  onEnded?: () => void;
}

export interface PlayerDeps {
  getContext(): Promise<PlayerContext>;
  /** Called when a play fails because the output device went away. */
  recreateContext?(): Promise<unknown>;
  /** Where `kestrinActiveNotes` lives (the window). */
  host?: { kestrinActiveNotes?: string[] };
}

/** Seconds an envelope value 0-255 spans. */
export const envelopeSeconds = (v: number) => (Math.max(0, Math.min(255, v)) / 255) * 8;
export const DEFAULT_RELEASE_SECONDS = 0.05;
const LIVE_SMOOTHING = 0.01;

export function levelOf(r: Pick<NoteRequest, 'amplitude' | 'gainDb'>): number {
  if (r.amplitude !== undefined) return Math.max(0, Math.min(1, r.amplitude / 100));
  if (r.gainDb !== undefined) return 10 ** (r.gainDb / 20);
  return 1;
}

const panOf = (pan: number) => Math.max(-1, Math.min(1, pan / 100));

function contextBuffer(ctx: PlayerContext, pcm: PcmBuffer): AudioBuffer {
  const Native = (globalThis as { AudioBuffer?: typeof AudioBuffer }).AudioBuffer;
  if (Native && pcm instanceof Native) return pcm;
  const out = ctx.createBuffer(pcm.numberOfChannels, Math.max(1, pcm.length), pcm.sampleRate);
  for (let c = 0; c < pcm.numberOfChannels; c++)
    out.copyToChannel(new Float32Array(pcm.getChannelData(c)), c);
  return out;
}

export class EditorPlayer {
  private readonly voices = new Map<string, Voice>();
  private readonly stopListeners = new Set<() => void>();
  private previewId: string | null = null;
  private pitch = 0;
  private ctx: PlayerContext | null = null;

  constructor(private readonly deps: PlayerDeps) {}

  private get host() {
    return this.deps.host ?? (globalThis as { kestrinActiveNotes?: string[] });
  }

  private notes(): string[] {
    const h = this.host;
    if (!Array.isArray(h.kestrinActiveNotes)) h.kestrinActiveNotes = [];
    return h.kestrinActiveNotes;
  }

  private addNote(id: string) {
    const list = this.notes();
    if (!list.includes(id)) list.push(id);
  }

  private removeNote(id: string) {
    const list = this.notes();
    const at = list.indexOf(id);
    if (at >= 0) list.splice(at, 1);
  }

  activeNotes(): readonly string[] {
    return [...this.notes()];
  }

  isPlaying(id: string): boolean {
    const v = this.voices.get(id);
    return !!v && !v.released;
  }

  /** Hears `stopAll`, so keyboards can clear their marks. */
  onStopAll(listener: () => void): () => void {
    this.stopListeners.add(listener);
    return () => this.stopListeners.delete(listener);
  }

  /** One preview at a time: a new one stops the last. */
  async play(request: NoteRequest): Promise<boolean> {
    if (this.previewId) this.stopNote(this.previewId);
    this.previewId = request.noteId;
    return this.start(request, 'Error playing audio:');
  }

  playNote(request: NoteRequest): Promise<boolean> {
    return this.start(request, 'Error playing note:');
  }

  private async start(r: NoteRequest, failure: string): Promise<boolean> {
    // Marked at once so a release that comes while the context starts is not lost.
    this.addNote(r.noteId);
    let ctx: PlayerContext;
    try {
      ctx = await this.deps.getContext();
    } catch (e) {
      this.removeNote(r.noteId);
      log('error', `${failure} ${errorMessage(e)}`);
      if (/audio device/i.test(errorMessage(e))) void this.deps.recreateContext?.();
      return false;
    }
    // Released or stopped while the context was coming up.
    if (!this.notes().includes(r.noteId)) return false;
    this.ctx = ctx;
    try {
      this.stopNote(r.noteId, false);
      this.addNote(r.noteId);
      const buffer = contextBuffer(ctx, r.buffer);
      const source = ctx.createBufferSource();
      source.buffer = buffer;
      const baseRate = r.playbackRate ?? 1;
      const follow = r.followPitch ?? false;
      source.playbackRate.value = baseRate * (follow ? 2 ** ((r.pitch ?? this.pitch) / 12) : 1);
      const gain = ctx.createGain();
      const panner = ctx.createStereoPanner();
      panner.pan.value = panOf(r.pan ?? 0);
      const now = ctx.currentTime;
      const level = levelOf(r);
      const attack = envelopeSeconds(r.attack ?? 0);
      gain.gain.setValueAtTime(0, now);
      gain.gain.linearRampToValueAtTime(level, now + attack);
      source.connect(gain);
      gain.connect(panner);
      panner.connect(ctx.destination);
      const bufferSeconds = buffer.length / buffer.sampleRate;
      const from = Math.max(0, Math.min(bufferSeconds, r.startTime ?? 0));
      const loopStart = Math.max(0, Math.min(bufferSeconds, r.loopStart ?? 0));
      const loopEnd = Math.max(loopStart, Math.min(bufferSeconds, r.loopEnd ?? bufferSeconds));
      if (r.loop && !r.loopOnRelease) {
        source.loop = true;
        source.loopStart = loopStart;
        source.loopEnd = loopEnd;
        source.start(now, from);
      } else if (r.duration !== undefined) source.start(now, from, Math.max(0, r.duration));
      else source.start(now, from);
      const voice: Voice = {
        id: r.noteId,
        source,
        gain,
        panner,
        baseRate,
        followPitch: follow,
        releaseSeconds:
          r.release !== undefined ? envelopeSeconds(r.release) : DEFAULT_RELEASE_SECONDS,
        loopOnRelease: r.loop && r.loopOnRelease ? { start: loopStart, end: loopEnd } : undefined,
        released: false,
        startedAt: now,
        onEnded: r.onEnded,
      };
      source.onended = () => this.ended(voice);
      this.voices.set(r.noteId, voice);
      return true;
    } catch (e) {
      this.removeNote(r.noteId);
      log('error', `${failure} ${errorMessage(e)}`);
      if (/audio device/i.test(errorMessage(e))) void this.deps.recreateContext?.();
      return false;
    }
  }

  private ended(voice: Voice) {
    if (this.voices.get(voice.id) !== voice) return;
    this.voices.delete(voice.id);
    this.removeNote(voice.id);
    if (this.previewId === voice.id) this.previewId = null;
    voice.onEnded?.();
  }

  /** Fades the note out over its release time, looping first when it loops on release. */
  releaseNote(noteId: string): void {
    const v = this.voices.get(noteId);
    this.removeNote(noteId);
    if (!v || v.released || !this.ctx) return;
    v.released = true;
    const now = this.ctx.currentTime;
    if (v.loopOnRelease) {
      v.source.loop = true;
      v.source.loopStart = v.loopOnRelease.start;
      v.source.loopEnd = v.loopOnRelease.end;
    }
    const g = v.gain.gain;
    const current = g.value;
    g.cancelScheduledValues(now);
    g.setValueAtTime(current, now);
    g.linearRampToValueAtTime(0, now + v.releaseSeconds);
    v.source.stop(now + v.releaseSeconds);
  }

  /** Stops a note at once. */
  stopNote(noteId: string, notify = true): void {
    const v = this.voices.get(noteId);
    this.removeNote(noteId);
    if (!v) return;
    this.voices.delete(noteId);
    if (this.previewId === noteId) this.previewId = null;
    try {
      v.source.onended = null;
      v.source.stop();
    } catch {
      // a source never started cannot stop
    }
    v.source.disconnect();
    v.gain.disconnect();
    v.panner.disconnect();
    if (notify) v.onEnded?.();
  }

  stopAll(): void {
    for (const id of [...this.voices.keys()]) this.stopNote(id);
    this.notes().length = 0;
    this.previewId = null;
    this.stopListeners.forEach((l) => l());
  }

  private ramp(param: AudioParam, value: number) {
    const now = this.ctx?.currentTime ?? 0;
    param.cancelScheduledValues(now);
    param.setValueAtTime(param.value, now);
    param.linearRampToValueAtTime(value, now + LIVE_SMOOTHING);
  }

  /** The amplitude knob: every sounding voice follows at once. */
  setAmplitude(amplitude: number): void {
    const level = levelOf({ amplitude });
    for (const v of this.voices.values()) if (!v.released) this.ramp(v.gain.gain, level);
  }

  setPan(pan: number): void {
    for (const v of this.voices.values()) this.ramp(v.panner.pan, panOf(pan));
  }

  setPitch(pitch: number): void {
    this.pitch = pitch;
    for (const v of this.voices.values())
      if (v.followPitch) this.ramp(v.source.playbackRate, v.baseRate * 2 ** (pitch / 12));
  }

  /** The current rate of a note, so a playhead follows live pitch changes. */
  rateOf(noteId: string): number | null {
    const v = this.voices.get(noteId);
    return v ? v.source.playbackRate.value : null;
  }
}

let shared: EditorPlayer | null = null;

/** The page's one player, on the shared audio context. */
export function editorPlayer(): EditorPlayer {
  if (!shared) {
    const player = new EditorPlayer({
      getContext: async () =>
        (await audioContextManager().getAudioContext()) as unknown as PlayerContext,
      recreateContext: () => audioContextManager().recreateContext(),
    });
    // The page's one editor player: Escape stops whatever it plays.
    whilePlaying(() => player.stopAll());
    shared = player;
  }
  return shared;
}
