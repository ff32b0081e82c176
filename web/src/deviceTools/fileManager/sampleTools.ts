// The File Manager's tools that read samples off the EP to check, shrink or save them: duplicates
// and their checked delete, Optimise, and the WAV and ZIP exports. Each works on the slots as the
// controller lists them now and binds its device work to the EP confirmed when it began.
import { readSoundForBin } from '../../sampler/binCapture';
import type { SampleWriteOptions } from '../../sampler/fileSystem';
import { trackError } from '../../platform/analytics';
import { errorMessage } from '../../platform/errors';
import { log } from '../../platform/log';
import { valueStore } from '../../platform/valueStore';
import type {
  ConfirmTarget,
  DeviceConnectionController,
} from '../../sampler/deviceConnectionController';
import { sampleDataCache } from '../../sampler/sampleCache';
import { DeleteRun } from '../erase/deleteRun';
import { guardSlotRecords } from '../overwriteGuard';
import type { SlotEntry } from './entry';
import { handToBatch } from '../../batch/deviceHandOff';
import { handOffFailed, loadingNotice, prepareBatchHandOff } from './batchHandOff';
import { handSlotToEditor } from '../../sampleEditor/editorHandOver';
import { openFailedNotice, openSlotInEditor } from './editorOpen';
import { isPartialMetadata, type SoundMetadata } from '../../sampler/metadata';
import { zoneMemory } from '../../sampler/zoneMemory';
import type { ReplacePrompt } from '../../sampleEditor/loadFlows';
import { saveSamplesAsPack, type SavePackDeps, type SavePackOutcome } from './savePack';
import {
  duplicateDeleter,
  duplicateDeleteSummary,
  findDuplicateGroups,
  planDuplicateDelete,
  type DuplicateDeleteSummary,
  type DuplicateGroup,
} from './duplicates';
import {
  exportOneWav,
  exportSeveralWavs,
  exportZip,
  type ExportReport,
  type ExportSample,
} from './exports';
import {
  DEFAULT_OPTIMISE_CHOICES,
  optimiseSlots,
  optimiseSummary,
  OPTIMISE_TEXTS,
  type OptimiseChoices,
  type OptimiseSummary,
} from './optimise';
import type { Notice } from './sendFiles';

export interface SampleToolsHost {
  device: DeviceConnectionController;
  serial(): string | null;
  product(): string | null;
  slots(): ReadonlyMap<number, SlotEntry>;
  soundsFolderId(): number | null;
  /** Which projects use each slot; null while that is not known. */
  usage(): ReadonlyMap<number, readonly number[]> | null;
  setEntry(slot: number, entry: SlotEntry | undefined): void;
  stopPreview(): void;
  /** Holds the background reads while a tool works on the device. */
  pause(): () => void;
  notify(notice: Notice): void;
  track(event: string, properties?: Record<string, unknown>): void;
  touch?: boolean;
  /** A question bound to the connected EP; null when cancelled or the EP changed. */
  confirm?(q: { title: string; message: string; confirmLabel: string }): Promise<unknown>;
  /** The Sample Editor's document, asked before a slot replaces its samples. */
  editor?: EditorAccess;
}

export interface EditorAccess {
  /** The editor's question before its samples are replaced; null when it holds none. */
  replacePrompt(fileName: string, kind: 'multisample' | 'sample'): ReplacePrompt | null;
  confirmReplace(prompt: ReplacePrompt): Promise<boolean>;
}

export interface ToolProgress {
  label: string;
}

export class SampleTools {
  /** The optimise choices, kept for the next opening while the page is open. */
  readonly choices = valueStore<OptimiseChoices>({ ...DEFAULT_OPTIMISE_CHOICES });
  readonly progress = valueStore<ToolProgress | null>(null);
  /** The checked delete of duplicates: a visible run that copies each to the Recycle Bin first. */
  readonly deletes = new DeleteRun();
  private optimising = false;

  constructor(private readonly host: SampleToolsHost) {}

  captureTarget(): ConfirmTarget {
    return this.host.device.captureConfirmTarget();
  }
  targetCurrent(target: ConfirmTarget): boolean {
    return this.host.device.confirmTargetCurrent(target);
  }
  onDeviceChange(listener: () => void): () => void {
    return this.host.device.onDeviceChange(listener);
  }
  /** Which projects use each slot, once that is known. */
  usageKnown(): ReadonlyMap<number, readonly number[]> | null {
    return this.host.usage();
  }

  private sample(slot: number): ExportSample | undefined {
    const e = this.host.slots().get(slot);
    if (!e || e.queued) return undefined;
    return { slot, name: e.sampleName, nodeId: e.nodeId, size: e.size, metadata: e.metadata };
  }

  private samples(slots: Iterable<number>): ExportSample[] {
    return [...slots]
      .sort((a, b) => a - b)
      .flatMap((s) => {
        const x = this.sample(s);
        return x ? [x] : [];
      });
  }

  // ---- duplicates --------------------------------------------------------------------------------

  async findDuplicates(): Promise<DuplicateGroup[]> {
    const serial = this.host.serial();
    if (!serial) return [];
    const cache = sampleDataCache();
    return findDuplicateGroups(this.host.slots(), async (slot, size) => {
      const row = await cache.get(serial, slot, { expectedSize: size });
      return row?.data ?? null;
    });
  }

  async deleteDuplicates(
    groups: readonly DuplicateGroup[],
    ticked: ReadonlySet<number>,
  ): Promise<DuplicateDeleteSummary> {
    const plan = planDuplicateDelete(groups, ticked);
    const serial = this.host.serial();
    const device = this.host.device;
    const target = device.captureConfirmTarget();
    const unconfirmed: number[] = [];
    const deleteOne = duplicateDeleter(
      plan,
      {
        entry: (slot) => this.host.slots().get(slot),
        getFileMetadata: (node) => device.getFileMetadata(node),
        keep: async (e) => {
          const outcome = await guardSlotRecords(
            serial,
            [
              {
                slot: e.slot!,
                nodeId: e.nodeId,
                deviceName: e.name,
                size: e.size,
                metadata: e.metadata,
              },
            ],
            device,
            { connection: device, target },
            // Deleting a duplicate never goes ahead without its copy: no "Overwrite Anyway".
            { prompt: null, touch: this.host.touch },
          );
          return outcome.proceed && outcome.stored.length === 1;
        },
        deleteFile: (node) => device.deleteFile(node),
        removed: (slot) => {
          this.host.setEntry(slot, undefined);
          if (serial)
            void sampleDataCache()
              .delete(serial, slot)
              .catch(() => {});
        },
      },
      unconfirmed,
    );
    const items = plan.remove.flatMap((slot) => {
      const e = this.host.slots().get(slot);
      return e
        ? [{ slot, nodeId: e.nodeId, size: e.size, name: e.sampleName ?? `Slot ${slot}` }]
        : [];
    });
    const resume = this.host.pause();
    const endJob = this.jobFor(target);
    try {
      const outcome = await this.deletes.start(items, {
        ticket: this.deletes.ticket,
        mode: 'bin',
        subtitle: 'Deleting duplicates',
        deleteOne,
      });
      return duplicateDeleteSummary(outcome, plan.keptOneStays, unconfirmed);
    } catch (e) {
      return duplicateDeleteSummary(
        { outcome: 'failed', deleted: [], noCopy: [], refused: [], error: errorMessage(e) },
        [],
        [],
      );
    } finally {
      endJob();
      resume();
    }
  }

  private jobFor(target: ConfirmTarget): () => void {
    try {
      return this.host.device.beginDeviceJobFor(target);
    } catch {
      return () => {};
    }
  }

  // ---- optimising -------------------------------------------------------------------------------

  get isOptimising(): boolean {
    return this.optimising;
  }

  async optimise(
    slots: readonly number[],
    choices: OptimiseChoices,
    target: ConfirmTarget,
  ): Promise<OptimiseSummary | null> {
    if (this.optimising) {
      this.host.notify({
        title: OPTIMISE_TEXTS.busyNoticeTitle,
        message: OPTIMISE_TEXTS.busy,
        color: 'yellow',
      });
      return null;
    }
    this.optimising = true;
    // A rate kept as it is (a device that plays only its own) is not the user's pick.
    const maxRate = Number.isFinite(choices.maxRate) ? choices.maxRate : this.choices.get().maxRate;
    this.choices.set({ ...choices, maxRate });
    const device = this.host.device;
    const serial = this.host.serial();
    const folder = this.host.soundsFolderId();
    const resume = this.host.pause();
    let endJob: () => void = () => {};
    try {
      endJob = device.beginDeviceJobFor(target);
    } catch {
      // The EP changed since the dialog was confirmed: the pass fails every slot with that.
    }
    try {
      const results = await optimiseSlots(slots, choices, {
        serial,
        soundsFolderId: folder,
        product: this.host.product(),
        entry: (slot) => this.host.slots().get(slot),
        connected: () => device.state.isConnected,
        sameDevice: () => device.confirmTargetCurrent(target),
        notify: (slot, name) =>
          this.progress.set({ label: `Optimising slot ${slot}: ${name ?? `Slot ${slot}`}` }),
        stopPreview: () => this.host.stopPreview(),
        getFileMetadata: (node) => device.getFileMetadata(node),
        downloadFile: (node) => device.downloadFile(node),
        keep: async (e, metadata) => {
          const outcome = await guardSlotRecords(
            serial,
            [{ slot: e.slot!, nodeId: e.nodeId, deviceName: e.name, size: e.size, metadata }],
            device,
            { connection: device, target },
            { touch: this.host.touch },
          );
          return outcome.proceed;
        },
        upload: async (e, pcm, metadata) => {
          const options: SampleWriteOptions = { slot: e.slot, intent: 'same-device' };
          await device.uploadRawFile(
            pcm,
            String(metadata.name ?? e.sampleName ?? e.name),
            folder ?? 0,
            e.slot,
            undefined,
            false,
            metadata,
            options,
          );
          if (!options.written) throw new Error(`Slot ${e.slot} couldn't be read back.`);
          return options.written;
        },
        updated: async (slot, written) => {
          const e = this.host.slots().get(slot);
          if (e)
            this.host.setEntry(slot, {
              ...e,
              nodeId: written.nodeId,
              size: written.size,
              metadata: written.metadata,
              sampleName:
                typeof written.metadata.name === 'string' ? written.metadata.name : e.sampleName,
            });
        },
        log: (line) => log('info', line),
      });
      for (const r of results)
        if (r.status === 'failed')
          trackError('optimise_failed', 'file_manager', { message: r.reason });
      return optimiseSummary(results);
    } finally {
      endJob();
      resume();
      this.progress.set(null);
      this.optimising = false;
    }
  }

  // ---- saving as a pack -------------------------------------------------------------------------

  private packSaving: { cancelled: boolean } | null = null;
  readonly savingPack = valueStore(false);

  /** Stops a Save as Pack between samples; the partial pack is removed. */
  cancelPack(): void {
    if (this.packSaving) this.packSaving.cancelled = true;
  }

  /** One save at a time: a second request while one runs is ignored (null). */
  async saveAsPack(
    slots: Iterable<number>,
    pack: { name: string; description: string },
    store: Pick<SavePackDeps, 'create' | 'append' | 'remove'>,
  ): Promise<SavePackOutcome | null> {
    if (this.packSaving) return null;
    const run = { cancelled: false };
    this.packSaving = run;
    this.savingPack.set(true);
    const serial = this.host.serial();
    const full = (m: SoundMetadata | null | undefined): SoundMetadata | null =>
      m && !isPartialMetadata(m) && Number(m.channels) > 0 && Number(m.samplerate) > 0 ? m : null;
    try {
      return await this.exporting(() =>
        saveSamplesAsPack(
          this.samples(slots).map((s) => ({ slot: s.slot, name: s.name })),
          pack,
          {
            ...store,
            read: (p) => this.fromCacheOrDevice(this.sample(p.slot)!),
            settings: async (p) => {
              const e = this.host.slots().get(p.slot);
              const cached = serial ? await sampleDataCache().get(serial, p.slot) : undefined;
              const fresh = async () =>
                e ? full(await this.host.device.getFileMetadata(e.nodeId).catch(() => null)) : null;
              return full(e?.metadata) ?? full(cached?.metadata) ?? (await fresh());
            },
            progress: (label) => this.progress.set({ label }),
            cancelled: () => run.cancelled,
            uuid: () => crypto.randomUUID(),
            log: (line) => log('info', line),
          },
        ),
      );
    } finally {
      this.packSaving = null;
      this.savingPack.set(false);
    }
  }

  // ---- the Batch Processor -------------------------------------------------------------------------

  private handingOff = false;

  /** Hands the samples to the Batch Processor; true when the page should open it. */
  async openInBatch(slots: Iterable<number>): Promise<boolean> {
    if (this.handingOff) return false;
    this.handingOff = true;
    const list = this.samples(slots);
    this.host.notify(loadingNotice(list.length));
    try {
      const result = await this.exporting(() =>
        prepareBatchHandOff(list, {
          serial: this.host.serial(),
          getFileMetadata: (node) => this.host.device.getFileMetadata(node),
          read: (s) => this.fromCacheOrDevice(this.sample(s.slot)!),
        }),
      );
      for (const n of result.notices) this.host.notify(n);
      if (result.files.length === 0) return false;
      handToBatch(result.files);
      return true;
    } catch (e) {
      this.host.notify(handOffFailed(e));
      return false;
    } finally {
      this.handingOff = false;
    }
  }

  /** Leaves the slot's sample for the Sample Editor; true when the editor should open. */
  async openInEditor(slot: number): Promise<boolean> {
    const s = this.sample(slot);
    if (!s || this.handingOff) return false;
    this.handingOff = true;
    const host = this.host;
    try {
      return await this.exporting(() =>
        openSlotInEditor({ slot, nodeId: s.nodeId, size: s.size, name: s.name }, host.serial(), {
          product: host.product(),
          getFileMetadata: (node) => host.device.getFileMetadata(node),
          zoneState: (m, bytes) => zoneMemory().zoneState(m, bytes),
          confirm: async (q) => (await host.confirm?.(q)) != null,
          replacePrompt: (file, kind) => host.editor?.replacePrompt(file, kind) ?? null,
          confirmReplace: (p) => host.editor?.confirmReplace(p) ?? Promise.resolve(false),
          read: () => {
            this.progress.set({ label: 'Downloading 1/1' });
            return this.fromCacheOrDevice(s);
          },
          hand: handSlotToEditor,
          notify: (n) => host.notify(n),
        }),
      );
    } catch (e) {
      this.host.notify(openFailedNotice(errorMessage(e)));
      return false;
    } finally {
      this.handingOff = false;
    }
  }

  // ---- exports ---------------------------------------------------------------------------------

  /** A slot's audio as the device holds it now, checked against its crc; never a stale copy. */
  private async readChecked(s: ExportSample, cached: boolean): Promise<Uint8Array> {
    const serial = this.host.serial();
    try {
      return (
        await readSoundForBin(
          this.host.device,
          serial ?? '',
          { slot: s.slot, nodeId: s.nodeId, expectedSize: s.size },
          cached && serial ? sampleDataCache() : undefined,
        )
      ).data;
    } catch (e) {
      throw new Error(`Couldn't read slot ${s.slot}: ${errorMessage(e)}`, { cause: e });
    }
  }

  private readonly fromDevice = (s: ExportSample): Promise<Uint8Array> =>
    this.readChecked(s, false);

  private readonly fromCacheOrDevice = (s: ExportSample): Promise<Uint8Array> =>
    this.readChecked(s, true);

  private async exporting<T>(work: () => Promise<T>): Promise<T> {
    const resume = this.host.pause();
    try {
      return await work();
    } finally {
      resume();
      this.progress.set(null);
    }
  }

  private progressTo = (i: number, n: number) =>
    this.progress.set({ label: `Downloading ${i}/${n}` });

  async exportWav(slot: number): Promise<void> {
    const s = this.sample(slot);
    if (!s) return;
    try {
      const { result, hasData } = await this.exporting(() => {
        this.progressTo(1, 1);
        return exportOneWav(s, { read: this.fromDevice });
      });
      if (result.result === 'cancelled') return;
      this.host.track('file_downloaded', { fileCount: 1, hasPCMData: hasData });
    } catch (e) {
      trackError('download_failed', 'file_manager', { message: errorMessage(e) });
      this.host.notify({ title: 'Export failed', message: errorMessage(e), color: 'red' });
    }
  }

  async exportWavs(slots: Iterable<number>, desktop?: boolean): Promise<ExportReport | null> {
    return this.several(() =>
      exportSeveralWavs(this.samples(slots), {
        read: this.fromDevice,
        progress: this.progressTo,
        desktop,
      }),
    );
  }

  async exportZip(slots: Iterable<number>, desktop?: boolean): Promise<ExportReport | null> {
    return this.several(() =>
      exportZip(this.samples(slots), {
        read: this.fromCacheOrDevice,
        progress: this.progressTo,
        desktop,
      }),
    );
  }

  private async several(run: () => Promise<ExportReport>): Promise<ExportReport | null> {
    try {
      const report = await this.exporting(run);
      if (report.tone === 'cancelled') return report;
      if (report.count > 0)
        this.host.track('file_downloaded', { fileCount: report.count, hasPCMData: true });
      this.host.notify({
        title: report.tone === 'done' ? 'Export complete' : 'Export failed',
        message: report.message,
        color: report.tone === 'done' ? 'green' : report.tone === 'partial' ? 'yellow' : 'red',
      });
      return report;
    } catch (e) {
      trackError('bulk_download_failed', 'file_manager', { message: errorMessage(e) });
      this.host.notify({ title: 'Export failed', message: errorMessage(e), color: 'red' });
      return null;
    }
  }
}
