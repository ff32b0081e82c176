// Writes an edited sample back into the slot it came from. The slot is written only when it
// still holds what was opened: a replaced sample is never overwritten, the old sample is kept
// in the Recycle Bin first, and it is checked again after that copy so nothing that changed
// during the copy is lost.
import type { ConfirmTarget } from '../../sampler/deviceConnectionController';
import { isDeviceChangedError } from '../../sampler/errors';
import type { FileEntry } from '../../sampler/fileProtocol';
import type { SoundMetadata } from '../../sampler/metadata';
import { isRomLockedSlot } from '../../sampler/models';
import {
  failedWriteText,
  type GuardedItem,
  type GuardOutcome,
} from '../../deviceTools/overwriteGuard';
import { applyWritePolicy } from '../../sampler/writePolicy';
import type { BuiltSample } from './buildSample';
import { soundFiles, uploadToSlot, type SlotDevice } from './uploadToSlot';

export interface ReplaceDevice extends SlotDevice {
  getFileMetadata(node: number): Promise<SoundMetadata | null>;
}

export interface ReplaceRequest {
  slot: number;
  /** The node that was opened; unset to replace whatever the slot holds (another EP). */
  expectedNode?: number;
  sample: BuiltSample;
  expectedSerial: string | null;
  target: ConfirmTarget;
  onPercent?(percent: number): void;
}

export type ReplaceResult =
  | { uploaded: true; keptOld: boolean; nodeId: number }
  | { uploaded: false; keptOld: false; problem?: 'changed' | 'deviceChanged' | 'romLocked' };

/** Keeps the listed samples in the Recycle Bin, asking when one cannot be kept. */
export type KeepOld = (items: GuardedItem[]) => Promise<GuardOutcome>;

const SLOT_PREFIX = /^(\d{1,3})(?!\d)/;

export function fileInSlot(files: readonly FileEntry[], slot: number): FileEntry | undefined {
  return files.find((f) => {
    const m = SLOT_PREFIX.exec(f.name);
    return m !== null && Number(m[1]) === slot;
  });
}

const crcOf = (m: SoundMetadata | null) => (typeof m?.crc === 'number' ? m.crc : undefined);

export async function replaceSlot(
  device: ReplaceDevice,
  request: ReplaceRequest,
  keepOld: KeepOld,
): Promise<ReplaceResult> {
  const { slot, target } = request;
  const changedDevice = { uploaded: false, keptOld: false, problem: 'deviceChanged' } as const;
  const changedSlot = { uploaded: false, keptOld: false, problem: 'changed' } as const;
  let endJob: () => void;
  try {
    endJob = device.beginDeviceJobFor(target);
  } catch {
    return changedDevice;
  }
  try {
    const current = device.state.currentDevice;
    if (
      (current?.serial ?? null) !== request.expectedSerial ||
      !device.confirmTargetCurrent(target)
    )
      return changedDevice;
    const product = current?.product ?? null;
    if (isRomLockedSlot(product, slot))
      return { uploaded: false, keptOld: false, problem: 'romLocked' };
    const fitted = applyWritePolicy(
      product,
      slot,
      {
        name: request.sample.sampleName,
        channels: request.sample.metadata.channels,
        samplerate: request.sample.metadata.sampleRate,
        format: request.sample.metadata.format,
      },
      'new-upload',
    );
    if (fitted.blockedReason !== undefined) throw new Error(fitted.blockedReason);

    const before = fileInSlot(await soundFiles(device), slot);
    if (before && request.expectedNode !== undefined && before.nodeId !== request.expectedNode)
      return changedSlot;
    let keptOld = false;
    let checksum: number | undefined;
    if (before) {
      checksum = crcOf(await device.getFileMetadata(before.nodeId));
      const kept = await keepOld([{ slot, nodeId: before.nodeId, expectedSize: before.size }]);
      if (!kept.proceed) return { uploaded: false, keptOld: false };
      keptOld = kept.stored.includes(slot);
    }
    // The copy took a while: the EP and the slot must still be the ones checked.
    if (!device.confirmTargetCurrent(target)) return changedDevice;
    const after = fileInSlot(await soundFiles(device), slot);
    if (before?.nodeId !== after?.nodeId) return changedSlot;
    if (after && crcOf(await device.getFileMetadata(after.nodeId)) !== checksum) return changedSlot;

    let nodeId: number;
    try {
      nodeId = await uploadToSlot(device, {
        wav: request.sample.wavData,
        sampleName: request.sample.sampleName,
        slot,
        target,
        onPercent: request.onPercent,
      });
    } catch (e) {
      if (isDeviceChangedError(e)) throw e;
      throw new Error(failedWriteText(e, slot, keptOld), { cause: e });
    }
    return { uploaded: true, keptOld, nodeId };
  } catch (e) {
    if (isDeviceChangedError(e)) return changedDevice;
    throw e;
  } finally {
    endJob();
  }
}
