// `StemsClient`: the interface's one owner of the stem commands. One store for the whole
// interface, so a split keeps running (and its progress keeps arriving) while the user is on
// other pages. Late replies are recognised by job id and generation numbers and dropped.
import { valueStore } from '../platform/valueStore';
import { createLivePeaks } from './livePeaks';
import {
  downloadFailureText,
  failureReason,
  memoryBucket,
  packFailureReason,
  readModelStatus,
  readSeparateReply,
  INSTRUMENTAL_KEY,
  stemName,
  stemsOfModel,
  withoutExtension,
  type CatalogueEntry,
  type ModelStatus,
  type StemKey,
} from './model';
import { bytesReader, convertStem, readAll, type PieceReader } from './stemWav';

export const RUNNING_JOB_KEY = 'kestrin_stems_running_job';
export const LAST_RESULT_KEY = 'kestrin_stems_last_result';
export const BIT_DEPTH_KEY = 'kestrin_stems_bit_depth';
export const INTERRUPTED_MESSAGE = 'The split stopped when the app was closed. Try again.';
export const STAGING_FOLDER = 'stems-inputs';

export interface StemJob {
  jobId: string;
  sourcePath: string;
  sourceName: string;
  durationSeconds: number | null;
  model: string | null;
  pct: number;
  stage: string;
  startedAt: number;
  lastEventAt: number;
}

export interface ResultStem {
  key: StemKey;
  name: string;
  cachePath: string | null;
  entryId: string | null;
}

export interface StemResult {
  sourceName: string;
  jobId: string;
  model: string;
  durationSeconds: number | null;
  completedAt: number;
  bitDepth: 16 | 24;
  packId: string | null;
  packName: string | null;
  stems: ResultStem[];
  librarySaveError: string | null;
  instrumentalEntryId?: string | null;
}

export interface StemError {
  stage: string;
  message: string;
  code?: string;
}

export interface RecentSplit {
  jobId: string;
  sourceName: string;
  model: string;
  durationSeconds: number | null;
  bitDepth: number;
  completedAt: number;
  sizeBytes?: number;
  stems: { key: StemKey; path: string }[];
}

export interface StemsDraft {
  sourcePath: string | null;
  sourceName: string | null;
  sourceDuration: number | null;
  region: { start: number; end: number } | null;
  selectedModel: string | null;
}

export interface StemsState {
  modelStatus: ModelStatus | null;
  modelStatusFailed: boolean;
  importing: boolean;
  downloading: { model: string; received: number; total: number } | null;
  saving: boolean;
  deleting: string | null;
  job: StemJob | null;
  result: StemResult | null;
  recentSplits: RecentSplit[];
  error: StemError | null;
  lastSourcePath: string | null;
  lastSourceName: string | null;
  draft: StemsDraft;
}

export const EMPTY_DRAFT: StemsDraft = {
  sourcePath: null,
  sourceName: null,
  sourceDuration: null,
  region: null,
  selectedModel: null,
};

const INITIAL: StemsState = {
  modelStatus: null,
  modelStatusFailed: false,
  importing: false,
  downloading: null,
  saving: false,
  deleting: null,
  job: null,
  result: null,
  recentSplits: [],
  error: null,
  lastSourcePath: null,
  lastSourceName: null,
  draft: EMPTY_DRAFT,
};

export interface Notice {
  id: string;
  title: string;
  message: string;
  color: 'blue' | 'green' | 'orange' | 'red' | 'yellow';
  action?: { label: string; run: () => void };
}

export interface PackSummaryLike {
  id: string;
  name: string;
  sampleSummaries: { id: string; name: string }[];
}

/** The sample library's packs, as the stems use them. */
export interface StemPacks {
  list(): Promise<PackSummaryLike[]>;
  add(pack: {
    name: string;
    description: string;
    samples: [];
  }): Promise<{ id: string; name: string }>;
  appendSample(
    packId: string,
    sample: {
      name: string;
      audioData: Uint8Array;
      audioByteLength: number;
      sampleRate: number;
      bitDepth: number;
      channels: number;
      sourceLabel: string;
    },
  ): Promise<{ id: string }>;
  getEntry(packId: string, entryId: string): Promise<{ audioData: Uint8Array } | null>;
}

export type StemsCall = (command: string, args?: Record<string, unknown>) => Promise<unknown>;
export type StemsListen = (
  event: string,
  handler: (payload: unknown) => void,
) => Promise<() => void>;

export interface StemsDeps {
  call: StemsCall;
  listen: StemsListen;
  packs: StemPacks;
  /** Opens a file named by its absolute path for reading in pieces. */
  openFile: (path: string) => Promise<PieceReader>;
  storage: {
    getItem(k: string): string | null;
    setItem(k: string, v: string): void;
    removeItem(k: string): void;
  };
  notify: (n: Notice) => void;
  hideNotices: (ids: string[]) => void;
  track: (name: string, props?: Record<string, unknown>) => void;
  log: (level: 'info' | 'warn' | 'error', message: string) => void;
  uuid: () => string;
  now: () => number;
  openPage: () => void;
  considerReview: () => void;
}

const BACKGROUND_NOTICES = ['stems-still', 'stems-stopped', 'stems-ready', 'stems-failed'];
const OPEN = 'Open Stem Splitter';

const messageOf = (e: unknown): string =>
  typeof e === 'string'
    ? e
    : e instanceof Error
      ? e.message
      : typeof e === 'object' &&
          e !== null &&
          typeof (e as { message?: unknown }).message === 'string'
        ? (e as { message: string }).message
        : '';

const codeOf = (e: unknown): string | undefined =>
  typeof e === 'object' && e !== null && typeof (e as { code?: unknown }).code === 'string'
    ? (e as { code: string }).code
    : undefined;

const isStaged = (path: string) => /(^|[/\\])stems-inputs[/\\]/.test(path);

function readRecent(v: unknown): RecentSplit[] {
  if (!Array.isArray(v)) return [];
  const out: RecentSplit[] = [];
  for (const r of v) {
    if (typeof r !== 'object' || r === null) continue;
    const o = r as Record<string, unknown>;
    if (typeof o.jobId !== 'string' || !Array.isArray(o.stems)) continue;
    const stems: RecentSplit['stems'] = [];
    for (const s of o.stems) {
      const e = s as Record<string, unknown> | null;
      if (e && typeof e.key === 'string' && typeof e.path === 'string')
        stems.push({ key: e.key as StemKey, path: e.path });
    }
    out.push({
      jobId: o.jobId,
      sourceName: typeof o.sourceName === 'string' ? o.sourceName : '',
      model: typeof o.model === 'string' ? o.model : '',
      durationSeconds:
        typeof o.durationSeconds === 'number' && Number.isFinite(o.durationSeconds)
          ? o.durationSeconds
          : null,
      bitDepth: o.bitDepth === 24 ? 24 : 16,
      completedAt: typeof o.completedAt === 'number' ? o.completedAt : 0,
      sizeBytes: typeof o.sizeBytes === 'number' ? o.sizeBytes : undefined,
      stems,
    });
  }
  return out;
}

export class StemsClient {
  readonly state = valueStore<StemsState>(INITIAL);
  readonly peaks = createLivePeaks();
  private statusGeneration = 0;
  private recentGeneration = 0;
  private interruptChecked = false;
  private restored = false;
  private listeners: (() => void)[] | null = null;
  private pageVisible = false;
  private shownNotices = new Set<string>();
  private totalMemory: Promise<number | null> | null = null;
  private downloadCancelled = false;
  private downloadId: string | null = null;

  constructor(private readonly deps: StemsDeps) {}

  get(): StemsState {
    return this.state.get();
  }

  private patch(p: Partial<StemsState>): void {
    this.state.set({ ...this.state.get(), ...p });
  }

  private notify(n: Notice): void {
    this.shownNotices.add(n.id);
    this.deps.notify(n);
  }

  private background(n: Notice): void {
    if (!this.pageVisible) this.notify(n);
  }

  private store(key: string, value: unknown): void {
    try {
      this.deps.storage.setItem(key, JSON.stringify(value));
    } catch {
      // Local-storage failures are ignored: the state in memory still holds.
    }
  }

  private forget(key: string): void {
    try {
      this.deps.storage.removeItem(key);
    } catch {
      // ignored as above
    }
  }

  private read(key: string): unknown {
    try {
      const text = this.deps.storage.getItem(key);
      return text === null ? null : JSON.parse(text);
    } catch {
      return null;
    }
  }

  /** The page tells whether it is visible: its own views replace the background notices. */
  setPageVisible(visible: boolean): void {
    this.pageVisible = visible;
    if (visible) {
      this.deps.hideNotices([...this.shownNotices].filter((id) => BACKGROUND_NOTICES.includes(id)));
      return;
    }
    if (this.get().job)
      this.notify({
        id: 'stems-still',
        title: 'Still Separating',
        message: 'Separation continues in the background.',
        color: 'blue',
      });
  }

  setDraft(draft: Partial<StemsDraft>): void {
    this.patch({ draft: { ...this.get().draft, ...draft } });
  }

  /** Whether the page may be shown: null while unknown. */
  available(): boolean | null {
    const s = this.get();
    return s.modelStatus ? s.modelStatus.sidecar_available : null;
  }

  /** What each user of the client runs when it appears. */
  async use(): Promise<void> {
    if (!this.interruptChecked) {
      this.interruptChecked = true;
      this.checkInterrupted();
    }
    if (!(await this.refreshModelStatus())) return;
    if (!this.restored) {
      this.restored = await this.restoreLastResult();
    }
    await this.refreshRecent();
  }

  private checkInterrupted(): void {
    const rec = this.read(RUNNING_JOB_KEY) as Record<string, unknown> | null;
    if (!rec || rec.version !== 1 || typeof rec.sourcePath !== 'string' || this.get().job) return;
    this.forget(RUNNING_JOB_KEY);
    const s = this.get();
    if (s.result || s.error) return;
    const name = typeof rec.sourceName === 'string' ? rec.sourceName : '';
    const keep = !isStaged(rec.sourcePath);
    this.patch({
      error: { stage: 'interrupted', message: INTERRUPTED_MESSAGE },
      lastSourcePath: keep ? rec.sourcePath : null,
      lastSourceName: keep ? name || null : null,
    });
    const startedAt = typeof rec.startedAt === 'number' ? rec.startedAt : this.deps.now();
    this.deps.track('stems_interrupted', {
      job_id: typeof rec.jobId === 'string' ? rec.jobId : '',
      after_s: Math.max(0, Math.floor((this.deps.now() - startedAt) / 1000)),
    });
    const lead = name
      ? `Splitting “${name}” stopped when the app was closed.`
      : 'The split stopped when the app was closed.';
    const tail = keep
      ? ' You can start it again in Stem Splitter.'
      : ' You can choose the file again in Stem Splitter.';
    this.background({
      id: 'stems-stopped',
      title: 'Split Stopped',
      message: lead + tail,
      color: 'orange',
      action: { label: OPEN, run: this.deps.openPage },
    });
  }

  /** Asks for the model status; only the newest reply is kept. Resolves whether it arrived. */
  async refreshModelStatus(): Promise<boolean> {
    const generation = ++this.statusGeneration;
    try {
      const status = readModelStatus(await this.deps.call('stems_model_status'));
      if (generation === this.statusGeneration) this.patch({ modelStatus: status });
      return true;
    } catch (e) {
      this.deps.log('warn', `[stems] model status failed: ${messageOf(e)}`);
      if (this.get().modelStatus === null) this.patch({ modelStatusFailed: true });
      return false;
    }
  }

  private storeStatus(reply: unknown): void {
    this.statusGeneration++;
    this.patch({ modelStatus: readModelStatus(reply), modelStatusFailed: false });
  }

  async refreshRecent(): Promise<void> {
    const generation = ++this.recentGeneration;
    let list: RecentSplit[];
    try {
      list = readRecent(await this.deps.call('stems_list_recent'));
    } catch (e) {
      this.deps.log('warn', `[stems] recent splits failed: ${messageOf(e)}`);
      return;
    }
    if (generation === this.recentGeneration) this.patch({ recentSplits: list });
  }

  /** After a deletion, budget change or clearing: a shown result whose files went is let go. */
  async refreshAfterPrune(): Promise<void> {
    await this.refreshRecent();
    const s = this.get();
    const r = s.result;
    if (!r || s.recentSplits.some((x) => x.jobId === r.jobId)) return;
    if (r.packId) {
      this.patch({ result: { ...r, stems: r.stems.map((st) => ({ ...st, cachePath: null })) } });
    } else if (!s.job) {
      this.patch({ result: null });
    }
  }

  private async restoreLastResult(): Promise<boolean> {
    const s = this.get();
    if (s.result || s.job) return true;
    const rec = this.read(LAST_RESULT_KEY) as { version?: unknown; result?: StemResult } | null;
    const saved = rec?.version === 1 ? rec.result : null;
    if (!saved || typeof saved.packId !== 'string' || !Array.isArray(saved.stems)) return true;
    let packs: PackSummaryLike[];
    try {
      packs = await this.deps.packs.list();
    } catch {
      return false;
    }
    const pack = packs.find((p) => p.id === saved.packId);
    const present = new Set(pack?.sampleSummaries.map((e) => e.id) ?? []);
    const stems = saved.stems
      .filter((st) => st.entryId !== null && present.has(st.entryId))
      .map((st) => ({ ...st, cachePath: null }));
    if (!pack || stems.length === 0) {
      this.forget(LAST_RESULT_KEY);
      return true;
    }
    const now = this.get();
    if (now.result || now.job) return true;
    this.patch({
      result: {
        ...saved,
        bitDepth: saved.bitDepth === 24 ? 24 : 16,
        packName: pack.name,
        stems,
        instrumentalEntryId:
          saved.instrumentalEntryId && present.has(saved.instrumentalEntryId)
            ? saved.instrumentalEntryId
            : null,
      },
    });
    return true;
  }

  private async ensureListeners(): Promise<void> {
    if (this.listeners) return;
    const registered: (() => void)[] = [];
    try {
      registered.push(await this.deps.listen('stems://progress', (p) => this.onProgress(p)));
      registered.push(await this.deps.listen('stems://peaks', (p) => this.peaks.apply(p as never)));
      this.listeners = registered;
    } catch (e) {
      for (const off of registered) off();
      throw e;
    }
  }

  private onProgress(payload: unknown): void {
    const p = payload as { job_id?: unknown; pct?: unknown; stage?: unknown } | null;
    const job = this.get().job;
    if (!p || !job || p.job_id !== job.jobId) return;
    const pct =
      typeof p.pct === 'number' && Number.isFinite(p.pct) ? Math.min(100, p.pct) : job.pct;
    this.patch({
      job: {
        ...job,
        pct: Math.max(job.pct, pct),
        stage: typeof p.stage === 'string' ? p.stage : job.stage,
        lastEventAt: this.deps.now(),
      },
    });
  }

  private memory(): Promise<number | null> {
    this.totalMemory ??= this.deps
      .call('stems_runtime')
      .then((r) => {
        const v = (r as { totalMemoryBytes?: unknown } | null)?.totalMemoryBytes;
        return typeof v === 'number' ? v : null;
      })
      .catch(() => null);
    return this.totalMemory;
  }

  /** Starts a split; ignored while one runs. Resolves when it ended, however it ended. */
  async startSeparation(o: {
    sourcePath: string;
    sourceName: string;
    durationSeconds: number | null;
    model: string | null;
    bitDepth: 16 | 24;
    startSeconds: number | null;
    endSeconds: number | null;
  }): Promise<void> {
    if (this.get().job) return;
    const now = this.deps.now();
    const job: StemJob = {
      jobId: this.deps.uuid(),
      sourcePath: o.sourcePath,
      sourceName: o.sourceName,
      durationSeconds: o.durationSeconds,
      model: o.model,
      pct: 0,
      stage: 'preparing',
      startedAt: now,
      lastEventAt: now,
    };
    this.patch({
      job,
      result: null,
      error: null,
      lastSourcePath: o.sourcePath,
      lastSourceName: o.sourceName,
    });
    this.peaks.reset(job.jobId, o.durationSeconds);
    this.store(RUNNING_JOB_KEY, {
      version: 1,
      jobId: job.jobId,
      sourcePath: o.sourcePath,
      sourceName: o.sourceName,
      startedAt: now,
    });
    const region = o.startSeconds !== null && o.endSeconds !== null;
    const bucket = memoryBucket(await this.memory());
    this.deps.track('stems_started', {
      job_id: job.jobId,
      duration_s: o.durationSeconds,
      model: o.model,
      region,
      ...(bucket ? { memory_bucket: bucket } : {}),
    });
    const displayName = withoutExtension(o.sourceName) || o.sourceName;
    try {
      await this.ensureListeners();
      const reply = readSeparateReply(
        await this.deps.call('stems_separate', {
          sourcePath: o.sourcePath,
          jobId: job.jobId,
          model: o.model,
          startSeconds: region ? o.startSeconds : null,
          endSeconds: region ? o.endSeconds : null,
          displayName,
          bitDepth: o.bitDepth,
        }),
      );
      this.completed(job, reply, o.bitDepth, displayName);
    } catch (e) {
      this.failed(job, e, displayName);
    } finally {
      const rec = this.read(RUNNING_JOB_KEY) as { jobId?: unknown } | null;
      if (rec?.jobId === job.jobId) this.forget(RUNNING_JOB_KEY);
    }
  }

  private completed(
    job: StemJob,
    reply: ReturnType<typeof readSeparateReply>,
    bitDepth: 16 | 24,
    displayName: string,
  ): void {
    if (this.get().job?.jobId !== job.jobId) {
      this.deps.log('info', '[stems] dropping stale completion');
      return;
    }
    const m = reply.measurement;
    if (m) {
      const rt = (typeof m.runtime === 'object' && m.runtime !== null ? m.runtime : {}) as Record<
        string,
        unknown
      >;
      const n = (o: Record<string, unknown>, k: string) =>
        typeof o[k] === 'number' ? (o[k] as number) : 0;
      this.deps.log(
        'info',
        `[stems] measurement ${(n(m, 'elapsedMs') / 1000).toFixed(1)} s for ${reply.duration_seconds ?? 0} s of audio, peak ${(n(m, 'peakResidentBytes') / 1e9).toFixed(2)} GB, ${String(rt.engine ?? '')} ${n(rt, 'onnxThreads')} threads ${(n(rt, 'totalMemoryBytes') / 1e9).toFixed(2)} GB device`,
      );
    }
    const sourceName = displayName || reply.source_name;
    const order = stemsOfModel(reply.model || job.model);
    const stems = [...reply.stems]
      .sort((a, b) => order.indexOf(a.key) - order.indexOf(b.key))
      .map((s) => ({
        key: s.key,
        name: stemName(sourceName, s.key),
        cachePath: s.path,
        entryId: null,
      }));
    const completedAt = this.deps.now();
    this.patch({
      job: null,
      result: {
        sourceName,
        jobId: job.jobId,
        model: reply.model || job.model || '',
        durationSeconds: reply.duration_seconds ?? job.durationSeconds,
        completedAt,
        bitDepth,
        packId: null,
        packName: null,
        stems,
        librarySaveError: null,
        instrumentalEntryId: null,
      },
    });
    void this.refreshRecent();
    this.deps.track('stems_completed', { job_id: job.jobId, wall_ms: completedAt - job.startedAt });
    this.deps.considerReview();
    this.background({
      id: 'stems-ready',
      title: 'Stems Ready',
      message: sourceName
        ? `“${sourceName}” is split and ready to play and save.`
        : 'The separated stems are ready to play and save.',
      color: 'green',
      action: {
        label: 'View Stems',
        run: () => {
          this.deps.track('stems_modal_opened', { source: 'notification' });
          this.deps.openPage();
        },
      },
    });
  }

  private failed(job: StemJob, e: unknown, displayName: string): void {
    const current = this.get().job;
    if (current?.jobId !== job.jobId) {
      this.deps.log('info', '[stems] dropping stale rejection');
      return;
    }
    const message = messageOf(e);
    if (message === 'cancelled' || message === 'busy') {
      this.patch({ job: null });
      return;
    }
    const code = codeOf(e);
    const stage = current.stage;
    this.patch({ job: null, error: { stage, message, ...(code ? { code } : {}) } });
    this.deps.track('stems_failed', {
      job_id: job.jobId,
      stage,
      reason: failureReason(code, message, stage),
    });
    const name = displayName || 'this track';
    const retry = this.get().lastSourcePath !== null && !isStaged(this.get().lastSourcePath!);
    if (code === 'low_memory')
      this.background({
        id: 'stems-failed',
        title: 'Not Enough Memory',
        message: retry
          ? `Couldn’t split “${name}”. Nothing was lost. Close other apps, then select Retry in Stem Splitter.`
          : `Couldn't split “${name}”. Nothing was lost. Close other apps, then open Stem Splitter and choose the file again.`,
        color: 'orange',
        action: { label: OPEN, run: this.deps.openPage },
      });
    else
      this.background({
        id: 'stems-failed',
        title: 'Split Failed',
        message: "The split didn't finish. Stem Splitter shows what went wrong.",
        color: 'red',
        action: { label: OPEN, run: this.deps.openPage },
      });
  }

  async cancelSeparation(): Promise<void> {
    const job = this.get().job;
    if (!job) return;
    this.deps.track('stems_cancelled', { job_id: job.jobId, at_pct: job.pct });
    this.forget(RUNNING_JOB_KEY);
    this.patch({ job: null, error: null });
    await this.deps.call('stems_cancel', { jobId: job.jobId }).catch(() => null);
  }

  resetResult(): void {
    this.patch({ result: null, error: null });
  }

  clearError(): void {
    this.patch({ error: null });
  }

  private busyWithPacks(): boolean {
    const s = this.get();
    return s.importing || s.deleting !== null;
  }

  /** Downloads a catalogue pack after the user accepted its licence. */
  async download(entry: CatalogueEntry): Promise<boolean> {
    if (this.busyWithPacks() || this.get().job) return false;
    const downloadId = this.deps.uuid();
    this.downloadId = downloadId;
    this.downloadCancelled = false;
    this.patch({
      importing: true,
      downloading: { model: entry.id, received: 0, total: entry.sizeBytes },
    });
    let stop: (() => void) | null = null;
    try {
      stop = await this.deps.listen('stems://download-progress', (p) => {
        const e = p as { download_id?: unknown; received?: unknown; total?: unknown } | null;
        const d = this.get().downloading;
        if (!e || e.download_id !== downloadId || !d) return;
        this.patch({
          downloading: {
            ...d,
            received: typeof e.received === 'number' ? e.received : d.received,
            total: typeof e.total === 'number' ? e.total : d.total,
          },
        });
      });
      const reply = await this.deps.call('stems_download_model', {
        model: entry.id,
        downloadId,
        acceptance: {
          licenceVersion: entry.licence.version,
          sha256: entry.sha256,
          acceptanceVersion: entry.acceptanceVersion,
        },
      });
      this.storeStatus(reply);
      return true;
    } catch (e) {
      if (!this.downloadCancelled)
        this.notify({
          id: 'stems-download',
          title: 'Splitter Pack Not Downloaded',
          message: downloadFailureText(messageOf(e)),
          color: 'orange',
        });
      return false;
    } finally {
      stop?.();
      this.downloadId = null;
      this.patch({ importing: false, downloading: null });
    }
  }

  async cancelDownload(): Promise<void> {
    const id = this.downloadId;
    this.downloadCancelled = true;
    if (!id) return;
    try {
      await this.deps.call('stems_cancel_model_download', { downloadId: id });
    } catch (e) {
      this.notify({
        id: 'stems-download-cancel',
        title: 'Download Not Cancelled',
        message: downloadFailureText(messageOf(e)),
        color: 'orange',
      });
    }
  }

  async importPack(sourcePath: string): Promise<boolean> {
    if (this.get().importing) return false;
    this.patch({ importing: true });
    try {
      this.storeStatus(await this.deps.call('stems_import_model', { sourcePath }));
      this.deps.track('stems_model_imported');
      return true;
    } catch (e) {
      const message = messageOf(e);
      this.deps.track('stems_model_import_failed', { reason: packFailureReason(message) });
      this.notify({ id: 'stems-import', title: 'Import Failed', message, color: 'red' });
      return false;
    } finally {
      this.patch({ importing: false });
    }
  }

  async deletePack(model: string): Promise<boolean> {
    if (this.busyWithPacks()) return false;
    this.patch({ deleting: model });
    try {
      this.storeStatus(await this.deps.call('stems_delete_model', { model }));
      this.deps.track('stems_model_deleted');
      return true;
    } catch (e) {
      const message = messageOf(e);
      this.deps.track('stems_model_delete_failed', { reason: packFailureReason(message) });
      this.notify({ id: 'stems-delete', title: 'Delete Failed', message, color: 'red' });
      return false;
    } finally {
      this.patch({ deleting: null });
    }
  }

  /** Shows a recent split as the result. */
  openRecent(record: RecentSplit): boolean {
    if (this.get().job || record.stems.length === 0) return false;
    const sourceName = withoutExtension(record.sourceName);
    this.patch({
      error: null,
      result: {
        sourceName,
        jobId: record.jobId,
        model: record.model,
        durationSeconds: record.durationSeconds,
        completedAt: record.completedAt,
        bitDepth: record.bitDepth === 24 ? 24 : 16,
        packId: null,
        packName: null,
        stems: record.stems.map((s) => ({
          key: s.key,
          name: stemName(sourceName, s.key),
          cachePath: s.path,
          entryId: null,
        })),
        librarySaveError: null,
        instrumentalEntryId: null,
      },
    });
    this.deps.track('stems_recent_opened', {
      age_h: Math.max(0, Math.floor((this.deps.now() - record.completedAt) / 3_600_000)),
    });
    return true;
  }

  /** Deletes a finished split's prepared copy of its song; its stems stay. */
  async clearPreparedInput(jobId: string): Promise<void> {
    await this.deps.call('stems_clear_input', { jobId }).catch((e: unknown) => {
      this.deps.log('warn', `[stems] clearPreparedInput: ${messageOf(e)}`);
    });
  }

  /** Deletes a recent split; refused for the running job and the shown result unless hidden. */
  async deleteRecent(jobId: string, resultHidden = false): Promise<boolean> {
    const s = this.get();
    if (s.job?.jobId === jobId) return false;
    if (s.result?.jobId === jobId && !resultHidden) return false;
    const before = s.recentSplits;
    this.recentGeneration++;
    this.patch({ recentSplits: before.filter((r) => r.jobId !== jobId) });
    try {
      await this.deps.call('stems_clear_job', { jobId });
    } catch {
      this.patch({ recentSplits: before });
      this.notify({
        id: 'stems-recent-delete',
        title: 'Split Not Deleted',
        message:
          "I couldn't delete that split's files, so it's still in the list. Close anything using them, then try again.",
        color: 'orange',
      });
      return false;
    }
    await this.refreshAfterPrune();
    return true;
  }

  recentUsage(): Promise<unknown> {
    return this.deps.call('stems_recent_usage');
  }

  async setRecentBudget(budgetBytes: number): Promise<unknown> {
    const usage = await this.deps.call('stems_set_recent_budget', { budgetBytes });
    await this.refreshAfterPrune();
    return usage;
  }

  async clearRecent(): Promise<unknown> {
    const reply = await this.deps.call('stems_clear_recent');
    await this.refreshAfterPrune();
    return reply;
  }

  /** The bytes of each stem: its job-folder file, else its library entry. */
  async readStemBytes(result: StemResult, keys: string[]): Promise<Map<string, Uint8Array>> {
    const out = new Map<string, Uint8Array>();
    for (const key of keys) {
      if (key !== INSTRUMENTAL_KEY && !result.stems.some((s) => s.key === key)) continue;
      out.set(key, await readAll(await this.openStem(result, key)));
    }
    return out;
  }

  /** A stem to read in pieces: its job-folder file, else its library entry. */
  async openStem(result: StemResult, key: string): Promise<PieceReader> {
    if (key === INSTRUMENTAL_KEY) {
      const id = result.instrumentalEntryId;
      const entry = result.packId && id ? await this.deps.packs.getEntry(result.packId, id) : null;
      if (!entry) {
        throw new Error(`"${stemName(result.sourceName, key)}" is no longer in the library.`);
      }
      return bytesReader(entry.audioData);
    }
    const stem = result.stems.find((s) => s.key === key);
    if (!stem) throw new Error(`No ${key} stem in this split.`);
    if (stem.cachePath) {
      try {
        const reader = await this.deps.openFile(stem.cachePath);
        this.deps.log('info', '[stems] openStem: cache hit');
        return reader;
      } catch {
        this.deps.log('warn', '[stems] openStem: cache read failed');
      }
    } else {
      this.deps.log('info', '[stems] openStem: no cachePath');
    }
    if (!result.packId) throw new Error('The stem files are no longer available.');
    const entry = stem.entryId ? await this.deps.packs.getEntry(result.packId, stem.entryId) : null;
    if (!entry) throw new Error(`"${stem.name}" is no longer in the library.`);
    return bytesReader(entry.audioData);
  }

  private persistResult(result: StemResult): void {
    if (!result.packId) return;
    this.store(LAST_RESULT_KEY, {
      version: 1,
      result: { ...result, stems: result.stems.map((s) => ({ ...s, cachePath: null })) },
    });
  }

  /** Updates the shown result unless another result replaced it meanwhile. */
  private updateResult(jobId: string, change: (r: StemResult) => StemResult): StemResult | null {
    const r = this.get().result;
    if (!r || r.jobId !== jobId) return null;
    const next = change(r);
    this.patch({ result: next });
    return next;
  }

  /** Saves every stem not yet in the library into the result's pack. */
  async saveToLibrary(): Promise<boolean> {
    const s = this.get();
    const start = s.result;
    if (s.saving || !start || (start.packId && !start.librarySaveError)) return false;
    const L = '[stems] saveToLibrary:';
    const jobId = start.jobId;
    let result: StemResult = start;
    const total = start.stems.length;
    this.patch({ saving: true });
    try {
      const packName = `${start.sourceName} Stems`;
      const packs = await this.deps.packs.list();
      let pack = start.packId ? packs.find((p) => p.id === start.packId) : undefined;
      if (!pack) {
        const created = await this.deps.packs.add({
          name: packName,
          description: `Stems separated from "${start.sourceName}" with Stem Splitter.`,
          samples: [],
        });
        this.deps.log('info', `${L} created pack ${created.id}`);
        pack = { id: created.id, name: created.name, sampleSummaries: [] };
        if (start.packId)
          result = { ...result, stems: result.stems.map((x) => ({ ...x, entryId: null })) };
      }
      const packId = pack.id;
      result = this.updateResult(jobId, (r) => ({
        ...r,
        stems: result.stems,
        packId,
        packName: pack.name,
      })) ?? { ...result, packId, packName: pack.name };
      this.persistResult(result);
      for (const stem of result.stems) {
        if (stem.entryId) continue;
        if (!stem.cachePath) throw new Error(`No file for ${stem.name}`);
        const data = await convertStem(await this.deps.openFile(stem.cachePath), result.bitDepth);
        const channels = data[22] | (data[23] << 8);
        const sampleRate = data[24] | (data[25] << 8) | (data[26] << 16) | (data[27] << 24);
        const entry = await this.deps.packs.appendSample(packId, {
          name: stem.name,
          audioData: data,
          audioByteLength: data.length,
          sampleRate,
          bitDepth: result.bitDepth,
          channels,
          sourceLabel: 'Stem Splitter',
        });
        this.deps.log('info', `${L} added ${stem.key}`);
        const withEntry = (r: StemResult): StemResult => ({
          ...r,
          stems: r.stems.map((x) => (x.key === stem.key ? { ...x, entryId: entry.id } : x)),
        });
        result = this.updateResult(jobId, withEntry) ?? withEntry(result);
        this.persistResult(result);
      }
      result = this.updateResult(jobId, (r) => ({ ...r, librarySaveError: null })) ?? result;
      this.persistResult(result);
      this.deps.track('stems_library_saved', { stems: total });
      this.notify({
        id: 'stems-saved',
        title: 'Saved to Library',
        message: `"${pack.name}" is in your sample library.`,
        color: 'green',
      });
      return true;
    } catch (e) {
      const saved = result.stems.filter((x) => x.entryId).length;
      this.deps.log('error', `${L} failed: ${messageOf(e)}`);
      const text =
        saved > 0
          ? `Only ${saved} of ${total} stems reached your library. The rest are still in Recent Splits for now, so export the ones you want to keep.`
          : 'The stems could not be saved to your library. You can try again, or export the ones you want to keep.';
      this.updateResult(jobId, (r) => ({ ...r, librarySaveError: text }));
      this.deps.track('stems_library_save_failed', { saved });
      this.notify({ id: 'stems-saved', title: 'Save Incomplete', message: text, color: 'orange' });
      return false;
    } finally {
      this.patch({ saving: false });
    }
  }

  recordInstrumental(entryId: string): void {
    const r = this.get().result;
    if (!r) return;
    const next = { ...r, instrumentalEntryId: entryId };
    this.patch({ result: next });
    this.persistResult(next);
  }
}
