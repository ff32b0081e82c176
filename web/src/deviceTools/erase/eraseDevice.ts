// Clearing projects and samples on a connected sampler. Projects are cleared by writing the empty
// project archive over their folder; samples are deleted one by one. Factory slots held in
// read-only memory are never listed for deletion: the device refuses them, which would stop a wipe
// at its first factory slot.
import { errorMessage } from '../../platform/errors';
import { log } from '../../platform/log';
import type { RawUploadArgs } from '../../sampler/connection';
import type { FileEntry } from '../../sampler/fileProtocol';
import { slotFromFileName } from '../../sampler/metadata';
import { modelFromName } from '../../sampler/models';
import { sameArchive } from '../../sampler/projectTransfers';
import { joinAnd } from '../slotList';
import { isRomSlot, slotLimitsFor } from '../restore/plan';
import type { DeleteItem } from './deleteRun';
import { emptyProjectArchive, PADS_PER_PROJECT } from './emptyProject';
import { modelInText } from '../../sampler/models';

export interface EraseDevice {
  listFiles(node: number): Promise<FileEntry[]>;
  downloadFile(node: number): Promise<{ data: Uint8Array }>;
  deleteFile(node: number): Promise<void>;
  uploadRawFile(...args: RawUploadArgs): Promise<number>;
}

export interface EraseFolders {
  sounds: number;
  projects?: number;
}

export const PROJECT_IDS = ['01', '02', '03', '04', '05', '06', '07', '08', '09'] as const;

export async function findFolders(device: Pick<EraseDevice, 'listFiles'>): Promise<EraseFolders> {
  const root = await device.listFiles(0);
  const find = (name: string) =>
    root.find((e) => e.isDirectory && e.name.toLowerCase() === name)?.nodeId;
  const sounds = find('sounds');
  if (sounds === undefined) throw new Error('Could not find sounds folder on device');
  const projects = find('projects');
  return projects === undefined ? { sounds } : { sounds, projects };
}

export type EraseReport = (message: string) => void;

/** What clearing a project did: wrote the empty project, or found no folder (already clear). */
export type ProjectCleared = 'cleared' | 'absent';

/**
 * Writes the empty project archive over one project folder. A project the device has never
 * saved has no folder: it is already clear, so nothing is written for it.
 */
export async function clearProject(
  device: EraseDevice,
  folders: EraseFolders,
  id: string,
  report: EraseReport = () => {},
): Promise<ProjectCleared> {
  if (!(PROJECT_IDS as readonly string[]).includes(id)) throw new Error(`Project ${id} not found`);
  report('Preparing to clear project...');
  const listing = folders.projects === undefined ? [] : await device.listFiles(folders.projects);
  const folder = listing.find((e) => e.isDirectory && e.name === id);
  if (folders.projects === undefined || !folder) {
    log('info', `[ClearProject] Project ${id} has no folder on the device, so it is already clear`);
    report(`Project ${id} is already clear`);
    return 'absent';
  }
  report('Clearing project pads...');
  const empty = emptyProjectArchive();
  await device.uploadRawFile(empty, id, folders.projects, folder.nodeId, undefined, true);
  // Cleared only once the slot reads back as the empty project that was sent.
  const back = (await device.listFiles(folders.projects)).find(
    (e) => e.isDirectory && e.name === id,
  );
  const data = back ? (await device.downloadFile(back.nodeId)).data : null;
  if (!data || !sameArchive(data, empty)) {
    log('error', `[ClearProject] Project ${id} didn't read back as the empty project sent`);
    throw new Error(`Project ${id} didn't read back empty after it was cleared`);
  }
  report(`Cleared project ${id}`);
  return 'cleared';
}

export class ProjectsNotClearedError extends Error {
  constructor(readonly failed: readonly string[]) {
    const names = failed.map((id) => String(Number(id)).padStart(2, '0'));
    const lead =
      failed.length === 1
        ? `Couldn't clear Project ${names[0]}.`
        : `Couldn't clear Projects ${joinAnd(names)}.`;
    const rest =
      failed.length === PROJECT_IDS.length
        ? 'No projects were cleared.'
        : 'The other projects are cleared.';
    super(`${lead} ${rest} Check the EP is connected, then try again.`);
    this.name = 'ProjectsNotClearedError';
  }
}

/** What clearing every project did: the projects written empty and the pads that cleared. */
export interface ProjectsCleared {
  cleared: string[];
  pads: number;
}

/** Clears all nine projects, going on past a failed one; absent projects count as clear. */
export async function clearEveryProject(
  device: EraseDevice,
  folders: EraseFolders,
  report: EraseReport = () => {},
): Promise<ProjectsCleared> {
  const failed: string[] = [];
  const cleared: string[] = [];
  for (const id of PROJECT_IDS) {
    report(`Clearing project ${id}...`);
    try {
      if ((await clearProject(device, folders, id)) === 'cleared') cleared.push(id);
    } catch (e) {
      log('warn', `[ClearAllProjects] Failed to clear project ${id}: ${errorMessage(e)}`);
      failed.push(id);
    }
  }
  if (failed.length) throw new ProjectsNotClearedError(failed);
  return { cleared, pads: cleared.length * PADS_PER_PROJECT };
}

/** The samples a wipe may delete, by slot: every ".pcm" outside the read-only factory slots. */
export async function deletableSamples(
  device: EraseDevice,
  folders: EraseFolders,
  model: string | null | undefined,
  nameOf: (slot: number) => string = () => '',
): Promise<DeleteItem[]> {
  const limits = slotLimitsFor(modelFromName(model));
  const items: DeleteItem[] = [];
  for (const entry of await device.listFiles(folders.sounds)) {
    if (entry.isDirectory || !entry.name.toLowerCase().endsWith('.pcm')) continue;
    const slot = slotFromFileName(entry.name);
    if (slot === null || isRomSlot(limits, slot)) continue;
    items.push({ slot, nodeId: entry.nodeId, size: entry.size, name: nameOf(slot) });
  }
  return items.sort((a, b) => a.slot - b.slot);
}

/** Keeps the items of an earlier run that are still the same files on the device. */
export function remainingOf(
  items: readonly DeleteItem[],
  remaining: readonly DeleteItem[],
): DeleteItem[] {
  return items.filter((i) =>
    remaining.some(
      (r) =>
        r.slot === i.slot &&
        r.nodeId === i.nodeId &&
        r.size === i.size &&
        (!r.name || !i.name || r.name === i.name),
    ),
  );
}

/** "12 samples on your Riddim, slots 900 to 999". */
export function clearSamplesSubtitle(items: readonly DeleteItem[], model: string | null): string {
  const ep = `your ${modelInText(model)}`;
  if (items.length === 0) return `No samples to delete on ${ep}.`;
  const first = items[0].slot;
  const last = items[items.length - 1].slot;
  const n = items.length;
  return `${n} ${n === 1 ? 'sample' : 'samples'} on ${ep}, ${n === 1 ? `slot ${first}` : `slots ${first} to ${last}`}`;
}

/** Deletes every deletable sample (the first failure stops it), then clears every project. */
export async function factoryReset(
  device: EraseDevice,
  model: string | null | undefined,
  report: EraseReport = () => {},
): Promise<{ samples: number; pads: number }> {
  report('Starting factory reset...');
  const folders = await findFolders(device);
  report('Step 1/2: Clearing all samples...');
  const items = await deletableSamples(device, folders, model);
  for (const item of items) await device.deleteFile(item.nodeId);
  report('Step 2/2: Clearing all projects...');
  const { pads } = await clearEveryProject(device, folders);
  report(`Factory reset complete: ${items.length} samples and ${pads} pads deleted`);
  return { samples: items.length, pads };
}
