// The File Manager page's state outside React: the slot list of the connected EP, project
// usage, the view's settings, selection, previews and the send run. The page renders it and
// calls its actions; nothing here touches the DOM. The state lives in fileManagerState; each
// flow is in its own file (connection, previews, sending, pending sends, slot operations).
import type {
  ConfirmTarget,
  DeviceConnectionController,
} from '../../sampler/deviceConnectionController';
import type { PickedAudio } from '../../sampler/sendingHelpers';
import type { DeleteItem, DeleteOutcome, DeleteStart } from '../erase/deleteRun';
import { onDevice, refresh } from './fileManagerConnection';
import { sendPending, sendPendingBatch, writeBackPending } from './fileManagerPendingSends';
import { FileManagerPreviews } from './fileManagerPreviews';
import { sendFiles, sendQueueSteps, sendRemaining } from './fileManagerSending';
import { bulkDelete, operationDeps, slotOps } from './fileManagerSlotOps';
import { FileManagerCore, type FileManagerSettings, type FileManagerUi } from './fileManagerState';
import { banksFor } from './banks';
import type { SendOutcome } from './sendFiles';
import type { StoppingSource } from './sending';
import {
  rememberSelection,
  allSamples,
  clickSelection,
  selectionDemo,
  type ClickKeys,
} from './selection';
import { SampleTools } from './sampleTools';
import type { SlotOpsDeps } from './slotMoves';
import type { WriteBackOutcome } from './writeBack';

export type { FileManagerSettings, FileManagerSnapshot, FileManagerUi } from './fileManagerState';

export class FileManagerController extends FileManagerCore {
  private readonly previews = new FileManagerPreviews(this);

  constructor(device: DeviceConnectionController, ui: FileManagerUi) {
    super(device, ui, { queue: sendQueueSteps, operations: operationDeps });
    this.unsubscribe.push(this.store.subscribe(() => this.changed()));
    this.unsubscribe.push(this.queue.store.subscribe(() => this.changed()));
    this.unsubscribe.push(this.ops.store.subscribe(() => this.changed()));
    this.unsubscribe.push(this.device.store.subscribe(() => onDevice(this)));
    this.suppressCacheSync();
    onDevice(this);
  }

  /** Reads the list (and the projects) again. */
  refresh(automatic = false, afterList?: () => Promise<void>): Promise<void> {
    return refresh(this, automatic, afterList);
  }

  dispose(): void {
    this.clearTimers();
    for (const u of this.unsubscribe) u();
    const { selected, anchor, selectMode } = this.store.get();
    rememberSelection(this.readerSerial, { selected, anchor, selectMode });
    this.unsuppressCacheSync();
    this.dragEnd();
    this.reader?.dispose();
    this.stopPreview();
  }

  // ---- view settings ----------------------------------------------------------------------------

  setBank(index: number): void {
    const banks = banksFor(this.device.state.currentDevice?.product);
    const bank = banks[index];
    if (!bank) return;
    this.patch({ bankIndex: index, expanded: new Set() });
    this.reader?.prioritise({ first: bank.first, last: bank.last });
    this.ui.track('folder_navigated', { tab: bank.name });
  }

  set<K extends keyof FileManagerSettings>(key: K, value: FileManagerSettings[K]): void {
    this.patch({ [key]: value } as Partial<FileManagerSettings>);
  }

  expandRun(first: number): void {
    this.patch({ expanded: new Set([...this.store.get().expanded, first]) });
  }

  /** A click on a slot's row, with the keys held. */
  click(slot: number, keys: ClickKeys = {}): void {
    const now = this.current();
    const { selected, anchor, selectMode } = now;
    this.patch(
      clickSelection({ selected, anchor, selectMode }, slot, keys, now.view.slots, now.slots),
    );
  }

  /** "Select"/"Done": leaving select mode clears the selection. */
  setSelectMode(on: boolean): void {
    this.patch(
      on ? { selectMode: true } : { selectMode: false, selected: new Set(), anchor: null },
    );
  }

  /** The samples of the current view (the header box and Command/Control+A). */
  viewSamples(): number[] {
    const now = this.current();
    return now.view.slots.filter((slot) => {
      const e = now.slots.get(slot);
      return !!e && !e.queued;
    });
  }

  private tourSaved: { selected: ReadonlySet<number>; anchor: number | null } | null = null;

  /** The tour's demonstrations (the selection actions, where sounds are dropped) and their ends. */
  tourAction(action: string): void {
    if (action === 'file-manager.demo-upload' || action === 'file-manager.end-demo-upload') {
      this.patch({ uploadDemo: action === 'file-manager.demo-upload' });
      return;
    }
    const { selected, anchor } = this.store.get();
    const r = selectionDemo(action, { selected, anchor }, this.viewSamples(), this.tourSaved);
    if (!r) return;
    this.tourSaved = r.saved;
    this.patch(r.set);
  }

  selectAllInView(): void {
    this.patch({ selected: new Set(this.viewSamples()) });
  }

  selectAllOnDevice(): void {
    this.patch({ selected: allSamples(this.current().slots) });
  }

  // ---- previews ---------------------------------------------------------------------------------

  stopPreview(): void {
    this.previews.stopPreview();
  }

  preview(slot: number): Promise<void> {
    return this.previews.preview(slot);
  }

  /** Something dragged rests over `slot` (null: over no sample). */
  dragOver(slot: number | null): void {
    this.previews.dragOver(slot);
  }

  /** The drag ended or left the list: no hover preview starts, and one playing stops. */
  dragEnd(): void {
    this.previews.dragEnd();
  }

  // ---- sending ----------------------------------------------------------------------------------

  sendFiles(
    files: readonly PickedAudio[],
    start: number,
    source: StoppingSource,
  ): Promise<SendOutcome> {
    return sendFiles(this, files, start, source);
  }

  /** Places the batch another tool left waiting from slot `start` upwards. */
  sendPendingBatch(start: number): Promise<void> {
    return sendPendingBatch(this, start);
  }

  /**
   * Writes the Batch Processor's processed samples back. Samples from another EP wait, so the
   * page calls this again once the EP they came from is connected.
   */
  writeBackPending(): Promise<WriteBackOutcome | undefined> {
    return writeBackPending(this);
  }

  /** Sends the sample another tool left waiting to `slot`. */
  sendPending(slot: number): Promise<void> {
    return sendPending(this, slot);
  }

  /** Sends what a stopped or failed run left, after checking its slots again as they are now. */
  sendRemaining(): Promise<SendOutcome> {
    return sendRemaining(this);
  }

  // ---- slot operations --------------------------------------------------------------------------

  /** The device side of the slot operations, for the EP connected now. */
  slotOps(): SlotOpsDeps {
    return slotOps(this);
  }

  /**
   * Deletes the samples through the page's delete run in "bin" mode, each kept in the Recycle
   * Bin first, in a device job for the EP the user confirmed.
   */
  bulkDelete(
    start: (
      items: DeleteItem[],
      options: Omit<DeleteStart, 'mode' | 'ticket'>,
    ) => Promise<DeleteOutcome>,
    items: DeleteItem[],
    target: ConfirmTarget,
  ): Promise<DeleteOutcome | null> {
    return bulkDelete(this, start, items, target);
  }

  /** Leaving the page: the run stops after the current sample. */
  leave(): void {
    this.left = true;
    this.sampleTools?.deletes.setPageOpen(false);
    this.unsuppressCacheSync();
    this.stopPreview();
    if (this.queue.isRunning) this.queue.stop();
  }

  // ---- duplicates, optimising and exports ---------------------------------------------------------

  private sampleTools: SampleTools | null = null;
  get tools(): SampleTools {
    this.sampleTools ??= new SampleTools({
      device: this.device,
      serial: () => this.serial,
      product: () => this.device.state.currentDevice?.product ?? null,
      slots: () => this.current().slots,
      soundsFolderId: () => this.reader?.state.soundsFolderId ?? null,
      usage: () => this.protection().usage,
      setEntry: (slot, entry) => this.reader?.setEntry(slot, entry),
      stopPreview: () => this.stopPreview(),
      pause: () => this.reader?.pause() ?? (() => {}),
      notify: (n) => this.ui.notify(n),
      track: (event, properties) => this.ui.track(event, properties),
      touch: this.ui.touch,
      confirm: (q) => this.ui.confirm?.(q) ?? Promise.resolve(null),
      editor: this.ui.editor,
    });
    return this.sampleTools;
  }
}
