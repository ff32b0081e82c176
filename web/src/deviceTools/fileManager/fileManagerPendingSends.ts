// Sending what another tool left waiting (a sample, a batch, or the Batch Processor's write-back)
// from the File Manager, bound to the EP connected now.
import { clearPending, pendingStore } from '../pending';
import { guardSlotRecords } from '../overwriteGuard';
import type { FileManagerCore } from './fileManagerState';
import { sendPendingBatch as sendBatch } from './sendBatch';
import { sendPendingSample, type PendingSendDeps } from './sendPending';
import { sendWriteBack, type WriteBackOutcome } from './writeBack';

/** What a hand-off from another tool is sent through, bound to the EP connected now. */
function pendingDeps(core: FileManagerCore): PendingSendDeps {
  const reader = core.reader;
  const serial = core.device.state.currentDevice?.serial ?? null;
  return {
    product: core.device.state.currentDevice?.product ?? null,
    serial,
    slots: () => core.current().slots,
    listState: () => core.current().listState,
    soundsFolderId: () => reader?.state.soundsFolderId ?? null,
    protection: () => core.protection(),
    captureTarget: () => core.device.captureConfirmTarget(),
    confirm: (q) => core.ui.confirm?.(q) ?? Promise.resolve(null),
    beginJobFor: (target) => core.device.beginDeviceJobFor(target),
    admit: (bytes) => core.device.admitDeviceWrite(bytes),
    guard: (records, target) =>
      guardSlotRecords(
        serial,
        records,
        core.device,
        { connection: core.device, target },
        { touch: core.ui.touch },
      ),
    uploadRaw: (pcm, name, folder, s, metadata, intent = 'new-upload') =>
      core.device.uploadRawFile(pcm, name, folder, s, undefined, false, metadata, {
        slot: s,
        intent,
      }),
    afterSend: async (s) => {
      reader?.touch(s);
      await reader?.read();
    },
    notify: (n) => core.ui.notify(n),
    track: (event, properties) => core.ui.track(event, properties),
  };
}

/** Places the batch another tool left waiting from slot `start` upwards. */
export async function sendPendingBatch(core: FileManagerCore, start: number): Promise<void> {
  const pending = pendingStore.get();
  // The write-back goes to the samples' own slots, not from a start slot.
  if (pending?.kind !== 'batch' || pending.batch.writeBack) return;
  const resume = core.reader?.pause();
  try {
    const outcome = await sendBatch(pending.batch, start, pendingDeps(core));
    // Once part of it is on the device, sending it again would place those samples twice.
    if (outcome.kind === 'done' && outcome.uploaded > 0) {
      clearPending();
      core.ui.sent?.(outcome.uploaded);
      core.ui.track('file_uploaded', {
        fileCount: outcome.uploaded,
        source: 'batch_upload',
        model: core.device.state.currentDevice?.product ?? null,
      });
    }
  } finally {
    resume?.();
  }
}

/**
 * Writes the Batch Processor's processed samples back. Samples from another EP wait, so the
 * page calls this again once the EP they came from is connected.
 */
export async function writeBackPending(
  core: FileManagerCore,
): Promise<WriteBackOutcome | undefined> {
  const pending = pendingStore.get();
  if (pending?.kind !== 'batch' || !pending.batch.writeBack) return undefined;
  const resume = core.reader?.pause();
  try {
    const outcome = await sendWriteBack(pending.batch, pendingDeps(core));
    if (outcome.kind === 'done' && outcome.written > 0) {
      clearPending();
      core.ui.sent?.(outcome.written);
      core.ui.track('file_uploaded', {
        fileCount: outcome.written,
        source: 'batch_write_back',
        model: core.device.state.currentDevice?.product ?? null,
      });
    }
    return outcome;
  } finally {
    resume?.();
  }
}

/** Sends the sample another tool left waiting to `slot`. */
export async function sendPending(core: FileManagerCore, slot: number): Promise<void> {
  const pending = pendingStore.get();
  if (pending?.kind !== 'sample') return;
  const resume = core.reader?.pause();
  try {
    const outcome = await sendPendingSample(pending.sample, slot, pendingDeps(core));
    if (outcome === 'sent') {
      clearPending();
      core.ui.sent?.(1);
      core.ui.track('file_uploaded', {
        fileCount: 1,
        source: 'pending_upload',
        model: core.device.state.currentDevice?.product ?? null,
      });
    }
  } finally {
    resume?.();
  }
}
