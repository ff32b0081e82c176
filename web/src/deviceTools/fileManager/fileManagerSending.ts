// The File Manager's send run: the queue's steps for each picked file, sending files to slots
// from a start slot, and sending what a stopped or failed run left.
import type { SampleWriteOptions } from '../../sampler/fileSystem';
import { isWriteCheckFailedError } from '../../sampler/errors';
import { slotFileName } from '../../sampler/metadata';
import {
  estimatedDeviceSize,
  namesOverDeviceTime,
  type PickedAudio,
} from '../../sampler/sendingHelpers';
import { READ_BACK_TEXTS } from '../../sampler/soundTransfers';
import { guardSlotRecords, type ConfirmContext } from '../overwriteGuard';
import type { FileManagerCore } from './fileManagerState';
import { NO_SOUNDS_FOLDER, QUEUED_NAME } from './fileManagerTexts';
import {
  sendFilesToSlots,
  sendRemainingItems,
  type RemainingDeps,
  type SendOutcome,
} from './sendFiles';
import { LEFT_BEFORE_START, type QueuedSend, type SendOperations } from './sendRun';
import { sampleNameOfFile, type StoppingSource } from './sending';

/** The send queue's steps, bound to the File Manager's list and page. */
export function sendQueueSteps(core: FileManagerCore): SendOperations<PickedAudio> {
  return {
    upload: (item, onProgress) => uploadItem(core, item, onProgress),
    readBack: (item) => readBack(core, item),
    beginJob: () => core.device.beginDeviceJob(),
    dropPlaceholder: (slot) => dropPlaceholder(core, slot),
    finished: (state) => {
      core.changed();
      void core.reader?.read();
      if (state.phase === 'done' || (state.stoppedByUser && state.sent.length > 0))
        core.ui.sent?.(state.sent.length);
      if (state.phase === 'failed')
        core.ui.track('upload_failed', { module: 'file_manager', error: state.failed?.error });
      if (state.phase === 'done')
        core.ui.track('file_uploaded', {
          fileCount: state.sent.length,
          source: 'file_manager',
          model: core.device.state.currentDevice?.product ?? null,
        });
    },
  };
}

export async function sendFiles(
  core: FileManagerCore,
  files: readonly PickedAudio[],
  start: number,
  source: StoppingSource,
): Promise<SendOutcome> {
  const resume = core.reader?.pause();
  try {
    const outcome = await sendFilesToSlots(files, start, source, {
      ...checkDeps(core),
      nameOf: (f) => sampleNameOfFile(f.name),
      overLong: (fs) => namesOverDeviceTime(fs),
    });
    if (outcome.kind === 'queued') {
      outcome.ids.forEach((id, i) => core.files.set(id, files[i]));
      if (outcome.hold) void core.queue.whenIdle().then(() => outcome.hold?.release());
    }
    return outcome;
  } finally {
    resume?.();
  }
}

/** What every send to slots checks against, bound to the EP connected as the send begins. */
function checkDeps(core: FileManagerCore): Omit<RemainingDeps<PickedAudio>, 'relist'> {
  const reader = core.reader;
  const serial = core.device.state.currentDevice?.serial ?? null;
  const target = core.device.captureConfirmTarget();
  const context: ConfirmContext = { connection: core.device, target };
  return {
    slots: () => core.current().slots,
    listState: () => core.current().listState,
    soundsFolderKnown: () => (reader?.state.soundsFolderId ?? null) !== null,
    queue: core.queue,
    protection: () => core.protection(),
    estimate: async (f) => (await estimatedDeviceSize(f, undefined)) ?? 0,
    admit: (bytes) => core.device.admitDeviceWrite(bytes),
    guard: async (records) => {
      const outcome = await guardSlotRecords(serial, records, core.device, context, {
        touch: core.ui.touch,
      });
      // Leaving the page before the first write ends the send with nothing written.
      if (core.left && outcome.proceed) {
        core.ui.notify({
          title: LEFT_BEFORE_START.title,
          message: LEFT_BEFORE_START.lines[0],
          color: 'yellow',
          sticky: true,
        });
        return { ...outcome, proceed: false };
      }
      return outcome;
    },
    markQueued: (slot, replaces) => {
      const e = core.current().slots.get(slot);
      reader?.setEntry(slot, {
        nodeId: e?.nodeId ?? -slot,
        name: `${String(slot).padStart(3, '0')}.pcm`,
        size: 0,
        isDirectory: false,
        flags: 0,
        slot,
        sampleName: QUEUED_NAME,
        queued: true,
        queuedReplaces: replaces,
      });
    },
    notify: (n) => core.ui.notify(n),
    deviceName: core.device.state.currentDevice?.product ?? null,
  };
}

/** Sends what a stopped or failed run left, after checking its slots again as they are now. */
export async function sendRemaining(core: FileManagerCore): Promise<SendOutcome> {
  if (core.store.get().checkingRemaining) return { kind: 'refused' };
  core.patch({ checkingRemaining: true });
  const resume = core.reader?.pause();
  try {
    const outcome = await sendRemainingItems(core.files, {
      ...checkDeps(core),
      relist: async () => {
        await core.reader?.read();
      },
    });
    if (outcome.kind === 'queued' && outcome.hold)
      void core.queue.whenIdle().then(() => outcome.hold?.release());
    return outcome;
  } finally {
    resume?.();
    core.patch({ checkingRemaining: false });
  }
}

async function uploadItem(
  core: FileManagerCore,
  item: QueuedSend<PickedAudio>,
  onProgress: (s: number) => void,
) {
  const folder = core.reader?.state.soundsFolderId;
  if (folder === null || folder === undefined) throw new Error(NO_SOUNDS_FOLDER);
  core.reader?.touch(item.slot);
  const file = item.file as PickedAudio & { type?: string };
  const options: SampleWriteOptions = { slot: item.slot, intent: 'new-upload' };
  try {
    await core.device.uploadFile(
      { name: file.name, type: file.type ?? '', arrayBuffer: () => file.arrayBuffer() },
      folder,
      item.slot,
      (done, total) => onProgress(total > 0 ? done / total : 0),
      item.name,
      options,
    );
  } catch (e) {
    // The audio went, but its settings couldn't be read back to check it: sent, not checked.
    if (!(isWriteCheckFailedError(e) && e.problem === READ_BACK_TEXTS.unreadable)) throw e;
  }
  core.readBacks.set(item.id, options.written ?? null);
}

/** What the upload read back (checked), or null when it couldn't check it. */
async function readBack(core: FileManagerCore, item: QueuedSend<PickedAudio>): Promise<unknown> {
  const written = core.readBacks.get(item.id) ?? null;
  core.readBacks.delete(item.id);
  if (!written) return null;
  core.reader?.setEntry(item.slot, {
    nodeId: written.nodeId,
    name: slotFileName(written.slot),
    size: written.size,
    isDirectory: false,
    flags: 0,
    slot: item.slot,
    metadata: written.metadata,
    sampleName: typeof written.metadata.name === 'string' ? written.metadata.name : item.name,
  });
  return written.metadata;
}

function dropPlaceholder(core: FileManagerCore, slot: number): void {
  const e = core.reader?.state.slots.get(slot);
  if (e?.queued) core.reader?.setEntry(slot, undefined);
}
