// Which sounds a saved project uses but does not carry among its samples.
import { decodeProject, type SamplerProject } from '../codec';
import { GROUP_IDS } from '../codec/types';
import type { MissingSounds, ProjectSample } from './types';

/** The distinct sound ids of pads that have a sound and are not synth pads, in pad order. */
export function usedSoundIds(project: SamplerProject): number[] {
  const ids = new Set<number>();
  for (const g of GROUP_IDS)
    for (const pad of project.groups[g])
      if (pad.soundId > 0 && pad.padType !== 'synth') ids.add(pad.soundId);
  return [...ids];
}

/** The missing-sounds record of an archive and its samples, or nothing when none is missing. */
export function missingSoundsOf(
  tar: Uint8Array,
  samples: readonly Pick<ProjectSample, 'soundId'>[],
  asOf: number,
): MissingSounds | undefined {
  const used = usedSoundIds(decodeProject(tar, ''));
  const carried = new Set(samples.map((s) => s.soundId));
  const missing = used.filter((id) => !carried.has(id));
  if (missing.length === 0) return undefined;
  return { sounds: missing.map((soundId) => ({ soundId })), soundCount: used.length, asOf };
}

/**
 * A new record's input flagged with the sounds its archive uses and its samples lack; a copy
 * of an incomplete project stays flagged (the store dates the list to the record it adds).
 */
export function flaggedForMissing<
  T extends { tarData: Uint8Array; samples: readonly ProjectSample[] },
>(input: T): T & { missingSounds?: MissingSounds } {
  const missing = missingSoundsOf(input.tarData, input.samples, 0);
  return missing ? { ...input, missingSounds: missing } : input;
}
