// The share package: a project archive with its samples and a manifest in one stored ZIP, at
// most 25 MiB. The device serial a stored project may carry is never written into it.
import { safeFileName } from '../../platform/fileNames';
import { createZip } from '../../platform/zip';
import type { ExportFile, ExportOutcome } from './midiExport';

export const SHARE_LIMIT_BYTES = 25 * 1024 * 1024;
const MIB = 1024 * 1024;

export interface ShareSample {
  soundId: number;
  name?: string;
  wav: Uint8Array;
}

export interface ShareInput {
  name: string;
  bpm: number;
  projectTar: Uint8Array;
  samples: readonly ShareSample[];
  sourceDeviceModel?: string;
  sourceSlot?: number;
  createdAt: string;
  exportedAt: string;
}

/** The refusal; the size is shown in the unit the limit is counted in, rounded up. */
export function shareTooLargeMessage(bytes: number): string {
  return `This project is ${Math.ceil(bytes / MIB)} MB with its samples, over the 25 MB sharing limit.`;
}

/** Sample file names: safe, else "sound_<id>"; a name used already (any case) gets "_2", "_3" … */
export function shareSampleNames(samples: readonly ShareSample[]): string[] {
  const used = new Set<string>();
  return samples.map((s) => {
    const base = safeFileName(s.name ?? '') || `sound_${s.soundId}`;
    let name = base;
    for (let n = 2; used.has(name.toLowerCase()); n++) name = `${base}_${n}`;
    used.add(name.toLowerCase());
    return `${name}.wav`;
  });
}

export function sharePackageName(projectName: string): string {
  return `${safeFileName(projectName.trim()) || 'ep-project'}.zip`;
}

export function buildSharePackage(input: ShareInput): ExportOutcome<ExportFile> {
  const size = input.projectTar.length + input.samples.reduce((n, s) => n + s.wav.length, 0);
  if (size > SHARE_LIMIT_BYTES) return { ok: false, error: shareTooLargeMessage(size) };
  const names = shareSampleNames(input.samples);
  const manifest = {
    formatVersion: 1,
    type: 'ep-project',
    name: input.name,
    bpm: input.bpm,
    ...(input.sourceDeviceModel !== undefined
      ? { sourceDeviceModel: input.sourceDeviceModel }
      : {}),
    ...(input.sourceSlot !== undefined ? { sourceSlot: input.sourceSlot } : {}),
    createdAt: input.createdAt,
    exportedAt: input.exportedAt,
    project: 'project.tar',
    sampleCount: input.samples.length,
    samples: input.samples.map((s, i) => ({
      file: `samples/${names[i]}`,
      soundId: s.soundId,
      ...(s.name ? { name: s.name } : {}),
    })),
  };
  const files = [
    { name: 'project.tar', data: input.projectTar },
    ...input.samples.map((s, i) => ({ name: `samples/${names[i]}`, data: s.wav })),
    {
      name: 'manifest.json',
      data: new TextEncoder().encode(`${JSON.stringify(manifest, null, 2)}\n`),
    },
  ];
  return { ok: true, value: { name: sharePackageName(input.name), data: createZip(files, 0) } };
}
