// What a restore needs of the device: the reads its analysis makes, and the writes of its run.
import type { SampleWriteOptions } from '../../sampler/fileSystem';
import type { SoundMetadata } from '../../sampler/metadata';
import type { RestoreReader } from './analyse';

export interface RestoreDevice extends RestoreReader {
  downloadFile(node: number): Promise<{ data: Uint8Array }>;
  uploadRawFile(
    data: Uint8Array,
    name: string,
    parentNode: number,
    targetFileId?: number,
    onProgress?: (done: number, total: number) => void,
    isProject?: boolean,
    metadata?: SoundMetadata,
    options?: SampleWriteOptions,
  ): Promise<number>;
  setFileMetadata(
    node: number,
    metadata: SoundMetadata,
    options?: SampleWriteOptions,
  ): Promise<unknown>;
}
