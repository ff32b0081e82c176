// The Batch Processor's store and run control: one file at a time, Pause after the current
// file, Stop at once, and the output step when every file is done. A result is dispatched with
// the attempt it belongs to, so one that arrives after Stop or a restart changes nothing.
import { valueStore, type ValueStore } from '../platform/valueStore';
import { log } from '../platform/log';
import { errorMessage } from '../platform/errors';
import { createZip } from '../platform/zip';
import type { PendingBatch } from '../deviceTools/pending';
import { noteBatchProcessed } from '../onboarding/checklist';
import { processBatchFile, type FileOutcome, type ProcessContext } from './processFile';
import {
  batchReducer,
  initialBatchState,
  processableItems,
  settingsOf,
  type BatchAction,
  type BatchFile,
  type BatchState,
  type DeviceOrigin,
  type QueueItem,
} from './queue';
import { isBatchAudio, queueItemFor } from './adding';
import type { DeviceBatchFile } from './deviceHandOff';
import {
  overLimitNotice,
  saveFirstMessage,
  uploadBatch,
  unsavedZipMessage,
  writeBackPlan,
  zipArchiveName,
  zipEntries,
  type Notice,
  type ProcessedFile,
} from './outputs';
import type { SoundFormat } from '../sampler/metadata';
import { saveBatchSettings, settingsForDevice, type BatchSettings } from './settings';
import { batchPitchQuestion, pitchShortfalls } from './pitchCheck';
import { batchDoubleSpeedOffNotice, type PitchQuestion } from '../sampleEditor/send/pitchCheck';
import { plural } from '../platform/plural';

export const NOTHING_TO_PROCESS =
  'None of these files can be processed. Remove them or add new ones.';

export type SaveOutcome =
  | { result: 'saved' | 'downloaded' | 'shared' }
  | { result: 'cancelled' }
  | { result: 'failed'; error: string };

export interface BatchDeps {
  process(
    item: QueueItem,
    settings: BatchSettings,
    ctx: Omit<ProcessContext, 'backend'>,
  ): Promise<FileOutcome>;
  saveZip(bytes: Uint8Array, fileName: string): Promise<SaveOutcome>;
  handOff(batch: PendingBatch): void;
  notify(notice: Notice): void;
  /** Asks before a new run discards an unsaved ZIP. */
  askSaveFirst(message: string): Promise<'save' | 'discard' | 'close'>;
  /** Asks before a run whose Double Speed would leave files playing too high. */
  askPitch(question: PitchQuestion): Promise<'anyway' | 'turn-off' | null>;
  persistSettings?(settings: BatchSettings): void;
  itemFor?(file: BatchFile, origin?: DeviceOrigin): Promise<QueueItem | undefined>;
}

/** The ZIP of the last batch while it is not saved: kept until the user saves or discards it. */
export interface UnsavedZip {
  bytes: Uint8Array;
  fileName: string;
  count: number;
  failed?: string;
}

export const defaultProcess: BatchDeps['process'] = (item, settings, ctx) =>
  processBatchFile(item, settings, ctx);

export class BatchController {
  readonly store: ValueStore<BatchState>;
  readonly unsaved = valueStore<UnsavedZip | null>(null);
  readonly saving = valueStore(false);
  /** Opens the File Manager after a hand-off; set by the page that shows the batch. */
  private onHandOff: (() => void) | undefined;
  private pending: string[] = [];
  private fixed = new Map<string, BatchSettings>();
  private running = false;
  /** The rates the connected sampler plays; null while none is connected. */
  private deviceFormat: SoundFormat | null = null;

  constructor(
    settings: BatchSettings,
    private readonly deps: BatchDeps,
  ) {
    this.store = valueStore(initialBatchState(settings));
  }

  /** Runs render at the rates the connected sampler plays. */
  setDeviceFormat(format: SoundFormat | null): void {
    this.deviceFormat = format;
  }

  get state(): BatchState {
    return this.store.get();
  }

  dispatch = (action: BatchAction): void => {
    const before = this.store.get();
    const after = batchReducer(before, action);
    this.store.set(after);
    if (after.globalSettings !== before.globalSettings)
      (this.deps.persistSettings ?? saveBatchSettings)(after.globalSettings);
  };

  /** "Process Files". */
  async start(): Promise<void> {
    if (this.state.isProcessing) return;
    const unsaved = this.unsaved.get();
    if (unsaved) {
      const answer = await this.deps.askSaveFirst(saveFirstMessage(unsaved.count));
      if (answer === 'close') return;
      if (answer === 'save' && !(await this.saveUnsaved())) return;
      this.unsaved.set(null);
    }
    const items = processableItems(this.state.queue);
    if (items.length === 0) {
      this.dispatch({ type: 'SET_ERROR', error: NOTHING_TO_PROCESS });
      return;
    }
    if (!(await this.pitchCheckPasses(items))) return;
    this.dispatch({ type: 'START_BATCH' });
    this.pending = items.map((i) => i.id);
    this.fixed = new Map(
      items.map((i) => [i.id, settingsForDevice(settingsOf(this.state, i), this.deviceFormat)]),
    );
    await this.loop();
  }

  /** Whether the run may start after the Double Speed question, if there was one. */
  private async pitchCheckPasses(items: readonly QueueItem[]): Promise<boolean> {
    const shortfalls = pitchShortfalls(this.state, items);
    const question = batchPitchQuestion(this.state, shortfalls);
    if (!question) return true;
    const answer = await this.deps.askPitch(question);
    if (answer !== 'turn-off') return answer === 'anyway';
    this.dispatch({ type: 'UPDATE_GLOBAL_SETTINGS', settings: { octaveUp: false } });
    for (const { item } of shortfalls)
      if (!item.useGlobalSettings && item.customSettings)
        this.dispatch({ type: 'UPDATE_ITEM_SETTINGS', id: item.id, settings: { octaveUp: false } });
    this.deps.notify({ ...batchDoubleSpeedOffNotice(), color: 'blue' });
    return false;
  }

  pause(): void {
    this.dispatch({ type: 'PAUSE_BATCH' });
  }

  async resume(): Promise<void> {
    this.dispatch({ type: 'RESUME_BATCH' });
    await this.loop();
  }

  stop(): void {
    this.pending = [];
    this.dispatch({ type: 'STOP_BATCH' });
  }

  /** Confirms the long-sample window's choice; resumes with that file first when it paused. */
  async decideLongSample(
    id: string,
    decision: 'auto_split' | 'pitch_up' | 'trim' | 'skip',
    remember: boolean,
  ): Promise<void> {
    const resume = this.state.resumeAfterLongSample;
    this.dispatch({ type: 'ITEM_LONG_SAMPLE_DECISION', id, decision });
    this.dispatch({ type: 'CLOSE_LONG_SAMPLE_MODAL' });
    if (remember)
      this.dispatch({ type: 'SET_LONG_SAMPLE_HANDLING', mode: decision, rememberChoice: true });
    if (resume && this.state.isProcessing && this.state.isPaused) {
      this.pending = [id, ...this.pending.filter((p) => p !== id)];
      await this.resume();
    }
  }

  private async loop(): Promise<void> {
    if (this.running) return;
    this.running = true;
    try {
      const runId = this.state.runId;
      while (this.pending.length > 0) {
        const s = this.state;
        if (!s.isProcessing || s.runId !== runId || s.isPaused) return;
        const id = this.pending[0];
        const item = s.queue.find((i) => i.id === id);
        const settings = this.fixed.get(id);
        if (!item || !settings || item.status === 'error') {
          this.pending.shift();
          continue;
        }
        this.dispatch({ type: 'ITEM_PROCESSING_START', id, runId });
        const attempt = this.state.queue.find((i) => i.id === id)?.attempt;
        if (attempt === undefined) return;
        const outcome = await this.deps
          .process(item, settings, {
            longSampleMode: this.state.longSampleHandling.mode,
            outputType: this.state.outputMode.type,
            onProgress: (progress) =>
              this.dispatch({ type: 'ITEM_PROCESSING_PROGRESS', id, attempt, progress }),
          })
          .catch((e: unknown): FileOutcome => ({ kind: 'error', message: errorMessage(e) }));
        if (this.state.runId !== runId) return;
        if (outcome.kind === 'long_sample') {
          this.dispatch({ type: 'ITEM_LONG_SAMPLE_DETECTED', id, attempt });
          this.dispatch({ type: 'OPEN_LONG_SAMPLE_MODAL', id });
          return;
        }
        this.pending.shift();
        if (outcome.kind === 'complete') {
          this.dispatch({ type: 'ITEM_PROCESSING_COMPLETE', id, attempt, result: outcome.result });
          // "Tidy a Batch of Samples" in the Getting Started checklist.
          noteBatchProcessed();
        } else
          this.dispatch({ type: 'ITEM_PROCESSING_ERROR', id, attempt, message: outcome.message });
      }
      if (this.state.runId !== runId || !this.state.isProcessing) return;
      await this.output();
      if (this.state.runId === runId) this.dispatch({ type: 'FINISH_BATCH' });
    } finally {
      this.running = false;
    }
  }

  private processedFiles(): ProcessedFile[] {
    return this.state.queue
      .filter((i) => i.status === 'complete' && i.outputWav && i.processedBuffer)
      .map((item) => ({ item, settings: this.fixed.get(item.id) ?? settingsOf(this.state, item) }));
  }

  /** The output step after the last file. */
  private async output(): Promise<void> {
    const files = this.processedFiles();
    if (files.length === 0) return;
    const mode = this.state.outputMode;
    if (mode.type === 'export_zip') {
      let zip: UnsavedZip;
      try {
        const entries = zipEntries(files);
        zip = {
          bytes: createZip(entries),
          fileName: zipArchiveName(this.state.globalSettings.presetName),
          count: entries.length,
        };
      } catch (e) {
        log('error', `Batch ZIP build failed: ${errorMessage(e)}`);
        this.deps.notify({
          title: 'Export Failed',
          message: 'The ZIP could not be written',
          color: 'red',
        });
        return;
      }
      this.unsaved.set(zip);
      await this.saveUnsaved();
    } else if (mode.type === 'upload_device') {
      const over = overLimitNotice(files.filter((f) => f.item.overDeviceLimit));
      if (over) this.deps.notify(over);
      this.deps.handOff(uploadBatch(files));
      this.onHandOff?.();
    } else {
      const plan = writeBackPlan(files, mode.writeBackPlacement);
      for (const n of plan.notices) this.deps.notify(n);
      if (plan.batch.samples.length > 0) {
        this.deps.handOff(plan.batch);
        this.onHandOff?.();
      }
    }
    this.dispatch({ type: 'CLEAR_PROCESSED_DATA' });
  }

  /** Saves the kept ZIP; true when it is saved (or was handed to the browser). */
  async saveUnsaved(): Promise<boolean> {
    const zip = this.unsaved.get();
    if (!zip || this.saving.get()) return false;
    this.saving.set(true);
    try {
      const outcome = await this.deps.saveZip(zip.bytes, zip.fileName);
      if (outcome.result === 'cancelled' || outcome.result === 'failed') {
        const failure =
          outcome.result === 'failed'
            ? ({ kind: 'failed', error: outcome.error } as const)
            : ({ kind: 'cancelled' } as const);
        this.unsaved.set({
          ...zip,
          failed: outcome.result === 'failed' ? outcome.error : undefined,
        });
        this.deps.notify({
          title: 'ZIP Not Saved',
          message: unsavedZipMessage(zip.count, failure),
          color: outcome.result === 'failed' ? 'red' : 'yellow',
          lasting: true,
        });
        return false;
      }
      this.unsaved.set(null);
      const verb = { saved: 'Saved', downloaded: 'Downloaded', shared: 'Shared' }[outcome.result];
      this.deps.notify({
        title: 'Export Complete',
        message: `${verb} ${plural(zip.count, 'file')} as ${zip.fileName}.`,
        color: 'green',
      });
      return true;
    } finally {
      this.saving.set(false);
    }
  }

  /** The page's way to the File Manager once results are handed over; answers its removal. */
  setHandOffListener(listener: () => void): () => void {
    this.onHandOff = listener;
    return () => {
      if (this.onHandOff === listener) this.onHandOff = undefined;
    };
  }

  /** Adds files (a folder's audio among them); answers how many joined the queue. */
  addFiles(files: readonly BatchFile[]): Promise<number> {
    return this.addEntries(files.filter(isBatchAudio).map((file) => ({ file })));
  }

  /**
   * Adds samples read from a sampler's slots, each keeping the slot it came from so a run can
   * write it back; answers how many joined the queue.
   */
  addDeviceSamples(samples: readonly { file: BatchFile; origin: DeviceOrigin }[]): Promise<number> {
    return this.addEntries(samples);
  }

  private async addEntries(
    entries: readonly { file: BatchFile; origin?: DeviceOrigin }[],
  ): Promise<number> {
    const items: QueueItem[] = [];
    for (const { file, origin } of entries) {
      const item = await (this.deps.itemFor ?? queueItemFor)(file, origin);
      if (item) items.push(item);
    }
    if (items.length > 0) this.dispatch({ type: 'ADD_FILES', items });
    return items.length;
  }

  /** Adds the samples the File Manager handed over, each keeping the slot it came from. */
  addDeviceFiles(files: readonly DeviceBatchFile[]): Promise<number> {
    return this.addDeviceSamples(
      files.map((f) => ({
        file: {
          name: f.name,
          size: f.wav.length,
          type: 'audio/wav',
          arrayBuffer: async () => f.wav.slice().buffer,
        },
        origin: f.origin,
      })),
    );
  }

  discardUnsaved(): void {
    this.unsaved.set(null);
  }
}
