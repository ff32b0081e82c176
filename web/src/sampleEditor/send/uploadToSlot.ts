// Writes a built sampler WAV into one slot of the connected EP, inside a device job the caller
// holds. The EP is checked against the one the user confirmed right before the write, so an EP
// swapped meanwhile is never written.
import { findWavData, parseWavFile, readTngeSettings } from '../../audio';
import type { ConfirmTarget } from '../../sampler/deviceConnectionController';
import { DeviceChangedError } from '../../sampler/errors';
import type { RawUploadArgs } from '../../sampler/connection';
import type { FileEntry } from '../../sampler/fileProtocol';
import { isRomLockedSlot } from '../../sampler/models';
import { deviceSampleName } from '../../sampler/soundTransfers';
import { applyWritePolicy } from '../../sampler/writePolicy';

/** What sending needs of the device connection (the connection controller fits). */
export interface SlotDevice {
  readonly state: {
    isConnected: boolean;
    currentDevice: { product?: string | null; serial?: string | null } | null;
  };
  listFiles(node?: number): Promise<FileEntry[]>;
  uploadRawFile(...args: RawUploadArgs): Promise<number>;
  captureConfirmTarget(): ConfirmTarget;
  confirmTargetCurrent(target: ConfirmTarget | null | undefined): boolean;
  beginDeviceJobFor(target: ConfirmTarget | null | undefined): () => void;
}

export const DEVICE_CHANGED_NOTHING_SENT = 'A different EP is connected now, so nothing was sent.';

function deviceChanged(): DeviceChangedError {
  const e = new DeviceChangedError('upload');
  e.message = DEVICE_CHANGED_NOTHING_SENT;
  return e;
}

/** The sounds folder's node, from the root listing. */
export async function soundsFolderNode(device: SlotDevice): Promise<number> {
  const root = await device.listFiles(0);
  const folder = root.find((e) => e.isDirectory && e.name.toLowerCase() === 'sounds');
  if (!folder) throw new Error('Could not find sounds folder on device');
  return folder.nodeId;
}

/** The files of the sounds folder. */
export async function soundFiles(device: SlotDevice): Promise<FileEntry[]> {
  return (await device.listFiles(await soundsFolderNode(device))).filter((f) => !f.isDirectory);
}

export interface SlotUpload {
  wav: Uint8Array;
  sampleName: string;
  slot: number;
  target: ConfirmTarget;
  onPercent?(percent: number): void;
}

/**
 * Uploads to the slot through the device's verified write (the slot is read back before this
 * resolves); the new node id. Throws `DeviceChangedError` when the EP changed.
 */
export async function uploadToSlot(device: SlotDevice, upload: SlotUpload): Promise<number> {
  const { slot, target } = upload;
  const product = device.state.currentDevice?.product ?? null;
  if (!device.state.isConnected || !device.state.currentDevice)
    throw new Error('No device connected');
  if (isRomLockedSlot(product, slot))
    throw new Error(`Slot ${slot} holds factory sounds on this EP and can't be replaced.`);
  const folder = await soundsFolderNode(device);
  const pcm = findWavData(upload.wav)?.audioData;
  const header = parseWavFile(upload.wav);
  if (!pcm || !header) throw new Error('Could not extract PCM data from WAV file');
  const { channels, sampleRate: rate } = header;
  const name = deviceSampleName(upload.sampleName, slot);
  // The data goes as it is, so it is declared as what it is: a 24-bit build stays 24-bit.
  const format = header.bitsPerSample === 24 ? 's24' : 's16';
  const fitted = applyWritePolicy(
    product,
    slot,
    { ...(readTngeSettings(upload.wav) ?? {}), name, channels, samplerate: rate, format },
    'new-upload',
  );
  if (fitted.blockedReason !== undefined) throw new Error(fitted.blockedReason);
  if (!device.confirmTargetCurrent(target)) throw deviceChanged();
  const nodeId = await device.uploadRawFile(
    pcm,
    name,
    folder,
    slot,
    (done, total) => upload.onPercent?.(total > 0 ? Math.round((done / total) * 100) : 0),
    false,
    fitted.metadata,
    { slot, intent: 'new-upload' },
  );
  return nodeId;
}
