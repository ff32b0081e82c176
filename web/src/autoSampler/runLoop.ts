// The page's run loop: one note at a time while the session records, is not paused and has a
// current note; the 30-second watchdog; the classification of recording failures; pause, resume,
// stop and retakes. The next note records while the previous one is processed.
import { noteName, type NoteNaming } from '../audio/noteNames';
import { errorMessage } from '../platform/errors';
import type { NoteRecorder } from './noteRecorder';
import { RecordingCancelledError } from './noteRecorder';
import { processRecording, type Decode } from './processing';
import { derive } from './session';
import type { AutoSamplerSession } from './sessionStore';
import type { WebMidi } from './webMidi';

export interface Notice {
  title: string;
  message: string;
  color: 'green' | 'red' | 'orange' | 'yellow' | 'blue';
  /** Milliseconds, or false to stay. */
  autoClose?: number | false;
  loading?: boolean;
}

export interface RunnerDeps {
  session: AutoSamplerSession;
  recorder: NoteRecorder;
  midi: WebMidi;
  decode: Decode;
  notify(n: Notice): void;
  naming(): NoteNaming;
  /** The "recording" busy reason. */
  busy(on: boolean): void;
  /** Lets go of the input where the page holds it too (the level preview) before a session opens it. */
  beforeOpen?(): Promise<void>;
}

export const WATCHDOG_MS = 30_000;
const TIMEOUT_SAMPLE = 'Recording timeout - took too long to complete';

// The capture plugin's failures of the input itself (the desktop window records through it):
// its device errors, a session that is gone, an input that stopped.
const CAPTURE_INPUT_TEXTS = ['Audio input failed', 'audio device error', 'no input is open'];

/**
 * The text shown for a recording failure, whether it ends the session, and whether the input
 * itself failed (it is opened again before the note is recorded again).
 */
export function classifyRecordingError(message: string): {
  message: string;
  fatal: boolean;
  input?: true;
} {
  if (
    message.includes('Audio stream not initialized') ||
    message.includes('MediaStream') ||
    CAPTURE_INPUT_TEXTS.some((t) => message.includes(t))
  )
    return {
      message: 'Audio input stream was interrupted. Please check your audio device connection.',
      fatal: false,
      input: true,
    };
  if (message.includes('MIDI output disconnected')) return { message, fatal: true };
  if (message.includes('MIDI') || message.includes('device'))
    return {
      message: 'MIDI device disconnected. Please check your MIDI connection.',
      fatal: false,
    };
  if (message.includes('MediaRecorder'))
    return {
      message: 'MediaRecorder failed. Your browser may not support the selected audio format.',
      fatal: false,
    };
  return { message, fatal: false };
}

export class AutoSamplerRunner {
  private running = false;
  /** Set after a failed note: the session stays on it until Resume. */
  private held = false;
  /** Bumped by stop, the watchdog and leaving the page: late results are dropped. */
  private ticket = 0;
  private watchdog: ReturnType<typeof setTimeout> | null = null;
  private readonly processing = new Set<Promise<void>>();
  private unsubscribe: (() => void) | null = null;

  constructor(private readonly d: RunnerDeps) {}

  private get s() {
    return this.d.session.state;
  }

  private dispatch(action: Parameters<AutoSamplerSession['dispatch']>[0]) {
    this.d.session.dispatch(action);
  }

  attach(): void {
    this.unsubscribe = this.d.session.store.subscribe(() => {
      this.d.busy(this.s.isRecording);
      this.kick();
    });
    this.d.busy(this.s.isRecording);
    this.kick();
  }

  /** Leaving the page: the running note is cancelled; the session stays as it is. */
  detach(): void {
    this.unsubscribe?.();
    this.unsubscribe = null;
    this.ticket++;
    this.clearWatchdog();
    this.d.recorder.cleanup();
    this.d.busy(false);
  }

  startSession(): void {
    this.held = false;
    this.dispatch({ type: 'START_SESSION' });
  }

  retake(note: number): void {
    this.held = false;
    this.dispatch({ type: 'RETAKE_SINGLE_NOTE', note });
  }

  pause(): void {
    this.dispatch({ type: 'PAUSE_SESSION' });
  }

  resume(): void {
    this.held = false;
    this.dispatch({ type: 'RESUME_SESSION' });
    this.kick();
  }

  stop(): void {
    this.ticket++;
    this.dispatch({ type: 'STOP_SESSION' });
    this.d.recorder.cleanup();
    this.clearWatchdog();
  }

  /** Settles when every recording being processed has been processed. */
  async idle(): Promise<void> {
    while (this.processing.size > 0) await Promise.allSettled([...this.processing]);
  }

  private clearWatchdog() {
    if (this.watchdog !== null) clearTimeout(this.watchdog);
    this.watchdog = null;
  }

  private kick() {
    if (this.running || this.held) return;
    const s = this.s;
    if (!s.isRecording || s.isPaused || s.currentNote === null) return;
    this.running = true;
    void this.step().finally(() => {
      this.running = false;
      this.kick();
    });
  }

  private abort(message: string, title: string, body: string) {
    this.d.notify({ title, message: body, color: 'red' });
    this.dispatch({ type: 'ABORT_SESSION', message });
  }

  private async step(): Promise<void> {
    const ticket = this.ticket;
    const config = this.s.config;
    if (!this.d.recorder.isInitialized()) {
      await this.d.beforeOpen?.();
      if (ticket !== this.ticket) return;
      const ok = await this.d.recorder.initialize(
        config.audioInputDeviceId ?? '',
        config.inputGain,
        config.monitorEnabled,
      );
      if (ticket !== this.ticket) return;
      if (!ok) {
        this.abort(
          'Failed to initialize audio stream. Please check your audio input device.',
          'Audio Stream Error',
          'Failed to initialize audio stream. Recording stopped.',
        );
        return;
      }
      this.d.recorder.startLevelMonitor((level) =>
        this.dispatch({ type: 'SET_AUDIO_LEVEL', level }),
      );
      return; // the loop comes round again with the stream open
    }
    if (!this.d.midi.state.get().isInitialized) {
      const m = 'WebMIDI not initialised. Please check MIDI permissions.';
      this.abort(m, 'MIDI Device Error', m);
      return;
    }
    if (this.d.midi.outputs().length === 0) {
      const m = 'No MIDI output devices found. Please connect a MIDI device.';
      this.abort(m, 'MIDI Device Error', m);
      return;
    }
    const s = this.s;
    const note = s.currentNote!;
    const retake = s.isRetaking;
    const last = !retake && s.currentNoteIndex + 1 >= s.totalNotes;
    const name = noteName(note, this.d.naming());
    this.dispatch({ type: 'RECORD_NOTE_START', note });
    try {
      if (!Number.isInteger(note) || note < 0 || note > 127)
        throw new Error(`Invalid MIDI note: ${note}. Must be 0-127.`);
      if (!Number.isInteger(config.velocity) || config.velocity < 1 || config.velocity > 127)
        throw new Error(`Invalid MIDI velocity: ${config.velocity}. Must be 1-127.`);
      if (
        !Number.isInteger(config.midiChannel) ||
        config.midiChannel < 1 ||
        config.midiChannel > 16
      )
        throw new Error(`Invalid MIDI channel: ${config.midiChannel}. Must be 1-16.`);
      this.watchdog = setTimeout(() => this.timedOut(note, name), WATCHDOG_MS);
      const out = config.midiOutputDeviceId;
      const blob = await this.d.recorder.recordNote(
        note,
        config.velocity,
        config.midiChannel,
        config,
        (n, v, c) => this.d.midi.sendNoteOn(n, v, c, out),
        (n, v, c) => this.d.midi.sendNoteOff(n, v, c, out),
      );
      this.clearWatchdog();
      if (ticket !== this.ticket) return;
      this.dispatch({ type: 'RECORD_NOTE_COMPLETE', midiNote: note, blob });
      const job = this.process(note, blob, retake, last, name, [...this.processing]);
      this.processing.add(job);
      void job.finally(() => this.processing.delete(job));
    } catch (e) {
      this.clearWatchdog();
      if (e instanceof RecordingCancelledError || ticket !== this.ticket) return;
      const { message, fatal, input } = classifyRecordingError(errorMessage(e));
      this.d.notify(
        fatal
          ? { title: 'MIDI Output Disconnected', message, color: 'red', autoClose: 8000 }
          : {
              title: 'Recording Error',
              message: `Failed to record ${name}: ${message}`,
              color: 'red',
              autoClose: 8000,
            },
      );
      this.dispatch({ type: 'PROCESS_SAMPLE_ERROR', midiNote: note, error: message });
      if (fatal) {
        this.ticket++;
        this.dispatch({ type: 'ABORT_SESSION', message });
        this.d.recorder.cleanup();
      } else {
        // A failed input is let go: Resume opens it again rather than recording from it.
        if (input) this.d.recorder.cleanup();
        this.held = true;
      }
    }
  }

  private timedOut(note: number, name: string) {
    this.watchdog = null;
    this.ticket++;
    this.d.notify({
      title: 'Recording Timeout',
      message: `Recording of note ${name} exceeded 30 seconds`,
      color: 'red',
    });
    this.dispatch({ type: 'PROCESS_SAMPLE_ERROR', midiNote: note, error: TIMEOUT_SAMPLE });
    this.dispatch({ type: 'ABORT_SESSION', message: TIMEOUT_SAMPLE });
    this.d.recorder.cleanup();
  }

  private async process(
    note: number,
    blob: Blob,
    retake: boolean,
    last: boolean,
    name: string,
    earlier: Promise<void>[],
  ) {
    const c = this.s.config;
    this.dispatch({ type: 'PROCESS_SAMPLE_START', note });
    try {
      const r = await processRecording(
        blob,
        note,
        {
          normalizeLevel: c.normalizeEnabled ? c.normalizeLevel : null,
          trimThreshold: c.trimSilenceEnabled ? c.trimSilenceThreshold : null,
          outputSampleRate: c.outputSampleRate,
          outputChannels: c.outputChannels,
          inputGain: c.inputGain,
        },
        this.d.decode,
      );
      this.dispatch({ type: 'PROCESS_SAMPLE_COMPLETE', midiNote: note, ...r });
    } catch (e) {
      this.dispatch({ type: 'PROCESS_SAMPLE_ERROR', midiNote: note, error: errorMessage(e) });
    }
    if (retake) {
      if (!this.s.isRetaking) return;
      this.dispatch({ type: 'RETAKE_COMPLETE' });
      this.d.recorder.cleanup();
      this.d.notify({
        title: 'Retake Complete',
        message: `Successfully re-recorded ${name}`,
        color: 'green',
      });
      return;
    }
    if (!last) return;
    // The last note: the notes before it may still be in processing.
    await Promise.allSettled(earlier);
    if (!this.s.isRecording) return;
    this.dispatch({ type: 'COMPLETE_SESSION' });
    this.d.recorder.cleanup();
    this.d.notify({
      title: 'Recording Complete',
      message: `Successfully recorded ${derive(this.s).completedSamples} samples`,
      color: 'green',
    });
  }
}
