// What a restore plan writes, in bytes, in the order it writes it: samples estimated at the rate the
// device keeps them, then the projects, each replacing what its folder holds now. The peak of
// those writes is what the restore books and what the review checks against the free space.
import { peakSpace, type PlannedWrite } from '../../sampler/admission';
import type { SoundFormat } from '../../sampler/metadata';
import type { BackupSample, DeviceSound, RestorePlan } from './plan';

/** A sample's size once the device has converted it to its own rate. */
export function estimatedSampleBytes(
  sample: Pick<BackupSample, 'size' | 'encoding'>,
  format: SoundFormat | undefined,
): number {
  const channels = sample.encoding.channels ?? 1;
  const from = sample.encoding.samplerate;
  const to = format?.nativeRate;
  if ((channels !== 1 && channels !== 2) || !from || !to || from === to) return sample.size;
  const frames = Math.floor(sample.size / 2 / channels);
  return Math.max(1, Math.round((frames * to) / from)) * channels * 2;
}

export interface RestoreWrites {
  sampleWrites: PlannedWrite[];
  projectWrites: { projectId: string; bytes: number }[];
  peak: number;
}

export function restoreWrites(input: {
  plan: RestorePlan;
  backup: readonly BackupSample[];
  device: readonly DeviceSound[];
  /** Backup projects in archive order with the folder each goes to; none without a folder. */
  projects: readonly { projectId: string; bytes: number }[];
  projectBytesBySlot: ReadonlyMap<string, number>;
  format: SoundFormat | undefined;
}): RestoreWrites {
  const bySlot = new Map(input.backup.map((b) => [b.slot, b]));
  const deviceBySlot = new Map(input.device.map((d) => [d.slot, d]));
  const sampleWrites: PlannedWrite[] = [];
  for (const p of input.plan.placements) {
    if (p.kind !== 'upload' && p.kind !== 'relocate' && p.kind !== 'overwrite') continue;
    const sample = bySlot.get(p.backupSlot);
    if (!sample) continue;
    const replaces = p.kind === 'overwrite' || p.resend;
    sampleWrites.push({
      bytes: estimatedSampleBytes(sample, input.format),
      replacedBytes: replaces ? (deviceBySlot.get(p.targetSlot!)?.size ?? 0) : 0,
    });
  }
  const projectWrites = input.projects.map((p) => ({ projectId: p.projectId, bytes: p.bytes }));
  const all = [
    ...sampleWrites,
    ...projectWrites.map((p) => ({
      bytes: p.bytes,
      replacedBytes: input.projectBytesBySlot.get(p.projectId) ?? 0,
    })),
  ];
  return { sampleWrites, projectWrites, peak: peakSpace(all, true) };
}
