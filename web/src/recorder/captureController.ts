// The interface side of a capture session: lists the inputs and chooses one, works out the
// recordable tracks, opens and closes the native session, polls meters and status, and starts
// and stops takes. The plugin sends no events, so everything is learned by polling; replies
// that arrive after the user changed course are dropped by generation counters.
import { errorMessage } from '../platform/errors';
import { valueStore, type ValueStore } from '../platform/valueStore';
import type {
  CaptureClient,
  InputRow,
  SessionInfo,
  StatusReply,
  TakeOptions,
  TakeSummary,
} from './captureClient';
import { MeterBallistics, type MeterReading } from './meterBallistics';
import {
  channelMapOf,
  listFingerprint,
  matchesPattern,
  reportedChannelCount,
  selectedTrackIndices,
  tracksFor,
  type Track,
} from './tracks';

export type Phase =
  'idle' | 'opening' | 'ready' | 'armed' | 'recording' | 'stopping' | 'error' | 'unsupported';

export type TakeReason =
  'stopped' | 'disarmed' | 'auto-stopped' | 'device-lost' | 'fault' | 'closed';

export interface ControllerState {
  phase: Phase;
  inputs: InputRow[];
  inputsListed: boolean;
  selectedInputId: string | null;
  preferredFound: boolean;
  session: SessionInfo | null;
  tracks: Track[];
  selectedTracks: number[];
  error: string | null;
}

export interface Levels {
  readings: MeterReading[];
  seconds: number;
  dropouts: number;
  xruns: number | null;
}

export const INITIAL_LEVELS: Levels = { readings: [], seconds: 0, dropouts: 0, xruns: null };

export const UNSUPPORTED_TEXT = "isn't supported on this platform";
export const NO_INPUT_TEXT = 'no input is open';
export const NO_SUMMARY_TEXT = 'The recorder returned no summary.';
const STATUS_EVERY_MS = 250;

/** Whether the document is hidden, and a way to hear when that changes. */
export interface Visibility {
  hidden(): boolean;
  subscribe(onChange: () => void): () => void;
}

const documentVisibility: Visibility = {
  hidden: () => typeof document !== 'undefined' && document.visibilityState === 'hidden',
  subscribe(onChange) {
    if (typeof document === 'undefined') return () => {};
    document.addEventListener('visibilitychange', onChange);
    return () => document.removeEventListener('visibilitychange', onChange);
  },
};

export interface ControllerOptions {
  client: CaptureClient;
  meterPollMs?: number;
  /** 0 or absent turns input polling off; the recorder page passes 3,000 ms. */
  inputPollMs?: number;
  preferredPatterns?: readonly (string | RegExp)[];
  rememberedInputKey?: string | null;
  onPick?: (input: InputRow) => void;
  onTakeFinished?: (summary: TakeSummary, reason: TakeReason) => void;
  onTakeFailed?: (path: string, reason: TakeReason, message: string) => void;
  /** Monotonic milliseconds. */
  clock?: () => number;
  visibility?: Visibility;
}

const BUSY: readonly Phase[] = ['opening', 'stopping', 'armed', 'recording'];
const POLLING: readonly Phase[] = ['ready', 'armed', 'recording'];

export class CaptureController {
  readonly state: ValueStore<ControllerState>;
  readonly levels: ValueStore<Levels> = valueStore(INITIAL_LEVELS);

  private readonly client: CaptureClient;
  private readonly clock: () => number;
  private readonly visibility: Visibility;
  private readonly ballistics = new MeterBallistics();
  private options: ControllerOptions;

  private enabled = false;
  private listGen = 0;
  private openGen = 0;
  private reopen = 0;
  private fingerprint = '';
  private userPicked = false;
  private listDirty = false;
  private wantedTracks: number[] = [];
  private reduced: { id: string; channels: number } | null = null;
  private openKey: string | null = null;
  private openSettled: Promise<unknown> = Promise.resolve();
  private closeChain: Promise<void> = Promise.resolve();
  private pendingRecord: Promise<boolean> | null = null;
  private pendingPath: string | null = null;
  private activeTake: string | null = null;
  private starting = false;
  private meterBusy = false;
  private inputPollBusy = false;
  private lastStatusAt = -Infinity;
  private timers: ReturnType<typeof setInterval>[] = [];
  private unsubscribers: (() => void)[] = [];

  constructor(options: ControllerOptions) {
    this.options = options;
    this.client = options.client;
    this.clock = options.clock ?? (() => performance.now());
    this.visibility = options.visibility ?? documentVisibility;
    this.state = valueStore<ControllerState>({
      phase: 'idle',
      inputs: [],
      inputsListed: false,
      selectedInputId: null,
      preferredFound: false,
      session: null,
      tracks: [],
      selectedTracks: [],
      error: null,
    });
  }

  private get s(): ControllerState {
    return this.state.get();
  }

  private patch(p: Partial<ControllerState>): void {
    this.state.set({ ...this.s, ...p });
  }

  // A call, not a property read: the phase changes across awaits, so it must not be narrowed.
  private phaseIs(p: Phase): boolean {
    return this.state.get().phase === p;
  }

  private isBusy(): boolean {
    return BUSY.includes(this.s.phase);
  }

  /** Starts listing, polling and opening; the options' callbacks may change later. */
  enable(): void {
    if (this.enabled) return;
    this.enabled = true;
    const meterMs = this.options.meterPollMs ?? 50;
    this.timers.push(setInterval(() => void this.pollMeters(), meterMs));
    const inputMs = this.options.inputPollMs ?? 0;
    if (inputMs > 0) this.timers.push(setInterval(() => void this.pollInputs(), inputMs));
    this.unsubscribers.push(
      this.visibility.subscribe(() => {
        if (this.visibility.hidden()) return;
        if ((this.options.inputPollMs ?? 0) > 0 || this.listDirty) void this.pollInputs();
      }),
    );
    void this.client
      .onInputsChanged(() => {
        this.listDirty = true;
        void this.pollInputs();
      })
      .then(
        (off) => (this.enabled ? this.unsubscribers.push(off) : off()),
        () => {},
      );
    void this.refreshInputs();
  }

  /** Stops polling and closes the session; a running take is finished with "closed". */
  dispose(): Promise<void> {
    this.enabled = false;
    for (const t of this.timers) clearInterval(t);
    this.timers = [];
    for (const off of this.unsubscribers.splice(0)) off();
    this.maybeOpen();
    return this.closeChain;
  }

  /** Changes options after construction (callbacks, patterns); the client stays. */
  configure(p: Partial<Omit<ControllerOptions, 'client'>>): void {
    this.options = { ...this.options, ...p };
  }

  // ---- inputs ----------------------------------------------------------------------------------

  /** Lists the inputs and applies the reply whatever it is (start-up, Rescan). */
  async refreshInputs(): Promise<void> {
    const gen = this.listGen;
    try {
      const list = await this.client.listInputs();
      if (gen !== this.listGen) return;
      this.applyList(list);
    } catch (e) {
      if (gen !== this.listGen) return;
      const message = errorMessage(e);
      this.patch({ inputsListed: true });
      if (message.includes(UNSUPPORTED_TEXT)) this.patch({ phase: 'unsupported' });
      else this.patch({ phase: 'error', error: message });
    }
  }

  private async pollInputs(): Promise<void> {
    if (!this.enabled || this.inputPollBusy || this.visibility.hidden()) return;
    if (this.isBusy() || this.s.phase === 'unsupported') return;
    this.inputPollBusy = true;
    const gen = this.listGen;
    try {
      const list = await this.client.listInputs();
      if (gen !== this.listGen || this.isBusy() || this.phaseIs('unsupported')) return;
      if (listFingerprint(list) !== this.fingerprint) this.applyList(list);
    } catch {
      // A failed poll changes nothing; the next one tries again.
    } finally {
      this.inputPollBusy = false;
    }
  }

  private remembered(list: readonly InputRow[]): InputRow | undefined {
    const key = this.options.rememberedInputKey;
    if (!key) return undefined;
    return list.find((i) => i.key === key) ?? list.find((i) => i.name === key);
  }

  private applyList(list: InputRow[]): void {
    const old = this.s.inputs;
    this.fingerprint = listFingerprint(list);
    this.listGen++;
    this.listDirty = false;
    const current = this.s.selectedInputId;
    const present = (id: string | null) => id !== null && list.some((i) => i.id === id);
    let next = current;
    let preferredFound = this.s.preferredFound;
    let decided = false;
    if (current !== null && !present(current)) {
      // The same device listed again under a new id keeps its place.
      const key = old.find((i) => i.id === current)?.key;
      const same = key === undefined ? undefined : list.find((i) => i.key === key);
      if (same) {
        next = same.id;
        decided = true;
      }
    }
    if (!decided && present(current) && !this.isBusy() && !this.userPicked) {
      const r = this.remembered(list);
      if (r && r.id !== current) {
        next = r.id;
        decided = true;
      }
    }
    let phase = this.s.phase;
    if (!decided && !present(current)) {
      this.userPicked = false;
      // An input another program holds cannot be opened: never chosen for the user.
      const free = list.filter((i) => !i.busy);
      const patterns = this.options.preferredPatterns ?? [];
      const preferred = (() => {
        for (const p of patterns) {
          const hit = free.find((i) => matchesPattern(i.name, p));
          if (hit) return hit;
        }
        return undefined;
      })();
      preferredFound = preferred !== undefined;
      const pick =
        this.remembered(free) ?? preferred ?? free.find((i) => i.isDefault) ?? free[0] ?? null;
      next = pick?.id ?? null;
      if (!pick) phase = 'idle';
    }
    if (next !== current) {
      this.wantedTracks = [];
      if (this.reduced?.id !== next) this.reduced = null;
    }
    if (phase === 'error' || phase === 'idle') this.reopen++;
    this.patch({
      inputs: list,
      inputsListed: true,
      error: null,
      selectedInputId: next,
      preferredFound,
      phase,
    });
    this.recomputeTracks();
    this.maybeOpen();
  }

  /** The user's pick; ignored while a take runs. */
  selectInput(id: string): void {
    if (['armed', 'recording', 'stopping'].includes(this.s.phase)) return;
    const input = this.s.inputs.find((i) => i.id === id);
    if (!input) return;
    this.wantedTracks = [];
    this.reduced = null;
    this.listGen++;
    this.userPicked = true;
    this.patch({ selectedInputId: id });
    this.options.onPick?.(input);
    this.recomputeTracks();
    this.maybeOpen();
  }

  selectTracks(indices: readonly number[]): void {
    if (this.isBusy() || indices.length === 0) return;
    this.wantedTracks = [...indices];
    this.recomputeTracks();
    this.maybeOpen();
  }

  private selectedInput(): InputRow | undefined {
    return this.s.inputs.find((i) => i.id === this.s.selectedInputId);
  }

  private channelCount(input: InputRow): number {
    const reduced = this.reduced?.id === input.id ? this.reduced.channels : Infinity;
    return Math.min(input.maxInputChannels, reduced);
  }

  private recomputeTracks(): void {
    const input = this.selectedInput();
    const tracks = input ? tracksFor(input, this.channelCount(input)) : [];
    this.patch({ tracks, selectedTracks: selectedTrackIndices(tracks, this.wantedTracks) });
  }

  // ---- the session -----------------------------------------------------------------------------

  private maybeOpen(): void {
    const input = this.selectedInput();
    const map = channelMapOf(this.s.tracks, this.s.selectedTracks);
    const key = this.enabled && input ? `${input.id}\0${map.join(',')}\0${this.reopen}` : null;
    if (key === this.openKey) return;
    if (this.openKey !== null) this.supersede();
    this.openKey = key;
    if (input && key !== null) void this.runOpen(input, map);
  }

  private supersede(): void {
    this.openGen++;
    this.patch({ session: null, phase: this.s.phase === 'unsupported' ? 'unsupported' : 'idle' });
    const settled = this.openSettled;
    const record = this.pendingRecord;
    this.closeChain = this.closeChain.then(async () => {
      await settled;
      await record;
      const take = this.activeTake;
      try {
        const summary = await this.client.close();
        if (summary || take) this.finish('closed', summary, take);
      } catch (e) {
        if (take) this.finish('closed', null, take, errorMessage(e));
      }
    });
  }

  private async runOpen(input: InputRow, channelMap: number[]): Promise<void> {
    const gen = ++this.openGen;
    this.patch({ phase: 'opening', error: null });
    this.ballistics.reset();
    this.levels.set(INITIAL_LEVELS);
    await this.closeChain;
    if (gen !== this.openGen) return;
    const opening = this.client.open({ deviceId: input.id, channelMap });
    this.openSettled = opening.catch(() => {});
    let session: SessionInfo;
    try {
      session = await opening;
    } catch (e) {
      if (gen !== this.openGen) return;
      this.openFailed(input, channelMap, errorMessage(e));
      return;
    }
    if (gen !== this.openGen) return;
    if (input.id === 'default') {
      // "default" stands for a real device: choose it when the list names one.
      try {
        const list = await this.client.listInputs();
        if (gen !== this.openGen) return;
        if (list.some((i) => i.id !== 'default')) {
          this.applyList(list);
          if (gen !== this.openGen) return;
        }
      } catch {
        // The session on "default" is as good as any.
      }
    }
    this.patch({ session, phase: 'ready' });
  }

  private openFailed(input: InputRow, channelMap: number[], message: string): void {
    this.patch({ session: null });
    if (message.includes(UNSUPPORTED_TEXT)) {
      this.patch({ phase: 'unsupported' });
      return;
    }
    const n = reportedChannelCount(message);
    const highest = channelMap.length > 0 ? Math.max(...channelMap) : -1;
    if (n !== null && n >= 1 && n < highest + 1 && tracksFor(input, n).length > 0) {
      // The input has fewer channels than it listed: record what fits, without an error.
      this.reduced = { id: input.id, channels: n };
      this.recomputeTracks();
      this.maybeOpen();
      return;
    }
    this.patch({ phase: 'error', error: message });
  }

  // ---- polling ---------------------------------------------------------------------------------

  private async pollMeters(): Promise<void> {
    if (this.meterBusy || !POLLING.includes(this.s.phase)) return;
    this.meterBusy = true;
    const gen = this.openGen;
    try {
      const meters = await this.client.meters();
      if (gen !== this.openGen || !POLLING.includes(this.s.phase)) return;
      this.levels.set({
        ...this.levels.get(),
        readings: this.ballistics.update(meters, this.clock()),
      });
      const now = this.clock();
      if (now - this.lastStatusAt < STATUS_EVERY_MS) return;
      this.lastStatusAt = now;
      const status = await this.client.status();
      if (gen !== this.openGen) return;
      this.applyStatus(status);
    } catch (e) {
      if (
        gen === this.openGen &&
        this.s.phase === 'ready' &&
        errorMessage(e).includes(NO_INPUT_TEXT)
      )
        this.patch({ phase: 'idle', session: null });
    } finally {
      this.meterBusy = false;
    }
  }

  private applyStatus(status: StatusReply): void {
    const rec = status.recorder;
    if (this.s.phase === 'armed' && rec?.recording) this.patch({ phase: 'recording' });
    if (this.s.phase === 'recording' && rec)
      this.levels.set({
        ...this.levels.get(),
        seconds: rec.seconds,
        dropouts: rec.dropouts ?? 0,
        xruns: rec.xruns ?? null,
      });
    const fault = rec?.fault ?? null;
    const inTake = this.s.phase === 'armed' || this.s.phase === 'recording';
    if (!status.deviceError && !fault) {
      if (rec?.autoStopped && inTake) void this.stop('auto-stopped');
      return;
    }
    this.patch({ error: status.deviceError ?? fault, phase: 'error' });
    if (inTake) void this.endTake(status.deviceError ? 'device-lost' : 'fault');
  }

  // ---- takes -----------------------------------------------------------------------------------

  /** Starts a take at `path` (relative to the recordings folder); false when it did not start. */
  async start(path: string, options: TakeOptions = {}): Promise<boolean> {
    if (this.s.phase !== 'ready' || this.starting) return false;
    this.starting = true;
    this.patch({ phase: options.trigger ? 'armed' : 'recording' });
    this.levels.set({ ...this.levels.get(), seconds: 0, dropouts: 0, xruns: null });
    let failure = '';
    const present: TakeOptions = {};
    if (options.maxFileBytes !== undefined) present.maxFileBytes = options.maxFileBytes;
    if (options.trigger) present.trigger = options.trigger;
    if (options.autoStop) present.autoStop = options.autoStop;
    const record = this.client.record(path, present).then(
      () => true,
      (e: unknown) => {
        failure = errorMessage(e);
        return false;
      },
    );
    this.pendingRecord = record;
    this.pendingPath = path;
    const ok = await record;
    this.pendingRecord = null;
    this.pendingPath = null;
    this.starting = false;
    if (ok) {
      this.activeTake = path;
      this.patch({ error: null });
      return true;
    }
    const phase: Phase = this.state.get().phase;
    this.patch({
      error: failure,
      phase: phase === 'armed' || phase === 'recording' ? 'ready' : phase,
    });
    return false;
  }

  /** Stops the running take; its summary, or null when none came. */
  async stop(reason: TakeReason = 'stopped'): Promise<TakeSummary | null> {
    if (this.s.phase !== 'armed' && this.s.phase !== 'recording') return null;
    this.patch({ phase: 'stopping' });
    if (this.pendingRecord && !(await this.pendingRecord)) {
      this.patch({ phase: 'ready' });
      return null;
    }
    const gen = this.openGen;
    let summary: TakeSummary;
    try {
      summary = await this.client.stop();
    } catch (e) {
      const message = errorMessage(e);
      if (this.activeTake) this.finish(reason, null, this.activeTake, message);
      this.patch({ error: message, phase: 'error' });
      return null;
    }
    this.finish(reason === 'stopped' && summary.parts.length === 0 ? 'disarmed' : reason, summary);
    try {
      const status = await this.client.status();
      if (gen !== this.openGen) return summary;
      if (status.recorder && !status.recorder.ready) {
        // The recorder lost its ring to a stalled writer: only a new session records again.
        this.patch({ phase: 'opening' });
        this.reopen++;
        this.maybeOpen();
      } else this.patch({ phase: 'ready' });
    } catch {
      if (gen === this.openGen) this.patch({ phase: 'ready' });
    }
    return summary;
  }

  /** Ends a take after the input went away or the recorder faulted. */
  private async endTake(reason: TakeReason): Promise<void> {
    if (this.pendingRecord) {
      const path = this.pendingPath;
      if (!(await this.pendingRecord)) {
        if (path && this.activeTake === path) this.finish(reason, null, path);
        return;
      }
    }
    const take = this.activeTake;
    try {
      this.finish(reason, await this.client.stop(), take);
    } catch (e) {
      this.finish(reason, null, take, errorMessage(e));
    }
  }

  private finish(
    reason: TakeReason,
    summary: TakeSummary | null,
    take: string | null = this.activeTake,
    message?: string,
  ): void {
    this.levels.set({ ...this.levels.get(), seconds: 0, dropouts: 0, xruns: null });
    if (this.activeTake === take) this.activeTake = null;
    if (summary) this.options.onTakeFinished?.(summary, reason);
    else if (take) this.options.onTakeFailed?.(take, reason, message ?? NO_SUMMARY_TEXT);
  }

  resetMeters(): void {
    this.ballistics.reset();
    this.levels.set({ ...this.levels.get(), readings: [] });
  }
}
