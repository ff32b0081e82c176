// The restore half of the backup provider: loading a backup into a review against the connected
// EP (nothing is written), then running the reviewed plan inside a device job bound to the EP the
// review was made on, with its space booked. A newer load, a restore or a device change drops an
// older load's late answer, so a review never describes another EP than the one connected.
import { errorMessage } from '../../platform/errors';
import { log } from '../../platform/log';
import { valueStore, type ValueStore } from '../../platform/valueStore';
import { readPadReferences } from '../../projects/padReferences';
import type { Admission } from '../../sampler/admission';
import type { DeviceSpaceCheck } from '../../sampler/deviceSpace';
import type { SoundFormat } from '../../sampler/metadata';
import {
  getBackupInfo,
  parseBackupArchive,
  type ArchiveManifest,
  type ParsedBackup,
} from '../backups/archive';
import type { BackupProgress, DeviceIdentity } from '../backups/state';
import { analyseBackup, deviceTarget, projectUsageReadable, type DeviceTarget } from './analyse';
import { classifyRestoreFailure, type RestoreFailure } from './failure';
import { restoreWrites } from './figures';
import { firmwareRisk, sameRisk, type FirmwareRisk } from './firmwareRisk';
import type { Collision } from './plan';
import type { RefusedSample } from './records';
import { initialRestoreRecord, restoreRecordReducer, type RestoreRecord } from './record';
import { reviewRestore, RestoreReviewRequiredError, type RestoreReview } from './review';
import {
  RestoreCancelledError,
  RestoreStoppedError,
  runRestore,
  type ReplacedSound,
  type RestoreResult,
} from './run';
import type { RestoreDevice } from './device';
import { restoreNotes } from './notes';

export type RestoreType = 'project' | 'full';

export interface ReviewCollision extends Collision {
  /** Project ids using the slot, or null when not known. */
  projectsUsing: string[] | null;
}

export interface RestorePreview {
  fileName: string;
  backupInfo: ArchiveManifest;
  slotsInBackup: number[];
  existingSlots: number[];
  conflictingSlots: number[];
  newSlots: number[];
  totalSizeBytes: number;
  review: RestoreReview;
  collisions: ReviewCollision[];
  refused: RefusedSample[];
  /** The space each plan needs at its peak. */
  peak: number;
  peakWithOverwrite: number;
  projectCount: number;
  freeBytes: number | null;
  firmwareRisk: FirmwareRisk;
}

export interface RestoreState {
  loading: boolean;
  pendingRestore: ParsedBackup | null;
  restorePreview: RestorePreview | null;
  restoreRecord: RestoreRecord | null;
  lastRestore: 'completed' | 'stopped' | 'cancelled' | 'failed' | null;
  restoreRunId: number;
  restoreSpaceRefusal: DeviceSpaceCheck | null;
  stopping: boolean;
  result: RestoreResult | null;
  notes: string[];
  /** Where the run stopped on failure: a sample's target slot or a project. */
  failedAt: { slot?: number; projectId?: string; checking?: boolean } | null;
}

export const initialRestoreState = (): RestoreState => ({
  loading: false,
  pendingRestore: null,
  restorePreview: null,
  restoreRecord: null,
  lastRestore: null,
  restoreRunId: 0,
  restoreSpaceRefusal: null,
  stopping: false,
  result: null,
  notes: [],
  failedAt: null,
});

export interface ConfirmTargetLike {
  serial: string | null;
  generation: number;
}

export interface SmartRestoreDevice extends RestoreDevice {
  getStorageInfo(): Promise<{ freeSpace: number } | undefined>;
  getSoundFormat(): Promise<SoundFormat | undefined>;
}

export interface SmartRestoreDeps {
  device(): SmartRestoreDevice | null;
  identity(): DeviceIdentity | null;
  captureTarget(): ConfirmTargetLike | null;
  /** Throws when the EP is no longer the captured one. */
  beginJobFor(target: ConfirmTargetLike | null): () => void;
  onDeviceChange(listener: () => void): () => void;
  admit(bytes: number): Promise<Admission>;
  protectOverwrites(sounds: ReplacedSound[], target: ConfirmTargetLike | null): Promise<boolean>;
  keepProject(projectId: string, archive: Uint8Array, id: DeviceIdentity): Promise<void>;
  zonesFor?(metadata: Record<string, unknown>, data: Uint8Array): Promise<unknown[] | undefined>;
  clearCaches(serial: string): Promise<void>;
  cacheSync?: { pause(): void; resume(): void };
  notify(notice: { title: string; message: string; color?: string }): void;
  wait?(ms: number): Promise<void>;
  /** Clears the progress and review this long after a completed restore. */
  schedule?(ms: number, fn: () => void): void;
}

/** The part of the backup provider a restore shares: its state and the one-operation rule. */
export interface RestoreHost {
  busy(): boolean;
  begin(): void;
  end(): void;
  progress(p: BackupProgress | null): void;
  error(message: string | null): void;
}

export interface ExecuteOptions {
  targetProject?: string;
  overwriteCollisions?: boolean;
  approvedOverwrite?: RestoreReview['withOverwrite']['reviewed'];
  approvedDeviceSerial?: string;
  acceptedFirmwareRisk?: FirmwareRisk | null;
}

export const EP_CHANGED_TITLE = 'Your EP Changed';
const LOADED_CLOSED =
  'Your EP changed, so the loaded backup was closed. Choose it again to check it against this EP.';
const NOTHING_CHANGED = 'Your EP changed, so nothing was changed on it.';

/** The name and content checks a restore type makes before anything is analysed. */
export function nameRefusal(name: string, type: RestoreType | undefined): string | null {
  if (!type) return null;
  const ext = /\.([^.]+)$/.exec(name)?.[1]?.toLowerCase();
  if (!ext) return null;
  if (type === 'project' && ext === 'pak')
    return `${name} is a full device backup. Choose Full Device under Restore from Backup, then pick it again. Nothing was restored.`;
  if (ext === 'pak' || ext === 'ppak') return null;
  return type === 'project'
    ? `${name} isn't a project backup. Choose a .ppak file. Nothing was restored.`
    : `${name} isn't a full device backup. Choose a .pak file. Nothing was restored.`;
}

const manyProjects = (name: string, n: number) =>
  `${name} holds ${n} projects. Choose Full Device under Restore from Backup, then pick it again. Nothing was restored.`;

export class SmartRestore {
  readonly store: ValueStore<RestoreState> = valueStore(initialRestoreState());
  private loadSeq = 0;
  private loadTarget: ConfirmTargetLike | null = null;
  private stopRequested = false;
  private failure: RestoreFailure | null = null;
  private running = false;
  private readonly unwatch: () => void;

  constructor(
    private readonly deps: SmartRestoreDeps,
    private readonly host: RestoreHost,
  ) {
    this.unwatch = deps.onDeviceChange(() => this.deviceChanged());
  }

  dispose(): void {
    this.unwatch();
  }

  get state(): RestoreState {
    return this.store.get();
  }

  private patch(p: Partial<RestoreState>) {
    this.store.set({ ...this.store.get(), ...p });
  }

  private deviceChanged() {
    if (this.running) return;
    const s = this.state;
    if (!s.loading && !s.pendingRestore) return;
    this.loadSeq++;
    this.close();
    this.deps.notify({ title: EP_CHANGED_TITLE, message: LOADED_CLOSED, color: 'yellow' });
  }

  private close() {
    this.loadTarget = null;
    this.patch({ loading: false, pendingRestore: null, restorePreview: null });
  }

  /** Analyses a backup against the connected EP and sets the review; nothing is written. */
  async loadBackupFile(
    file: { name: string; data: Uint8Array },
    type?: RestoreType,
  ): Promise<void> {
    if (this.running) {
      this.host.error('Wait for the restore to finish before loading another backup.');
      return;
    }
    const seq = ++this.loadSeq;
    const current = () => seq === this.loadSeq && !this.running;
    this.host.error(null);
    this.patch({ restoreSpaceRefusal: null });
    const refusal = nameRefusal(file.name, type);
    if (refusal) {
      this.host.error(refusal);
      return;
    }
    this.patch({ loading: true, pendingRestore: null, restorePreview: null });
    try {
      const target = this.deps.captureTarget();
      const info = getBackupInfo(file.data);
      if (!info.isValid) throw new Error(info.error || 'Invalid backup file');
      const parsed = parseBackupArchive(file.data);
      if (type === 'project' && parsed.projects.size > 1)
        throw new Error(manyProjects(file.name, parsed.projects.size));
      if (type === 'full' && parsed.manifest.type === 'project')
        throw new Error(
          `${file.name} is a project backup. Choose Project under Restore from Backup, then pick it again. Nothing was restored.`,
        );
      const device = this.deps.device();
      const dt = await deviceTarget(
        device ?? { listFiles: noDevice, getFileMetadata: noDevice },
        this.deps.identity(),
      );
      const preview = await this.preview(device!, dt, parsed, file.name);
      if (!current()) return;
      this.loadTarget = target;
      this.patch({ loading: false, pendingRestore: parsed, restorePreview: preview });
    } catch (e) {
      if (!current()) return;
      this.patch({ loading: false, pendingRestore: null, restorePreview: null });
      this.host.error(errorMessage(e) || 'Failed to load backup file');
    }
  }

  private async preview(
    device: SmartRestoreDevice,
    target: DeviceTarget,
    parsed: ParsedBackup,
    fileName: string,
  ): Promise<RestorePreview> {
    const analysis = await analyseBackup(device, target, parsed);
    const { listing } = analysis;
    const slotsInBackup = [...parsed.samples.keys()].sort((a, b) => a - b);
    const existing = listing.entries
      .map((e) => /^(\d{3})\.pcm$/i.exec(e.name))
      .filter((m): m is RegExpExecArray => !!m)
      .map((m) => Number(m[1]));
    const existingSet = new Set(existing);
    const review = reviewRestore(
      {
        device: listing.sounds,
        backup: analysis.accepted,
        reserved: analysis.reserved,
        limits: analysis.limits,
      },
      target.serial,
    );
    let format: SoundFormat | undefined;
    try {
      format = await device.getSoundFormat();
    } catch {
      format = undefined;
    }
    const folders =
      target.projectsFolderId !== undefined ? await device.listFiles(target.projectsFolderId) : [];
    const projects =
      target.projectsFolderId !== undefined
        ? [...parsed.projects].map(([id, a]) => ({ projectId: id, bytes: a.length }))
        : [];
    const figures = (plan: RestoreReview['plan']) =>
      restoreWrites({
        plan,
        backup: analysis.accepted,
        device: listing.sounds,
        projects,
        projectBytesBySlot: new Map(folders.map((f) => [f.name, f.size])),
        format,
      }).peak;
    const usage = await this.projectUsage(device, target, folders, review);
    let freeBytes: number | null = null;
    try {
      const info = await device.getStorageInfo();
      if (info) freeBytes = info.freeSpace;
      else log('warn', '[Backup] Free space unknown: the restore is not checked');
    } catch (e) {
      log('warn', `[Backup] Could not read free space: ${errorMessage(e)}`);
    }
    const meta = parsed.meta as { device_version?: unknown } | undefined;
    return {
      fileName,
      backupInfo: parsed.manifest,
      slotsInBackup,
      existingSlots: existing,
      conflictingSlots: slotsInBackup.filter((s) => existingSet.has(s)),
      newSlots: slotsInBackup.filter((s) => !existingSet.has(s)),
      totalSizeBytes: [...parsed.samples.values()].reduce((n, s) => n + s.data.length, 0),
      review,
      collisions: review.plan.collisions.map((c) => ({
        ...c,
        projectsUsing: usage ? (usage.get(c.slot) ?? []) : null,
      })),
      refused: analysis.refused,
      peak: figures(review.plan),
      peakWithOverwrite: figures(review.withOverwrite),
      projectCount: parsed.projects.size,
      freeBytes,
      firmwareRisk: firmwareRisk(
        typeof meta?.device_version === 'string' ? meta.device_version : null,
        target.version,
      ),
    };
  }

  /** Which device projects use each colliding slot; null when that cannot be known. */
  private async projectUsage(
    device: SmartRestoreDevice,
    target: DeviceTarget,
    folders: { name: string; nodeId: number; isDirectory: boolean }[],
    review: RestoreReview,
  ): Promise<Map<number, string[]> | null> {
    if (review.plan.collisions.length === 0) return new Map();
    if (target.projectsFolderId === undefined || !projectUsageReadable(target)) return null;
    try {
      const usage = new Map<number, string[]>();
      for (const f of folders) {
        if (!f.isDirectory || !/^\d\d$/.test(f.name)) continue;
        const scan = readPadReferences((await device.downloadFile(f.nodeId)).data);
        if (!scan.complete) {
          log('warn', `[Restore] Project ${f.name} could not be read; usage not known`);
          return null;
        }
        for (const slot of new Set(scan.references.map((r) => r.slot)))
          usage.set(slot, [...(usage.get(slot) ?? []), f.name]);
      }
      return usage;
    } catch (e) {
      log(
        'warn',
        `[Restore] Could not read which projects use the colliding slots: ${errorMessage(e)}`,
      );
      return null;
    }
  }

  /** During a restore asks it to stop; otherwise closes the loaded backup. */
  cancelRestore(): void {
    if (this.running) {
      this.stopRequested = true;
      this.patch({ stopping: true });
      return;
    }
    this.loadSeq++;
    this.close();
  }

  dismissRestoreRecord(): void {
    this.patch({ restoreRecord: null, result: null, notes: [], failedAt: null });
  }

  takeRestoreFailure(): RestoreFailure | null {
    const f = this.failure;
    this.failure = null;
    return f;
  }

  async executeRestore(
    options: ExecuteOptions = {},
  ): Promise<'completed' | 'cancelled' | 'stopped' | 'failed'> {
    if (this.host.busy() || this.running) throw new Error('Operation already in progress');
    const parsed = this.state.pendingRestore;
    const preview = this.state.restorePreview;
    if (!parsed || !preview) throw new Error('No backup loaded for restore');
    if (options.targetProject && parsed.projects.size > 1) {
      this.host.error(manyProjects(preview.fileName, parsed.projects.size));
      return 'failed';
    }
    let release: () => void;
    try {
      release = this.deps.beginJobFor(this.loadTarget);
    } catch {
      log('warn', '[Backup] Restore refused: the EP changed since the review');
      this.close();
      this.deps.notify({ title: EP_CHANGED_TITLE, message: NOTHING_CHANGED, color: 'yellow' });
      return 'cancelled';
    }
    this.loadSeq++;
    this.running = true;
    this.stopRequested = false;
    this.host.begin();
    this.patch({
      restoreRunId: this.state.restoreRunId + 1,
      restoreRecord: initialRestoreRecord(),
      result: null,
      notes: [],
      failedAt: null,
      stopping: false,
      restoreSpaceRefusal: null,
    });
    let hold: Admission['hold'];
    let paused = false;
    let lastProgress: BackupProgress | null = null;
    try {
      const device = this.deps.device();
      const id = this.deps.identity();
      if (!device || !id) throw new Error('No device connected');
      const target = await deviceTarget(device, id);

      const risk = firmwareRisk(
        (parsed.meta as { device_version?: string } | undefined)?.device_version,
        target.version,
      );
      if (risk.level !== 'none' && !sameRisk(risk, options.acceptedFirmwareRisk)) {
        log('warn', '[Backup] Restore held: the backup is from newer firmware');
        if (!sameRisk(risk, preview.firmwareRisk)) {
          this.host.error(
            "The device's firmware isn't what the review showed. Read the warning again before you restore.",
          );
          this.patch({ restorePreview: { ...preview, firmwareRisk: risk } });
        }
        this.patch({ restoreRecord: null });
        return 'cancelled';
      }

      const overwrite = !!options.overwriteCollisions;
      const peak = overwrite ? preview.peakWithOverwrite : preview.peak;
      let booked: number | undefined;
      if (peak > 0) {
        const admission = await this.deps.admit(peak);
        if (admission.check.status === 'doesNotFit') {
          this.patch({ restoreSpaceRefusal: admission.check, restoreRecord: null });
          this.failure = { reason: 'no_space' };
          return 'failed';
        }
        hold = admission.hold;
        booked = peak;
      }

      log('info', '[Backup] Restore started');
      this.deps.cacheSync?.pause();
      paused = true;
      const serial = target.serial;
      let format: SoundFormat | undefined;
      try {
        format = await device.getSoundFormat();
      } catch {
        format = undefined;
      }
      const result = await runRestore(
        {
          device,
          target,
          report: (p) => {
            lastProgress = p;
            this.host.progress(p);
            const r = this.state.restoreRecord;
            if (r) this.patch({ restoreRecord: restoreRecordReducer(r, p) });
          },
          shouldStop: () => this.stopRequested,
          wait: this.deps.wait ?? ((ms) => new Promise((r) => setTimeout(r, ms))),
          protectOverwrites: (sounds) => this.deps.protectOverwrites(sounds, this.loadTarget),
          keepProject: (pid, archive) => this.deps.keepProject(pid, archive, id),
          ...(this.deps.zonesFor ? { zonesFor: this.deps.zonesFor.bind(this.deps) } : {}),
          clearCaches: () => this.deps.clearCaches(serial),
        },
        {
          backup: parsed,
          overwrite,
          ...(options.approvedOverwrite || preview.review.withOverwrite.reviewed
            ? {
                approvedOverwrite:
                  options.approvedOverwrite ?? preview.review.withOverwrite.reviewed,
              }
            : {}),
          approvedDeviceSerial: options.approvedDeviceSerial ?? preview.review.deviceSerial,
          ...(options.targetProject ? { targetProject: options.targetProject } : {}),
          ...(booked !== undefined ? { bookedBytes: booked } : {}),
          format,
        },
      );
      log(
        'info',
        `[Backup] Restore complete: uploaded=${result.samplesUploaded}, relocated=${result.samplesRelocated}, overwritten=${result.samplesOverwritten}, skipped=${result.samplesSkipped}, referencesRewritten=${result.referencesRewritten}, projects=${result.projectsRestored}`,
      );
      const notes = restoreNotes(result);
      if (result.projectsFailed > 0)
        this.host.error(
          `${result.projectsFailed} projects failed to restore. Samples were restored successfully.`,
        );
      const r = this.state.restoreRecord;
      this.patch({
        result,
        notes,
        lastRestore: 'completed',
        restoreRecord: r ? { ...r, complete: true, outcome: 'done' } : r,
      });
      this.deps.schedule?.(15_000, () => {
        if (this.running) return;
        this.host.progress(null);
        if (this.state.lastRestore === 'completed') this.close();
      });
      return 'completed';
    } catch (e) {
      const r = this.state.restoreRecord;
      if (e instanceof RestoreCancelledError) {
        this.patch({ lastRestore: 'cancelled', restoreRecord: null });
        return 'cancelled';
      }
      if (e instanceof RestoreStoppedError) {
        this.patch({
          lastRestore: 'stopped',
          restoreRecord: r ? { ...r, outcome: 'cancelled' } : r,
        });
        return 'stopped';
      }
      this.failure = classifyRestoreFailure(e);
      const message = errorMessage(e) || 'Restore failed';
      log('error', `[Backup] Restore failed: ${message}`);
      this.host.error(message);
      const p = lastProgress as BackupProgress | null;
      this.patch({
        lastRestore: 'failed',
        restoreRecord: r ? { ...r, outcome: 'failed' } : r,
        failedAt:
          p?.step === 'projects'
            ? { projectId: p.projectId }
            : p?.step === 'check'
              ? { checking: true }
              : p?.slotTo !== undefined
                ? { slot: p.slotTo }
                : null,
      });
      if (e instanceof RestoreReviewRequiredError)
        await this.refreshReview(parsed, preview.fileName);
      return 'failed';
    } finally {
      hold?.release();
      release();
      if (paused) this.deps.cacheSync?.resume();
      this.running = false;
      this.stopRequested = false;
      this.patch({ stopping: false });
      this.host.end();
    }
  }

  private async refreshReview(parsed: ParsedBackup, fileName: string) {
    try {
      const device = this.deps.device();
      const target = await deviceTarget(
        device ?? { listFiles: noDevice, getFileMetadata: noDevice },
        this.deps.identity(),
      );
      this.patch({ restorePreview: await this.preview(device!, target, parsed, fileName) });
    } catch (e) {
      log('warn', `[Backup] Could not refresh the restore preview: ${errorMessage(e)}`);
    }
  }
}

const noDevice = (): Promise<never> => Promise.reject(new Error('No device connected'));
