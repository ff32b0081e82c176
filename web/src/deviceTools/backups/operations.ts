// The backup operations over a connected sampler: a full device backup kept in the device backup
// store, a project backup, every project in one ZIP, and every sample as WAV files. One runs at a
// time; each stops at the first sample or project it cannot read rather than save an incomplete
// backup, and what it read stays in the sample cache for the next try.
import { errorMessage } from '../../platform/errors';
import type { ExportResult } from '../../platform/files';
import { log } from '../../platform/log';
import { valueStore, type ValueStore } from '../../platform/valueStore';
import { crc32 } from '../../platform/hash';
import { decodeProject } from '../../projects/codec';
import { usedSoundIds } from '../../projects/store/missingSounds';
import { isConnectionError } from '../../sampler/errors';
import type { FileEntry } from '../../sampler/fileProtocol';
import { modelFromName } from '../../sampler/models';
import { isPartialMetadata, slotFromFileName, type SoundMetadata } from '../../sampler/metadata';
import { cachedAudioMatching, downloadChecked } from '../../sampler/binCapture';
import type { PullSampleCache } from '../../sampler/projectTransfers';
import type { ZoneLookup } from '../../sampler/zoneMemory';
import {
  createBackupArchive,
  createProjectsArchive,
  createSamplesExport,
  EP_DEVICE,
  formatFileSize,
  generateBackupFilename,
  generateProjectsArchiveFilename,
  generateSamplesExportFilename,
  type BackupSampleInput,
} from './archive';
import type { DeviceBackupSummary, SaveBackupInput } from './store';
import { zonesNotSavedText } from './zonesText';
import type { DeleteItem, DeleteOutcome } from '../erase/deleteRun';
import { SmartRestore, type SmartRestoreDeps } from '../restore/smartRestore';
import {
  clearEveryProject,
  clearProject,
  clearSamplesSubtitle,
  deletableSamples,
  factoryReset,
  findFolders,
  remainingOf,
  type EraseDevice,
} from '../erase/eraseDevice';

export type Operation =
  | 'idle'
  | 'backup'
  | 'restore'
  | 'clearSamples'
  | 'clearProject'
  | 'clearProjects'
  | 'factoryReset';

export interface BackupProgress {
  phase:
    'preparing' | 'downloading' | 'uploading' | 'archiving' | 'clearing' | 'deleting' | 'complete';
  message: string;
  currentItem?: number;
  totalItems?: number;
  bytesProcessed?: number;
  totalBytes?: number;
  step?: 'samples' | 'check' | 'projects' | 'archive';
  /** A restore's picture of its slots and projects so far. */
  slot?: number;
  slotTo?: number;
  projectId?: string;
  slots?: number[];
  slotsAlreadyThere?: number[];
  slotsRefused?: number[];
  slotsWritten?: { slot: number; to: number }[];
  slotsVerified?: number[];
  slotsSettingsRestored?: number[];
  projectIds?: string[];
  projectsWritten?: string[];
  projectsNotWritten?: string[];
}

export interface DiscRecord {
  slots: number[];
  cached: number[];
  /** Slots read so far (from the EP or the cache), in order. */
  slotIndex: number;
  projectIds: string[];
  projectIndex: number;
  projectsSaved: string[];
  projectsUnread: string[];
  step: 'samples' | 'projects' | 'archive' | null;
  archive: number;
  bytesProcessed: number;
  totalBytes: number;
  complete: boolean;
  outcome: 'running' | 'done' | 'failed' | 'cancelled';
  stoppedAtSlot?: number;
  stoppedAtProject?: string;
}

export interface BackupState {
  operation: Operation;
  progress: BackupProgress | null;
  lastBackupManifest: unknown;
  lastDeviceBackup: 'saved' | 'cancelled' | 'failed' | null;
  error: string | null;
  disc: DiscRecord | null;
  /** Counts every operation that ended, so views reload what it changed. */
  finished: number;
}

export const initialBackupState = (): BackupState => ({
  operation: 'idle',
  progress: null,
  lastBackupManifest: null,
  lastDeviceBackup: null,
  error: null,
  disc: null,
  finished: 0,
});

export interface BackupDevice {
  listFiles(node: number): Promise<FileEntry[]>;
  getFileMetadata(node: number): Promise<SoundMetadata | null>;
  downloadFile(
    node: number,
    onProgress?: (done: number, total: number) => void,
  ): Promise<{ data: Uint8Array }>;
}

export interface DeviceIdentity {
  model: string;
  serial: string;
  sku?: string;
  version?: string;
  demo?: boolean;
}

/** The device's sample cache, as pulls use it. */
export type BackupSampleCache = PullSampleCache;

export interface Notice {
  id?: string;
  title: string;
  message: string;
  color?: string;
  autoClose?: number | false;
}

export interface BackupDeps {
  device: () => BackupDevice | null;
  identity: () => DeviceIdentity | null;
  /** Held for the whole operation so the device cannot be switched meanwhile. */
  beginDeviceJob: () => () => void;
  cache: BackupSampleCache;
  zones: { zonesForMetadata(metadata: SoundMetadata, bytes: number): Promise<ZoneLookup> };
  /** The device backup store's save; null outside the native shell. */
  saveBackup: ((input: SaveBackupInput) => Promise<DeviceBackupSummary>) | null;
  saveFile: (data: Uint8Array, name: string) => Promise<ExportResult>;
  notify: (notice: Notice) => void;
  track: (event: string, properties?: Record<string, unknown>) => void;
  trackError: (name: string, error: unknown) => void;
  appVersion: () => string;
  /** The connection's test: shows "Device Not Answering" for such a failure and says so. */
  deviceNotAnswering?: (error: unknown) => boolean;
  now?: () => Date;
  /** The device's writes for the erase actions; null when none is connected. */
  eraser?: () => EraseDevice | null;
  /** Paused while an erase runs, so the background read does not race the deletes. */
  cacheSync?: { pause(): void; resume(): void };
  /** Sample names the device cache knows, for the delete run's lines. */
  sampleName?: (slot: number) => string;
  /** The device services a restore needs; without them restoring is refused. */
  restore?: SmartRestoreDeps;
  /** Told once an operation that may have changed the device's contents ends, to re-read counts. */
  contentsChanged?: () => void;
}

/** Hands the samples to the page's bulk delete run and answers how it ended. */
export type ClearSamplesRunner = (
  items: DeleteItem[],
  options: {
    subtitle: string;
    deleteOne: (item: DeleteItem) => Promise<'deleted' | 'refused'>;
  },
) => Promise<DeleteOutcome>;

export class BackupCancelledError extends Error {
  constructor() {
    super('Backup cancelled');
    this.name = 'BackupCancelledError';
  }
}

export class SampleReadError extends Error {
  constructor(readonly slot: number) {
    super(
      `I couldn't read the settings for sample ${slot}, so I stopped rather than save a backup without them. Check the USB connection and try again.`,
    );
    this.name = 'SampleReadError';
  }
}

export class ProjectReadError extends Error {
  constructor(
    message: string,
    readonly projectId?: string,
  ) {
    super(message);
    this.name = 'ProjectReadError';
  }
}

export class ProjectNotFoundError extends Error {
  constructor(readonly projectId: string) {
    super(
      `Project ${projectId} not found on device (looking for folder "${projectId}" in projects)`,
    );
    this.name = 'ProjectNotFoundError';
  }
}

export const NO_PROJECTS_FOUND = "I saved your sounds, but didn't find any projects on the EP.";
const BUSY = 'Operation already in progress';
const NO_DEVICE = 'No device connected';

interface ReadSample extends BackupSampleInput {
  cached: boolean;
}

interface Folders {
  sounds: number;
  projects?: number;
}

export interface ExportedOutcome {
  result: ExportResult['result'] | 'failed';
  message?: string;
}

export class BackupOperations {
  readonly store: ValueStore<BackupState> = valueStore(initialBackupState());
  private cancelRequested = false;

  /** Loading a backup into a review and running it. */
  readonly restore: SmartRestore;

  constructor(private readonly deps: BackupDeps) {
    this.restore = new SmartRestore(deps.restore ?? noRestoreDevice(deps), {
      busy: () => this.isOperationInProgress(),
      begin: () => {
        this.cancelRequested = false;
        this.patch({ operation: 'restore', progress: null, error: null });
      },
      end: () => {
        this.patch({ operation: 'idle', finished: this.state.finished + 1 });
        this.deps.contentsChanged?.();
      },
      progress: (progress) => this.patch({ progress }),
      error: (error) => this.patch({ error }),
    });
  }

  get state(): BackupState {
    return this.store.get();
  }

  private patch(p: Partial<BackupState>) {
    this.store.set({ ...this.store.get(), ...p });
  }

  private patchDisc(p: Partial<DiscRecord>) {
    const disc = this.state.disc;
    if (disc) this.patch({ disc: { ...disc, ...p } });
  }

  private report(progress: BackupProgress) {
    if (this.cancelRequested) throw new BackupCancelledError();
    this.patch({ progress });
  }

  isOperationInProgress(): boolean {
    return this.state.operation !== 'idle';
  }

  isCancelling(): boolean {
    return this.cancelRequested && this.isOperationInProgress();
  }

  cancelOperation(): void {
    if (!this.isOperationInProgress()) return;
    this.cancelRequested = true;
    const progress = this.state.progress;
    this.patch({ progress: progress ? { ...progress, message: 'Cancelling...' } : null });
  }

  clearError(): void {
    this.patch({ error: null });
  }

  showError(message: string): void {
    this.patch({ error: message });
  }

  closeDisc(): void {
    this.patch({ disc: null });
  }

  /** Runs one operation with the device held; refuses while another runs. */
  private async run<T>(
    work: (device: BackupDevice, id: DeviceIdentity) => Promise<T>,
    operation: Operation = 'backup',
  ): Promise<T> {
    if (this.isOperationInProgress()) throw new Error(BUSY);
    const device = this.deps.device();
    const id = this.deps.identity();
    if (!device || !id) throw new Error(NO_DEVICE);
    if (id.demo) throw new Error('Backup and restore are unavailable in mock device mode');
    this.cancelRequested = false;
    this.patch({ operation, progress: null, error: null });
    const release = this.deps.beginDeviceJob();
    try {
      return await work(device, id);
    } finally {
      release();
      this.cancelRequested = false;
      this.patch({ operation: 'idle', progress: null, finished: this.state.finished + 1 });
    }
  }

  private folders(device: BackupDevice): Promise<Folders> {
    return findFolders(device);
  }

  private async listSamples(device: BackupDevice, folder: number, prefix: string) {
    const out: { entry: FileEntry; slot: number }[] = [];
    for (const entry of await device.listFiles(folder)) {
      if (entry.isDirectory || !entry.name.toLowerCase().endsWith('.pcm')) continue;
      const slot = slotFromFileName(entry.name);
      if (slot === null) {
        log('warn', `${prefix} Skipping file with invalid name: ${entry.name}`);
        continue;
      }
      out.push({ entry, slot });
    }
    return out;
  }

  private async readMetadata(device: BackupDevice, slot: number, node: number, strict: boolean) {
    let metadata: SoundMetadata | null;
    try {
      metadata = await device.getFileMetadata(node);
    } catch (e) {
      if (strict) throw e;
      return null;
    }
    if (strict && (!metadata || isPartialMetadata(metadata))) throw new SampleReadError(slot);
    return metadata;
  }

  /**
   * One sample as the device holds it now: its settings read fresh, its audio from the cache
   * only when it matches the crc just read, else downloaded and checked against that crc; what
   * was read is cached as a full read.
   */
  private async readSample(
    device: BackupDevice,
    serial: string,
    entry: FileEntry,
    slot: number,
    strict: boolean,
    line: (name: string, cached: boolean) => string,
  ): Promise<ReadSample> {
    const nameOf = (m: SoundMetadata | null) =>
      (typeof m?.name === 'string' && m.name) ||
      entry.name.replace(/^\d+/, '').replace(/\.pcm$/i, '') ||
      `Slot ${slot}`;
    let metadata = await this.readMetadata(device, slot, entry.nodeId, strict);
    const item = { slot, nodeId: entry.nodeId, expectedSize: entry.size };
    let data = await cachedAudioMatching(serial, item, metadata, this.deps.cache);
    const cached = data !== undefined;
    this.report({
      ...(this.state.progress ?? { phase: 'downloading' }),
      phase: 'downloading',
      message: line(nameOf(metadata), cached),
    });
    if (!data) data = (await downloadChecked(device, item, metadata)).data;
    try {
      await this.deps.cache.put(serial, slot, entry.nodeId, data, metadata, crc32(data), {
        fullDeviceRead: true,
      });
    } catch (e) {
      log('warn', `[BackupOps] Could not cache slot ${slot}: ${errorMessage(e)}`);
    }
    if (metadata) metadata = await this.withZones(metadata, data.length);
    return { slot, filename: entry.name, data, metadata, cached };
  }

  private async withZones(metadata: SoundMetadata, bytes: number): Promise<SoundMetadata> {
    const multi = metadata['sample.mode'] === 'multi' || metadata.samplemode === 'multi';
    if (!multi || Array.isArray(metadata.regions)) return metadata;
    try {
      const found = await this.deps.zones.zonesForMetadata(metadata, bytes);
      return found ? { ...metadata, regions: found.regions } : metadata;
    } catch {
      return metadata;
    }
  }

  private async readSamples(
    device: BackupDevice,
    id: DeviceIdentity,
    folder: number,
    options: {
      slots?: readonly number[];
      strict: boolean;
      prefix: string;
      lines: (name: string, cached: boolean) => string;
      onRead?: (s: ReadSample, index: number) => void;
      onStart?: (slots: number[], total: number) => void;
    },
  ): Promise<ReadSample[]> {
    let listed = await this.listSamples(device, folder, options.prefix);
    if (options.slots) {
      const wanted = new Set(options.slots);
      listed = listed.filter((l) => wanted.has(l.slot));
    }
    options.onStart?.(
      listed.map((l) => l.slot),
      listed.reduce((n, l) => n + l.entry.size, 0),
    );
    const out: ReadSample[] = [];
    for (const [i, { entry, slot }] of listed.entries()) {
      const sample = await this.readSample(
        device,
        id.serial,
        entry,
        slot,
        options.strict,
        options.lines,
      );
      out.push(sample);
      options.onRead?.(sample, i);
    }
    return out;
  }

  private zonesMissing(samples: readonly BackupSampleInput[]): number[] {
    return samples
      .filter(
        (s) =>
          s.metadata &&
          (s.metadata['sample.mode'] === 'multi' || s.metadata.samplemode === 'multi') &&
          !Array.isArray(s.metadata.regions),
      )
      .map((s) => s.slot);
  }

  zonesSentence(slots: readonly number[], id: DeviceIdentity | null = this.deps.identity()) {
    return zonesNotSavedText(slots, id?.model, id?.version);
  }

  private now(): Date {
    return this.deps.now?.() ?? new Date();
  }

  /** A full device backup, kept in the device backup store (saved to a file outside the shell). */
  async backupDevice(
    options: {
      alsoExport?: boolean;
      onExported?: (outcome: ExportedOutcome) => void;
      onNoProjectsFound?: (message: string) => void;
      onZonesMissing?: (slots: number[]) => void;
    } = {},
  ): Promise<boolean> {
    let stored = false;
    try {
      return await this.run(async (device, id) => {
        this.patch({
          disc: {
            slots: [],
            cached: [],
            slotIndex: 0,
            projectIds: [],
            projectIndex: 0,
            projectsSaved: [],
            projectsUnread: [],
            step: null,
            archive: 0,
            bytesProcessed: 0,
            totalBytes: 0,
            complete: false,
            outcome: 'running',
          },
        });
        this.report({ phase: 'preparing', message: 'Starting backup...' });
        log('info', '[Backup] Device backup started');
        this.report({ phase: 'preparing', message: 'Scanning device samples...' });
        const folders = await this.folders(device);
        let bytesDone = 0;
        const samples = await this.readSamples(device, id, folders.sounds, {
          strict: true,
          prefix: '[BackupOps]',
          lines: (name, cached) =>
            cached ? `Step 1/3: Using cached ${name}...` : `Step 1/3: Downloading ${name}...`,
          onStart: (slots, total) => {
            this.patchDisc({ slots, totalBytes: total, step: 'samples' });
            this.report({
              phase: 'preparing',
              message: `Step 1/3: Preparing ${slots.length} samples...`,
              step: 'samples',
              totalItems: slots.length,
              currentItem: 0,
              totalBytes: total,
              bytesProcessed: 0,
            });
          },
          onRead: (s, i) => {
            bytesDone += s.data.length;
            const disc = this.state.disc!;
            this.patchDisc({
              slotIndex: i + 1,
              cached: s.cached ? [...disc.cached, s.slot] : disc.cached,
              bytesProcessed: bytesDone,
            });
            this.patch({
              progress: { ...this.state.progress!, currentItem: i + 1, bytesProcessed: bytesDone },
            });
          },
        }).catch((e: unknown) => {
          const disc = this.state.disc;
          if (disc && !(e instanceof BackupCancelledError))
            this.patchDisc({ stoppedAtSlot: disc.slots[disc.slotIndex] });
          throw e;
        });
        const projectTars: Record<string, Uint8Array> = {};
        let foundProjects = 0;
        if (folders.projects !== undefined) {
          this.report({
            phase: 'downloading',
            message: 'Step 2/3: Downloading project data...',
            step: 'projects',
          });
          this.patchDisc({ step: 'projects' });
          let current: string | undefined;
          try {
            const ids = (await device.listFiles(folders.projects))
              .filter((e) => e.isDirectory && /^\d\d$/.test(e.name))
              .sort((a, b) => (a.name < b.name ? -1 : 1));
            this.patchDisc({ projectIds: ids.map((e) => e.name) });
            for (const [i, folder] of ids.entries()) {
              current = folder.name;
              this.report({
                phase: 'downloading',
                message: `Step 2/3: Downloading project P${folder.name}...`,
                step: 'projects',
              });
              projectTars[folder.name] = (await device.downloadFile(folder.nodeId)).data;
              this.patchDisc({
                projectIndex: i + 1,
                projectsSaved: [...this.state.disc!.projectsSaved, folder.name],
              });
            }
            foundProjects = ids.length;
          } catch (e) {
            if (current) this.patchDisc({ stoppedAtProject: current });
            if (e instanceof BackupCancelledError || e instanceof ProjectReadError) throw e;
            throw new ProjectReadError(
              "I couldn't read the device's projects, so I stopped rather than save a backup without them. Check the USB connection and try again.",
              current,
            );
          }
        }
        if (samples.length === 0 && foundProjects === 0)
          throw new Error('No samples or projects found on device');
        this.report({
          phase: 'archiving',
          message: 'Step 3/3: Creating backup archive...',
          step: 'archive',
        });
        this.patchDisc({ step: 'archive' });
        const now = this.now();
        const archive = createBackupArchive(
          {
            type: 'full',
            deviceModel: id.model,
            deviceSerial: id.serial,
            deviceSku: id.sku,
            deviceVersion: id.version,
            samples,
            projectTars,
            appVersion: this.deps.appVersion(),
            now,
          },
          (percent) => {
            this.patchDisc({ archive: percent / 100 });
            this.report({
              phase: 'archiving',
              message: `Step 3/3: Compressing backup archive... ${percent}%`,
              step: 'archive',
            });
          },
        );
        const total = samples.reduce((n, s) => n + s.data.length, 0);
        const noProjects = folders.projects !== undefined && foundProjects === 0;
        const done = noProjects
          ? NO_PROJECTS_FOUND
          : `Backup complete: ${samples.length} samples (${formatFileSize(total)})`;
        this.patch({ progress: { phase: 'complete', message: done } });
        const filename = generateBackupFilename(id.model, id.serial, 'full', undefined, now);
        if (this.deps.saveBackup) {
          await this.deps.saveBackup({
            data: archive,
            serial: id.serial,
            model: id.model,
            type: 'full',
            filename,
            appVersion: this.deps.appVersion(),
            createdAt: now.getTime(),
          });
          stored = true;
          if (options.alsoExport) {
            try {
              const r = await this.deps.saveFile(archive, filename);
              options.onExported?.({ result: r.result });
            } catch (e) {
              log('error', `[Backup] Disk copy failed: ${errorMessage(e)}`);
              options.onExported?.({
                result: 'failed',
                message:
                  errorMessage(e) ||
                  "Couldn't save the disk copy. Try again from the backup library.",
              });
            }
          }
        } else {
          const r = await this.deps.saveFile(archive, filename);
          if (r.result === 'cancelled') throw new BackupCancelledError();
          stored = true;
        }
        if (this.cancelRequested) throw new BackupCancelledError();
        log('info', '[Backup] Device backup complete');
        this.deps.track('backup_created', { type: 'full' });
        if (noProjects) {
          log('info', '[Backup] Device backup found no projects on the EP');
          if (options.onNoProjectsFound) options.onNoProjectsFound(NO_PROJECTS_FOUND);
          else
            this.deps.notify({
              id: 'backup-no-projects',
              title: 'No Projects Found',
              message: NO_PROJECTS_FOUND,
              color: 'yellow',
              autoClose: false,
            });
        }
        const missing = this.zonesMissing(samples);
        if (missing.length > 0) {
          if (options.onZonesMissing) options.onZonesMissing(missing);
          else {
            log('warn', `[Backup] Zones not saved for slots ${missing.join(', ')}`);
            this.deps.notify({
              id: 'backup-zones-missing',
              title: 'Multisample Zones Not Saved',
              message: this.zonesSentence(missing, id),
              color: 'yellow',
              autoClose: false,
            });
          }
        }
        this.patchDisc({ complete: true, outcome: 'done', archive: 1 });
        this.patch({ lastDeviceBackup: 'saved', lastBackupManifest: null });
        return true;
      });
    } catch (e) {
      if (e instanceof BackupCancelledError) {
        if (stored) {
          log('info', '[Backup] Device backup cancelled after the save; the copy is kept');
          this.patchDisc({ complete: true, outcome: 'done' });
          this.patch({ lastDeviceBackup: 'saved' });
          return true;
        }
        log('info', '[Backup] Device backup cancelled');
        this.patchDisc({ outcome: 'cancelled' });
        this.patch({ lastDeviceBackup: 'cancelled' });
        return false;
      }
      const message = errorMessage(e) || 'Backup failed';
      if (message === BUSY) throw e;
      log('error', `[Backup] Device backup failed: ${message}`);
      this.deps.trackError('backup_failed', e);
      this.patchDisc({ outcome: 'failed' });
      const noticed = this.deps.deviceNotAnswering?.(e) ?? false;
      this.patch({ error: noticed ? null : message, lastDeviceBackup: 'failed' });
      return false;
    }
  }

  /** The same full backup before an erase; the caller tells the user about missing projects. */
  async backupBeforeWipe(
    options: {
      onSaved?: () => void;
      onNoProjectsFound?: (message: string) => void;
      onZonesMissing?: (slots: number[]) => void;
    } = {},
  ): Promise<'saved' | 'cancelled' | 'failed'> {
    const saved = await this.backupDevice({
      onNoProjectsFound: options.onNoProjectsFound ?? (() => {}),
      ...(options.onZonesMissing ? { onZonesMissing: options.onZonesMissing } : {}),
    });
    const outcome = saved ? 'saved' : (this.state.lastDeviceBackup ?? 'failed');
    if (outcome === 'saved') options.onSaved?.();
    return outcome;
  }

  /** The project archive and the samples its pads use, as a project backup. */
  private async projectBackup(
    device: BackupDevice,
    id: DeviceIdentity,
    folders: Folders,
    projectId: string,
    prefix = '',
  ): Promise<{ archive: Uint8Array; zones: number[]; samples: number; bytes: number }> {
    const line = (m: string) => `${prefix}${m}`;
    const entries = await device.listFiles(folders.projects!);
    const folder = entries.find((e) => e.isDirectory && e.name === projectId);
    if (!folder) throw new ProjectNotFoundError(projectId);
    let tar: Uint8Array;
    try {
      tar = (await device.downloadFile(folder.nodeId)).data;
    } catch (e) {
      if (e instanceof BackupCancelledError) throw e;
      throw new ProjectReadError(
        `I couldn't read project P${projectId}, so I stopped rather than save a backup without it. Check the USB connection and try again.`,
        projectId,
      );
    }
    let slots: number[];
    try {
      slots = usedSoundIds(decodeProject(tar, `P${projectId}`)).sort((a, b) => a - b);
    } catch {
      throw new ProjectReadError(
        `I couldn't read a pad in project P${projectId}, so I stopped rather than save a backup that leaves out its samples. Check the USB connection and try again.`,
        projectId,
      );
    }
    this.report({
      phase: 'preparing',
      message: line(`Found ${slots.length} samples in project P${projectId}...`),
    });
    this.report({ phase: 'preparing', message: line(`Preparing project ${projectId} backup...`) });
    const samples = await this.readSamples(device, id, folders.sounds, {
      slots,
      strict: true,
      prefix: '[BackupOps]',
      lines: (name, cached) =>
        line(cached ? `Step 1/3: Using cached ${name}...` : `Step 1/3: Downloading ${name}...`),
    });
    this.report({ phase: 'archiving', message: line('Step 3/3: Creating backup archive...') });
    const archive = createBackupArchive({
      type: 'project',
      deviceModel: id.model,
      deviceSerial: id.serial,
      deviceSku: id.sku,
      deviceVersion: id.version,
      samples,
      projectId,
      projectTars: { [projectId]: tar },
      appVersion: this.deps.appVersion(),
      now: this.now(),
    });
    const bytes = samples.reduce((n, s) => n + s.data.length, 0);
    return { archive, zones: this.zonesMissing(samples), samples: samples.length, bytes };
  }

  /** Saves one file; answers the sentence for the result, or null when cancelled. */
  private async saveToFile(data: Uint8Array, name: string, what: (verb: string) => string) {
    const r = await this.deps.saveFile(data, name);
    if (r.result === 'cancelled') return null;
    const verb =
      r.result === 'shared' ? 'Shared' : r.result === 'downloaded' ? 'Downloaded' : 'Saved';
    return what(verb);
  }

  private finishText(text: string, zones: number[], id: DeviceIdentity) {
    const sentence = this.zonesSentence(zones, id);
    return sentence ? `${text} ${sentence}` : text;
  }

  async backupProjectSamples(projectId: string): Promise<boolean> {
    try {
      return await this.run(async (device, id) => {
        const folders = await this.folders(device);
        if (folders.projects === undefined) throw new Error('Projects folder not found on device');
        this.report({ phase: 'preparing', message: `Reading project P${projectId} data...` });
        log('info', `[Backup] Project backup started: projectId=${projectId}`);
        const r = await this.projectBackup(device, id, folders, projectId);
        this.report({
          phase: 'complete',
          message: `Backup complete: ${r.samples} samples (${formatFileSize(r.bytes)})`,
        });
        const name = generateBackupFilename(id.model, id.serial, 'project', projectId, this.now());
        const text = await this.saveToFile(r.archive, name, (v) =>
          this.finishText(`${v} the Project ${projectId} backup as ${name}.`, r.zones, id),
        );
        if (text === null) {
          log('info', `[Backup] Project backup save cancelled: projectId=${projectId}`);
          return false;
        }
        log('info', `[Backup] Project backup complete: projectId=${projectId}`);
        this.deps.track('backup_created', { type: 'project' });
        this.deps.notify({ title: 'Backup Saved', message: text, color: 'green' });
        return true;
      });
    } catch (e) {
      return this.failed(
        e,
        `[Backup] Project backup failed: projectId=${projectId}, `,
        'Backup failed',
      );
    }
  }

  async backupProjects(): Promise<boolean> {
    try {
      return await this.run(async (device, id) => {
        const folders = await this.folders(device);
        if (folders.projects === undefined) throw new Error('Projects folder not found on device');
        this.report({ phase: 'preparing', message: 'Starting projects backup...' });
        this.report({ phase: 'preparing', message: 'Preparing to backup all projects...' });
        const now = this.now();
        const files: { name: string; data: Uint8Array }[] = [];
        const zones = new Set<number>();
        for (let n = 1; n <= 9; n++) {
          const pid = String(n).padStart(2, '0');
          this.report({ phase: 'downloading', message: `Backing up project P${pid}...` });
          try {
            const r = await this.projectBackup(device, id, folders, pid, `P${pid}: `);
            files.push({
              name: generateBackupFilename(id.model, id.serial, 'project', pid, now),
              data: r.archive,
            });
            r.zones.forEach((z) => zones.add(z));
          } catch (e) {
            if (e instanceof ProjectNotFoundError) continue;
            if (e instanceof BackupCancelledError) throw e;
            throw new ProjectReadError(
              `I couldn't read project P${pid}, so I stopped rather than save a backup without it. Check the USB connection and try again.`,
              pid,
            );
          }
        }
        if (files.length === 0)
          throw new Error("I didn't find any projects on the EP, so there's no backup to save.");
        this.report({ phase: 'archiving', message: 'Creating projects archive...' });
        const zip = createProjectsArchive(files);
        this.report({
          phase: 'complete',
          message: `Projects backup complete: ${files.length} projects backed up`,
        });
        const name = generateProjectsArchiveFilename(id.model, id.serial, now);
        const text = await this.saveToFile(zip, name, (v) =>
          this.finishText(
            `${v} the backup of every project as ${name}.`,
            [...zones].sort((a, b) => a - b),
            id,
          ),
        );
        if (text === null) return false;
        this.deps.track('backup_created', { type: 'projects' });
        this.deps.notify({ title: 'Backup Saved', message: text, color: 'green' });
        return true;
      });
    } catch (e) {
      return this.failed(e, '[Backup] All projects backup failed: ', 'Projects backup failed');
    }
  }

  async exportSamples(): Promise<boolean> {
    try {
      return await this.run(async (device, id) => {
        this.report({ phase: 'preparing', message: 'Starting sample export...' });
        this.report({ phase: 'preparing', message: 'Scanning device samples...' });
        const folders = await this.folders(device);
        const samples = await this.readSamples(device, id, folders.sounds, {
          strict: false,
          prefix: '[ExportSamples]',
          lines: (name) => `Downloading ${name}...`,
          onStart: (slots) => {
            if (slots.length === 0) throw new Error('No samples found on device');
            this.report({
              phase: 'preparing',
              message: `Preparing ${slots.length} samples...`,
              totalItems: slots.length,
              currentItem: 0,
            });
          },
          onRead: (_s, i) =>
            this.patch({ progress: { ...this.state.progress!, currentItem: i + 1 } }),
        });
        this.report({ phase: 'archiving', message: 'Creating sample export...' });
        const zip = createSamplesExport({ samples });
        const bytes = samples.reduce((n, s) => n + s.data.length, 0);
        this.report({
          phase: 'complete',
          message: `Export complete: ${samples.length} samples (${formatFileSize(bytes)})`,
        });
        const name = generateSamplesExportFilename(id.model, id.serial, this.now());
        const text = await this.saveToFile(zip, name, (v) =>
          this.finishText(`${v} every sample as ${name}.`, this.zonesMissing(samples), id),
        );
        if (text === null) return false;
        this.deps.track('samples_exported', { sampleCount: samples.length, exportType: 'zip' });
        this.deps.notify({ title: 'Export Complete', message: text, color: 'green' });
        return true;
      });
    } catch (e) {
      return this.failed(
        e,
        '[Backup] Sample export failed: ',
        'Export failed',
        'export_samples_failed',
      );
    }
  }

  /** Runs an erase action with the cache sync paused; the device's writes come from the eraser. */
  private async erase<T>(
    operation: Operation,
    work: (device: EraseDevice, id: DeviceIdentity) => Promise<T>,
  ): Promise<T> {
    return this.run(async (_read, id) => {
      const device = this.deps.eraser?.();
      if (!device) throw new Error(NO_DEVICE);
      this.deps.cacheSync?.pause();
      try {
        return await work(device, id);
      } finally {
        this.deps.cacheSync?.resume();
      }
    }, operation).finally(() => this.deps.contentsChanged?.());
  }

  /** How many samples Clear All Samples or Factory Reset would delete now; null when unknown. */
  async deletableCount(): Promise<number | null> {
    const device = this.deps.eraser?.();
    const id = this.deps.identity();
    if (!device || !id || id.demo) return null;
    try {
      return (await deletableSamples(device, await findFolders(device), id.model)).length;
    } catch (e) {
      log('warn', `[Backup] Couldn't count the samples to delete: ${errorMessage(e)}`);
      return null;
    }
  }

  private clearing = (message: string) => this.patch({ progress: { phase: 'clearing', message } });

  async clearSingleProject(projectId: string): Promise<boolean> {
    try {
      return await this.erase('clearProject', async (device) => {
        this.clearing(`Clearing project ${projectId}...`);
        log('info', `[Backup] Clear project started: projectId=${projectId}`);
        const done = await clearProject(
          device,
          await findFolders(device),
          projectId,
          this.clearing,
        );
        this.deps.notify({
          title: 'Project Cleared',
          message:
            done === 'cleared'
              ? `Cleared Project ${projectId} on the EP.`
              : `Project ${projectId} was already clear on the EP, so nothing was written.`,
          color: 'green',
        });
        log('info', `[Backup] Clear project complete: projectId=${projectId}`);
        this.deps.track('device_cleared', {
          operation: 'clear_project',
          projectNumber: Number(projectId),
        });
        return true;
      });
    } catch (e) {
      return this.failed(
        e,
        `[Backup] Clear project failed: projectId=${projectId}, `,
        'Clear project failed',
        'device_clear_failed',
      );
    }
  }

  async clearAllProjects(): Promise<boolean> {
    try {
      return await this.erase('clearProjects', async (device) => {
        this.clearing('Clearing all projects...');
        log('info', '[Backup] Clear all projects started');
        const { pads } = await clearEveryProject(device, await findFolders(device), this.clearing);
        this.clearing(`Cleared all projects: ${pads} pads cleared`);
        this.deps.notify({
          title: 'Projects Cleared',
          message: 'Cleared every project on the EP.',
          color: 'green',
        });
        log('info', '[Backup] Clear all projects complete');
        this.deps.track('device_cleared', { operation: 'clear_all_projects' });
        return true;
      });
    } catch (e) {
      return this.failed(
        e,
        '[Backup] Clear all projects failed: ',
        'Clear all projects failed',
        'device_clear_failed',
      );
    }
  }

  async performFactoryReset(): Promise<boolean> {
    try {
      return await this.erase('factoryReset', async (device, id) => {
        log('info', '[Backup] Factory reset started');
        await factoryReset(device, id.model, this.clearing);
        this.deps.notify({
          title: 'Factory Reset Done',
          message: 'Factory reset done. Every sample and project on the EP is cleared.',
          color: 'green',
        });
        log('info', '[Backup] Factory reset complete');
        this.deps.track('device_cleared', { operation: 'factory_reset' });
        return true;
      });
    } catch (e) {
      this.failed(
        e,
        '[Backup] Factory reset failed: ',
        'Factory reset failed',
        'device_clear_failed',
      );
      if (!(e instanceof BackupCancelledError) && this.state.error)
        this.patch({ error: 'Factory reset failed' });
      return false;
    }
  }

  /** Deletes every sample outside the factory slots through the page's run; resumable by serial. */
  async clearSamples(
    runner: ClearSamplesRunner,
    resume?: { serial: string; items: readonly DeleteItem[] },
  ): Promise<DeleteOutcome | null> {
    let outcome: DeleteOutcome | null = null;
    try {
      return await this.erase('clearSamples', async (device, id) => {
        this.clearing('Clearing all samples...');
        log('info', '[Backup] Clear samples started');
        if (resume && resume.serial !== id.serial)
          throw new Error(
            "This isn't the EP you started clearing, so I didn't delete anything. Connect that EP to delete the rest.",
          );
        const folders = await findFolders(device);
        let items = await deletableSamples(device, folders, id.model, this.deps.sampleName);
        if (resume) items = remainingOf(items, resume.items);
        if (items.length === 0) {
          log('info', '[Backup] Clear samples had nothing to delete: deleted=0, refused=0');
          return null;
        }
        outcome = await runner(items, {
          subtitle: clearSamplesSubtitle(items, modelFromName(id.model) ?? null),
          deleteOne: async (item) => {
            try {
              await device.deleteFile(item.nodeId);
              return 'deleted';
            } catch (e) {
              if (isConnectionError(e)) throw e;
              return 'refused';
            }
          },
        });
        const line = `[Backup] Clear samples ${outcome.outcome}: deleted=${outcome.deleted.length}, refused=${outcome.refused.length}${outcome.error ? `, error=${outcome.error}` : ''}`;
        log(outcome.outcome === 'failed' ? 'error' : 'info', line);
        this.deps.track('device_cleared', { operation: 'clear_samples' });
        return outcome;
      });
    } catch (e) {
      this.failed(
        e,
        '[Backup] Clear samples failed: ',
        'Clear samples failed',
        'device_clear_failed',
      );
      return outcome;
    }
  }

  private failed(e: unknown, line: string, fallback: string, event = 'backup_failed'): boolean {
    if (e instanceof BackupCancelledError) return false;
    const message = errorMessage(e);
    if (message === BUSY) throw e;
    log('error', `${line}${message}`);
    this.deps.trackError(event, e);
    // The shared notice already says it: no second alert with the same words.
    if (this.deps.deviceNotAnswering?.(e)) return false;
    this.patch({ error: message || fallback });
    return false;
  }
}

export { EP_DEVICE };

/** Restore services for operations built without a device: every restore is refused. */
function noRestoreDevice(deps: BackupDeps): SmartRestoreDeps {
  const refuse = () => Promise.reject(new Error(NO_DEVICE));
  return {
    device: () => null,
    identity: () => null,
    captureTarget: () => null,
    beginJobFor: () => {
      throw new Error(NO_DEVICE);
    },
    onDeviceChange: () => () => {},
    admit: refuse,
    protectOverwrites: async () => false,
    keepProject: refuse,
    clearCaches: async () => {},
    notify: (n) => deps.notify(n),
  };
}
