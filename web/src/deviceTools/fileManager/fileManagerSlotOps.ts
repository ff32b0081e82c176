// The File Manager's side of the slot operations and bulk delete: the device steps bound to the
// EP connected now, and the list shown and read again after an operation writes.
import { log } from '../../platform/log';
import { readSoundForBin } from '../../sampler/binCapture';
import type { ConfirmTarget } from '../../sampler/deviceConnectionController';
import { slotFileName } from '../../sampler/metadata';
import { sampleDataCache } from '../../sampler/sampleCache';
import { zoneMemory } from '../../sampler/zoneMemory';
import type { DeleteItem, DeleteOutcome, DeleteStart } from '../erase/deleteRun';
import { clearSamplesSubtitle } from '../erase/eraseDevice';
import { keepDeviceSample } from '../overwriteGuard';
import { bulkDeleteLogLine } from './bulkDelete';
import type { SlotEntry } from './entry';
import { refresh } from './fileManagerConnection';
import type { FileManagerCore } from './fileManagerState';
import { NO_SOUNDS_FOLDER } from './fileManagerTexts';
import type { Notice } from './sendFiles';
import { slotDevice, type SlotOpsDeps } from './slotMoves';
import type { SlotOperationsDeps } from './slotOperationModel';
import { binDeleteItem, type OperationQuestion } from './slotOperations';

/** After a slot operation the list is read again this much later. */
const REREAD_MS = 200;

/** The device side of the slot operations, for the EP connected now. */
export function slotOps(core: FileManagerCore): SlotOpsDeps {
  const folder = core.reader?.state.soundsFolderId;
  if (folder === null || folder === undefined) throw new Error(NO_SOUNDS_FOLDER);
  const serial = core.device.state.currentDevice?.serial ?? '';
  const device = core.device;
  return {
    device: slotDevice(device, folder),
    product: device.state.currentDevice?.product ?? null,
    keep: (item) =>
      keepDeviceSample(serial, item, {
        getFileMetadata: (n) => device.getFileMetadata(n),
        downloadFile: (n) => device.downloadFile(n),
      }),
    restoreZones: async (metadata, pcm) =>
      (await zoneMemory().restoreZones(metadata, pcm)).metadata,
    wait: (ms) => new Promise((resolve) => setTimeout(resolve, ms)),
    step: () => {},
    wrote: (slot, written) =>
      core.reader?.setEntry(
        slot,
        written
          ? {
              nodeId: written.nodeId,
              name: slotFileName(slot),
              size: written.size,
              isDirectory: false,
              flags: 0,
              slot,
              metadata: written.metadata,
              sampleName: typeof written.metadata.name === 'string' ? written.metadata.name : null,
            }
          : undefined,
      ),
    touch: core.ui.touch,
  };
}

/** What the slot operations ask of the page and the EP connected now. */
export function operationDeps(core: FileManagerCore): SlotOperationsDeps {
  return {
    serial: () => core.serial,
    product: () => core.device.state.currentDevice?.product ?? null,
    slots: () => core.current().slots,
    selection: () => [...core.current().selected].sort((a, b) => a - b),
    uploading: () => core.queue.isRunning,
    protection: () => core.protection(),
    captureTarget: () => core.device.captureConfirmTarget(),
    targetCurrent: (t: ConfirmTarget) => core.device.confirmTargetCurrent(t),
    confirm: (q: OperationQuestion, close?: AbortSignal) =>
      core.ui.ask?.(q, close) ?? Promise.resolve(null),
    onChange: (listener: () => void) => core.subscribe(listener),
    beginJobFor: (t: ConfirmTarget) => core.device.beginDeviceJobFor(t),
    operations: () => slotOps(core),
    // The sample as the device holds it now: cached audio only when it matches the crc
    // read just before, else downloaded and checked against it.
    readAudio: async (e: SlotEntry) =>
      (
        await readSoundForBin(
          core.device,
          core.serial ?? '',
          { slot: e.slot ?? 0, nodeId: e.nodeId, expectedSize: e.size },
          core.serial ? sampleDataCache() : undefined,
        )
      ).data,
    notify: (n: Notice) => core.ui.notify(n),
    track: (event: string, properties?: Record<string, unknown>) =>
      core.ui.track(event, properties),
    trackError: (name: string, error: string) => core.ui.trackError?.(name, error),
    select: (slot: number) => core.select(slot),
    changed: (slots: number[], names?: ReadonlyMap<number, string>) => operated(core, slots, names),
  };
}

/**
 * Deletes the samples through the page's delete run in "bin" mode, each kept in the Recycle
 * Bin first, in a device job for the EP the user confirmed.
 */
export async function bulkDelete(
  core: FileManagerCore,
  start: (
    items: DeleteItem[],
    options: Omit<DeleteStart, 'mode' | 'ticket'>,
  ) => Promise<DeleteOutcome>,
  items: DeleteItem[],
  target: ConfirmTarget,
): Promise<DeleteOutcome | null> {
  if (!core.device.confirmTargetCurrent(target) || core.ops.busy) return null;
  const endJob = core.device.beginDeviceJobFor(target);
  const resume = core.reader?.pause();
  try {
    const outcome = await start(items, {
      subtitle: clearSamplesSubtitle(items, core.device.state.currentDevice?.product ?? null),
      deleteOne: binDeleteItem(slotOps(core)),
    });
    const line = bulkDeleteLogLine(outcome);
    log(outcome.outcome === 'failed' ? 'error' : 'info', line);
    if (outcome.deleted.length > 0)
      core.ui.track('file_deleted', { fileCount: outcome.deleted.length });
    if (outcome.outcome === 'failed')
      core.ui.trackError?.('bulk_delete_failed', outcome.error ?? 'failed');
    operated(core, outcome.deleted);
    return outcome;
  } finally {
    resume?.();
    endJob();
  }
}

/** Slots an operation wrote: shown at once, quiet for a while, read again 200 ms later. */
function operated(
  core: FileManagerCore,
  slots: number[],
  names?: ReadonlyMap<number, string>,
): void {
  for (const slot of slots) {
    core.reader?.touch(slot);
    const name = names?.get(slot);
    const e = core.reader?.state.slots.get(slot);
    if (name !== undefined && e)
      core.reader?.updateEntry(slot, e.nodeId, {
        sampleName: name,
        metadata: e.metadata ? { ...e.metadata, name } : e.metadata,
      });
  }
  for (const slot of slots) core.operatedSlots.add(slot);
  if (core.rereadTimer !== null) clearTimeout(core.rereadTimer);
  core.rereadTimer = setTimeout(() => {
    core.rereadTimer = null;
    const written = [...core.operatedSlots];
    core.operatedSlots.clear();
    void refresh(core, false, () => readOperated(core, written));
  }, REREAD_MS);
}

/**
 * The background reader leaves slots an operation just wrote alone for a while, so their
 * settings are read here: the names show at their new slots at once.
 */
async function readOperated(core: FileManagerCore, slots: number[]): Promise<void> {
  for (const slot of slots) {
    const e = core.reader?.state.slots.get(slot);
    if (!e || e.queued) continue;
    const metadata = await core.device.getFileMetadata(e.nodeId).catch(() => null);
    core.reader?.updateEntry(slot, e.nodeId, {
      metadata,
      sampleName: typeof metadata?.name === 'string' ? metadata.name : null,
    });
  }
}
