// The splitter packs: the model status (newest generation wins), a catalogue download after its
// licence was accepted, importing a pack file and deleting a pack.
import {
  downloadFailureText,
  packFailureReason,
  readModelStatus,
  type CatalogueEntry,
} from './model';
import { messageOf } from './clientWords';
import { StemsRecentSplits } from './recentSplits';

export class StemsPacks extends StemsRecentSplits {
  private statusGeneration = 0;
  private downloadCancelled = false;
  private downloadId: string | null = null;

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

  protected storeStatus(reply: unknown): void {
    this.statusGeneration++;
    this.patch({ modelStatus: readModelStatus(reply), modelStatusFailed: false });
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
}
