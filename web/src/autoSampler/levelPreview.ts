// The live level of the chosen input while no session runs: the input opened as a note is recorded
// from, through the configured gain into an analyser, its RMS read every animation frame.
import { errorMessage } from '../platform/errors';
import { log } from '../platform/log';
import { valueStore, type ValueStore } from '../platform/valueStore';
import { classifyMediaError, type MediaErrorClass } from './mediaErrors';
import { openInput, type LevelGraph, type MediaDeps, type MediaStreamLike } from './noteRecorder';

/** The RMS of (byte − 128) / 128 over an analyser's time-domain bytes, at most 1. */
export function rmsLevel(data: ArrayLike<number>): number {
  if (data.length === 0) return 0;
  let sum = 0;
  for (let i = 0; i < data.length; i++) {
    const v = (data[i] - 128) / 128;
    sum += v * v;
  }
  return Math.min(1, Math.sqrt(sum / data.length));
}

/** The preview bar's colour: red from 0.9, yellow from 0.7, else green. */
export function previewLevelColour(level: number): 'red' | 'yellow' | 'green' {
  return level >= 0.9 ? 'red' : level >= 0.7 ? 'yellow' : 'green';
}

export interface LevelPreviewState {
  /** The latest level, or null while no input is open ("idle"). */
  level: number | null;
  error: MediaErrorClass | null;
}

export class InputLevelPreview {
  readonly state: ValueStore<LevelPreviewState> = valueStore<LevelPreviewState>({
    level: null,
    error: null,
  });
  private generation = 0;
  private stream: MediaStreamLike | null = null;
  private graph: LevelGraph | null = null;
  private frame: number | null = null;
  private opening: Promise<void> = Promise.resolve();

  constructor(private readonly deps: MediaDeps) {}

  /** Opens the input and starts reading its level; a start already running is replaced. */
  start(inputId: string, gain: number): Promise<void> {
    const gen = ++this.generation;
    const previous = this.opening;
    this.opening = previous.then(() => this.open(gen, inputId, gain));
    return this.opening;
  }

  private async open(gen: number, inputId: string, gain: number): Promise<void> {
    this.release();
    if (gen !== this.generation) return;
    let stream: MediaStreamLike | null = null;
    try {
      stream = await openInput(this.deps, inputId);
      if (gen !== this.generation) return;
      // The preview never plays the input: the monitor belongs to the session.
      const graph = await this.deps.buildGraph(stream, gain, false);
      if (gen !== this.generation) {
        graph.disconnect();
        return;
      }
      this.stream = stream;
      this.graph = graph;
      stream = null;
      this.state.set({ level: 0, error: null });
      const tick = () => {
        if (!this.graph) return;
        const level = this.graph.rms();
        if (level !== this.state.get().level) this.state.set({ level, error: null });
        this.frame = this.deps.frame(tick);
      };
      this.frame = this.deps.frame(tick);
    } catch (e) {
      if (gen !== this.generation) return;
      const c = classifyMediaError(e, this.deps.system);
      log(
        'error',
        `[useInputLevelPreview] startPreview failed: name=${c.name} message=${errorMessage(e)}`,
      );
      this.state.set({ level: null, error: c });
    } finally {
      // A stream opened for a start that was replaced meanwhile is let go at once.
      for (const t of stream?.getTracks() ?? []) t.stop();
    }
  }

  setGain(gain: number): void {
    this.graph?.setGain(gain);
  }

  /**
   * Stops the preview and lets the input go. Settles once a start in flight has ended too, so the
   * session that opens the input next never has it closed under it.
   */
  stop(): Promise<void> {
    this.generation++;
    this.opening = this.opening.then(() => this.release());
    return this.opening;
  }

  private release(): void {
    if (this.frame !== null) this.deps.cancelFrame(this.frame);
    this.frame = null;
    this.graph?.disconnect();
    this.graph = null;
    for (const t of this.stream?.getTracks() ?? []) t.stop();
    this.stream = null;
    if (this.state.get().level !== null) this.state.set({ ...this.state.get(), level: null });
  }
}
