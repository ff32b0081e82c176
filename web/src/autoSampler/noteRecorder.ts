// The per-page note recorder: the chosen input's stream and level graph, and the recording of one
// note (recorder started, pre-roll, note-on, sustain, note-off, post-note). Every wait is followed
// by a look at the generation, so a clean-up or a new stream cancels a note at its next step, and
// a note that was switched on is always switched off.
import { errorMessage } from '../platform/errors';
import { log } from '../platform/log';
import { valueStore, type ValueStore } from '../platform/valueStore';
import type { MediaDeviceLike } from './audioInputs';
import { isLoopbackLabel } from './config';
import { classifyMediaError, isKnownMediaError, type SystemName } from './mediaErrors';

export interface MediaTrackLike {
  stop(): void;
}

export interface MediaStreamLike {
  getTracks(): MediaTrackLike[];
}

export interface MediaRecorderLike {
  readonly state: string;
  readonly mimeType?: string;
  ondataavailable: ((event: { data: Blob }) => void) | null;
  onstart: ((event: unknown) => void) | null;
  onstop: ((event: unknown) => void) | null;
  onerror: ((event: unknown) => void) | null;
  start(timeslice?: number): void;
  stop(): void;
}

export interface MediaRecorderCtor {
  new (
    stream: MediaStreamLike,
    options?: { mimeType?: string; audioBitsPerSecond?: number },
  ): MediaRecorderLike;
  isTypeSupported?(type: string): boolean;
}

/** The input's gain, analyser and monitor nodes. */
export interface LevelGraph {
  setGain(gain: number): void;
  setMonitor(on: boolean): void;
  /** The largest |byte − 128| / 128 of the analyser's time-domain data. */
  peak(): number;
  /** The RMS of (byte − 128) / 128 over the analyser's time-domain data, at most 1. */
  rms(): number;
  disconnect(): void;
}

export interface MediaDeps {
  getUserMedia(constraints: MediaStreamConstraints): Promise<MediaStreamLike>;
  MediaRecorder: MediaRecorderCtor | undefined;
  /** Builds the graph on the shared context, resuming it (waiting at most 1,000 ms). */
  buildGraph(stream: MediaStreamLike, gain: number, monitor: boolean): Promise<LevelGraph>;
  /** The label of an input, '' when unknown. */
  labelOf(deviceId: string): Promise<string>;
  /** The audio inputs, where they come from elsewhere than the web view's own list. */
  listInputs?(): Promise<MediaDeviceLike[]>;
  system: SystemName;
  /** The next animation frame. */
  frame(callback: () => void): number;
  cancelFrame(handle: number): void;
  now(): number;
}

/**
 * Opens an input the way a note is recorded from it: that device exactly, and the browser's echo
 * cancelling, noise suppression and gain control off, which would bend a synth's sound, unless it
 * is a loopback input, which carries none of them.
 */
export async function openInput(deps: MediaDeps, inputId: string): Promise<MediaStreamLike> {
  const label = await deps.labelOf(inputId).catch(() => '');
  const audio: MediaTrackConstraints = isLoopbackLabel(label)
    ? { deviceId: { exact: inputId } }
    : {
        deviceId: { exact: inputId },
        echoCancellation: false,
        noiseSuppression: false,
        autoGainControl: false,
      };
  return deps.getUserMedia({ audio });
}

export type Phase = 'idle' | 'pre-roll' | 'recording' | 'post-note';

export interface NoteRecorderState {
  isInitialized: boolean;
  isRecording: boolean;
  audioLevel: number;
  error: string | null;
  errorName: string | null;
  currentPhase: Phase;
}

export interface NoteTimes {
  preRollTime: number;
  sustainTime: number;
  postNoteTime: number;
}

export type NoteSender = (note: number, velocity: number, channel: number) => boolean;

export class RecordingCancelledError extends Error {
  constructor() {
    super('Recording cancelled');
    this.name = 'RecordingCancelledError';
  }
}

export const RECORDER_TYPES = [
  'audio/webm;codecs=opus',
  'audio/webm',
  'audio/ogg;codecs=opus',
  'audio/mp4',
];
export const RECORDER_START_MS = 5000;
const LEVEL_EVERY_MS = 50;
const DISCONNECTED = 'MIDI output disconnected during recording. Please reconnect and try again.';

const wait = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

export class NoteRecorder {
  readonly state: ValueStore<NoteRecorderState> = valueStore<NoteRecorderState>({
    isInitialized: false,
    isRecording: false,
    audioLevel: 0,
    error: null,
    errorName: null,
    currentPhase: 'idle',
  });
  private generation = 0;
  private stream: MediaStreamLike | null = null;
  private graph: LevelGraph | null = null;
  private pendingOff: (() => void) | null = null;
  private levelFrame: number | null = null;

  constructor(private readonly deps: MediaDeps) {}

  private patch(p: Partial<NoteRecorderState>) {
    this.state.set({ ...this.state.get(), ...p });
  }

  private sendPendingOff() {
    const off = this.pendingOff;
    this.pendingOff = null;
    off?.();
  }

  private release() {
    this.graph?.disconnect();
    this.graph = null;
    for (const t of this.stream?.getTracks() ?? []) t.stop();
    this.stream = null;
    this.patch({ isInitialized: false });
  }

  /** Opens the input; false (with the error published) when it cannot be opened. */
  async initialize(inputId: string, gain: number, monitor = false): Promise<boolean> {
    const gen = ++this.generation;
    this.sendPendingOff();
    this.release();
    let stream: MediaStreamLike | null = null;
    try {
      stream = await openInput(this.deps, inputId);
      if (gen !== this.generation) throw new RecordingCancelledError();
      const graph = await this.deps.buildGraph(stream, gain, monitor);
      if (gen !== this.generation) {
        graph.disconnect();
        throw new RecordingCancelledError();
      }
      this.stream = stream;
      this.graph = graph;
      this.patch({ isInitialized: true, error: null, errorName: null });
      return true;
    } catch (e) {
      if (this.stream !== stream) for (const t of stream?.getTracks() ?? []) t.stop();
      if (e instanceof RecordingCancelledError) return false;
      const c = classifyMediaError(e, this.deps.system);
      log('error', `[AutoSampler] Audio stream failed: name=${c.name} message=${errorMessage(e)}`);
      this.patch({ isInitialized: false, error: c.body, errorName: c.name });
      return false;
    }
  }

  isInitialized(): boolean {
    return this.stream !== null;
  }

  setGain(gain: number): void {
    this.graph?.setGain(gain);
  }

  setMonitorEnabled(on: boolean): void {
    this.graph?.setMonitor(on);
  }

  private createRecorder(stream: MediaStreamLike): { rec: MediaRecorderLike; type: string } {
    const Ctor = this.deps.MediaRecorder;
    if (!Ctor) throw new Error('MediaRecorder not supported by this browser');
    const type = RECORDER_TYPES.find((t) => Ctor.isTypeSupported?.(t) ?? false) ?? '';
    try {
      return {
        rec: new Ctor(stream, {
          ...(type ? { mimeType: type } : {}),
          audioBitsPerSecond: 128_000,
        }),
        type,
      };
    } catch {
      try {
        return { rec: new Ctor(stream), type: '' };
      } catch {
        throw new Error('MediaRecorder not supported by this browser');
      }
    }
  }

  /**
   * Records one note and answers its audio. The recorder runs before the note-on: the pre-roll
   * is recorded, and the attack that follows the note-on at once is never lost.
   */
  async recordNote(
    note: number,
    velocity: number,
    channel: number,
    times: NoteTimes,
    noteOn: NoteSender,
    noteOff: NoteSender,
  ): Promise<Blob> {
    const gen = this.generation;
    const stream = this.stream;
    let rec: MediaRecorderLike | null = null;
    let failure: Error | null = null;
    const check = () => {
      if (gen !== this.generation) throw new RecordingCancelledError();
      if (failure) throw failure;
    };
    try {
      if (!stream) throw new Error('Audio stream not initialized');
      this.patch({ isRecording: true, error: null, errorName: null });
      const made = this.createRecorder(stream);
      const r = made.rec;
      rec = r;
      const chunks: Blob[] = [];
      let started!: () => void;
      let stopped!: () => void;
      const startedP = new Promise<void>((resolve) => (started = resolve));
      const stoppedP = new Promise<void>((resolve) => (stopped = resolve));
      r.ondataavailable = (e) => {
        if (e.data && e.data.size > 0) chunks.push(e.data);
      };
      r.onstart = () => started();
      r.onstop = () => stopped();
      r.onerror = (e) => {
        const inner = (e as { error?: unknown } | null)?.error ?? e;
        failure = new Error(`MediaRecorder error: ${errorMessage(inner)}`);
        started();
        stopped();
      };
      r.start();
      let timer: ReturnType<typeof setTimeout> | undefined;
      const timedOut = await Promise.race([
        startedP.then(() => false),
        new Promise<boolean>(
          (resolve) => (timer = setTimeout(() => resolve(true), RECORDER_START_MS)),
        ),
      ]);
      clearTimeout(timer);
      check();
      if (timedOut) throw new Error('MediaRecorder failed to start within timeout');

      this.patch({ currentPhase: 'pre-roll' });
      await wait(times.preRollTime);
      check();

      let reached: boolean;
      try {
        reached = noteOn(note, velocity, channel);
      } catch (e) {
        throw new Error(`MIDI device error: ${errorMessage(e)}`, { cause: e });
      }
      this.pendingOff = () => {
        let ok: boolean;
        try {
          ok = noteOff(note, 0, channel);
        } catch {
          ok = false;
        }
        if (!ok)
          log('warn', 'MIDI Note Off did not reach the device (output may have disconnected).');
      };
      if (!reached) throw new Error(DISCONNECTED);

      this.patch({ currentPhase: 'recording' });
      await wait(times.sustainTime);
      check();
      this.sendPendingOff();

      this.patch({ currentPhase: 'post-note' });
      await wait(times.postNoteTime);
      check();
      r.stop();
      await stoppedP;
      check();
      this.patch({ currentPhase: 'idle', isRecording: false });
      return new Blob(chunks, { type: r.mimeType || made.type || 'audio/webm' });
    } catch (e) {
      this.sendPendingOff();
      if (rec && rec.state !== 'inactive') {
        try {
          rec.stop();
        } catch {
          // Already stopped by its own failure.
        }
      }
      const cancelled = e instanceof RecordingCancelledError;
      this.patch({
        currentPhase: 'idle',
        isRecording: false,
        ...(cancelled
          ? {}
          : {
              error: isKnownMediaError(e)
                ? classifyMediaError(e, this.deps.system).body
                : errorMessage(e),
            }),
      });
      throw e;
    }
  }

  /** Reports the level every animation frame, at most every 50 ms. */
  startLevelMonitor(report: (level: number) => void): void {
    this.stopLevelMonitor();
    let last = -Infinity;
    const tick = () => {
      const now = this.deps.now();
      if (this.graph && now - last >= LEVEL_EVERY_MS) {
        last = now;
        report(this.graph.peak());
      }
      this.levelFrame = this.deps.frame(tick);
    };
    this.levelFrame = this.deps.frame(tick);
  }

  stopLevelMonitor(): void {
    if (this.levelFrame !== null) this.deps.cancelFrame(this.levelFrame);
    this.levelFrame = null;
  }

  /** Cancels a running note (its note-off is sent), stops the graph and the tracks. */
  cleanup(): void {
    this.generation++;
    this.sendPendingOff();
    this.stopLevelMonitor();
    this.release();
    this.patch({ isRecording: false, currentPhase: 'idle' });
  }
}
