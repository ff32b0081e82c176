// What a push into a slot will do, read before it starts: the sounds it would write over, the
// writes in order with what each replaces, and the archive's size against each slot's. The send
// dialog checks the peak of these against the device's free space.
import { peakSpace, type PlannedWrite } from '../../sampler/admission';
import { capabilitiesOf, isModelId } from '../../sampler/models';
import type { SoundFormat } from '../../sampler/metadata';
import {
  planSoundWrites,
  readSoundsIndex,
  type ProjectDevice,
  type PushConflict,
} from '../../sampler/projectTransfers';
import type { LibraryProject } from '../store/types';

export interface PushPreview {
  conflicts: PushConflict[];
  sampleWrites: PlannedWrite[];
  projectBytes: number;
  /** The current byte size of each "0N" slot folder on the device. */
  projectBytesBySlot: Record<string, number>;
  soundFormat?: SoundFormat;
}

export async function pushPreview(
  project: Pick<LibraryProject, 'tarData' | 'samples'>,
  device: ProjectDevice,
  model: string | null,
  soundFormat?: SoundFormat,
): Promise<PushPreview> {
  const caps = isModelId(model) ? capabilitiesOf(model) : null;
  const romLimit = caps?.romLockedFactory ? (caps.factorySoundIdMax ?? 0) : 0;
  const sounds = project.samples.length > 0 ? await readSoundsIndex(device) : null;
  const plan = sounds
    ? await planSoundWrites(project.samples, sounds, device, { romLimit, model, soundFormat })
    : { conflicts: [], writes: [] };
  const root = await device.listFiles(0);
  const folder = root.find((e) => e.isDirectory && e.name.toLowerCase() === 'projects');
  const projectBytesBySlot: Record<string, number> = {};
  if (folder)
    for (const e of await device.listFiles(folder.nodeId))
      if (e.isDirectory && /^0[1-9]$/.test(e.name)) projectBytesBySlot[e.name] = e.size;
  return {
    conflicts: plan.conflicts,
    sampleWrites: plan.writes,
    projectBytes: project.tarData.length,
    projectBytesBySlot,
    ...(soundFormat ? { soundFormat } : {}),
  };
}

/** The most the device must hold at once for a push of this preview into `slot`. */
export function peakBytes(preview: PushPreview, slot: string): number {
  return peakSpace(
    [
      ...preview.sampleWrites,
      { bytes: preview.projectBytes, replacedBytes: preview.projectBytesBySlot[slot] ?? 0 },
    ],
    true,
  );
}

/** The space line of the send dialog, and whether it stops the send. */
export function spaceCheck(
  needed: number,
  free: number | null,
  device: string,
): { text: string; blocks: boolean } | null {
  if (free === null)
    return {
      text: `I couldn't read the free space on ${device}, so this push hasn't been checked against it.`,
      blocks: false,
    };
  return needed > free ? { text: `Not enough space on ${device}.`, blocks: true } : null;
}
