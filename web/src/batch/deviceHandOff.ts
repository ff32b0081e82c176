// Samples the File Manager hands to the Batch Processor, each with the slot it came from so the
// results can be written back over it. The page takes them once, as it opens.
import { valueStore } from '../platform/valueStore';
import type { DeviceOrigin } from './queue';

export interface DeviceBatchFile {
  /** "<name>.wav". */
  name: string;
  /** A 16-bit WAV of the slot's audio. */
  wav: Uint8Array;
  origin: DeviceOrigin;
}

export const deviceHandOff = valueStore<DeviceBatchFile[] | null>(null);

export const handToBatch = (files: DeviceBatchFile[]): void => deviceHandOff.set(files);

/** The waiting samples, once: a second call answers null. */
export function takeDeviceHandOff(): DeviceBatchFile[] | null {
  const files = deviceHandOff.get();
  deviceHandOff.set(null);
  return files;
}
