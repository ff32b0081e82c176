// Samples another tool hands to the File Manager to place on the device: one sample waiting for
// a slot, or a batch (the Batch Processor's write-back among them). One waits at a time.
import { valueStore } from '../platform/valueStore';
import type { SoundMetadata } from '../sampler/metadata';

export interface PendingSample {
  wavData: Uint8Array;
  sampleName: string;
  channels: number;
  sampleRate: number;
  format: string;
  bitDepth?: number;
  originSlot?: number;
  originNodeId?: number;
  originDeviceSerial?: string;
  originDeviceModel?: string;
  originZonesNotReported?: boolean;
  /** Details for usage events ("send_to_device"). */
  analytics?: Record<string, unknown>;
  /** Write-back only. */
  slotSettings?: SoundMetadata;
  slotLooped?: boolean;
  slotSettingEdits?: SoundMetadata;
  doubleSpeed?: boolean;
}

export interface PendingBatch {
  samples: PendingSample[];
  /** Names the batch on the device ("Batch Processed" when none was given). */
  presetName?: string;
  writeBack?: { placement: 'overwrite' | 'free_slots' };
}

export type Pending =
  { kind: 'sample'; sample: PendingSample } | { kind: 'batch'; batch: PendingBatch } | null;

export const pendingStore = valueStore<Pending>(null);

export const setPendingSample = (sample: PendingSample): void =>
  pendingStore.set({ kind: 'sample', sample });
export const setPendingBatch = (batch: PendingBatch): void =>
  pendingStore.set({ kind: 'batch', batch });
export const clearPending = (): void => pendingStore.set(null);

/** The line the page shows while a hand-off waits and no EP is connected. */
export function pendingWaitingText(p: Pending): string | undefined {
  if (!p) return undefined;
  if (p.kind === 'sample')
    return `"${p.sample.sampleName}" is waiting. Connect your EP to choose a slot.`;
  const [first, ...rest] = p.batch.samples;
  if (!first) return undefined;
  if (p.batch.samples.length === 1)
    return `"${first.sampleName}" is waiting. Connect your EP to choose a slot.`;
  return `"${first.sampleName}" and ${rest.length} more samples are waiting. Connect your EP to choose a slot.`;
}
