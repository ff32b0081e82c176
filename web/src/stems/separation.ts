// The running split: its running-job record (an interrupted split found at the next start), the
// progress and peaks events, and its end (completed, failed or cancelled; stale replies dropped).
import {
  failureReason,
  memoryBucket,
  readSeparateReply,
  stemName,
  stemsOfModel,
  withoutExtension,
} from './model';
import { INTERRUPTED_MESSAGE, RUNNING_JOB_KEY, type StemJob } from './clientState';
import { codeOf, messageOf, OPEN } from './clientWords';
import { StemsPacks } from './modelPacks';
import { isStaged } from './staging';

export class StemsSeparation extends StemsPacks {
  private listeners: (() => void)[] | null = null;
  private totalMemory: Promise<number | null> | null = null;

  protected checkInterrupted(): void {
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
}
