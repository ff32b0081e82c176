// Which project slots on the sampler hold a project. A sampler keeps a folder for every slot, so
// a folder only counts when its project holds something; one that cannot be read counts too, so a
// write never lands on it unasked.
import type { FileEntry } from '../../sampler/fileProtocol';
import { hasContent, type ProjectDevice } from '../../sampler/projectTransfers';
import { decodeProject } from '../codec';

/** The two-digit slot folders in the device's `projects` folder; none when it has no such folder. */
export async function projectSlotFolders(device: ProjectDevice): Promise<FileEntry[]> {
  const root = await device.listFiles(0);
  const folder = root.find((e) => e.isDirectory && e.name.toLowerCase() === 'projects');
  if (!folder) return [];
  return (await device.listFiles(folder.nodeId)).filter(
    (e) => e.isDirectory && /^\d\d$/.test(e.name),
  );
}

/** Whether the slot folder holds a project; an unreadable one does. */
export async function folderHoldsProject(device: ProjectDevice, folder: FileEntry) {
  try {
    return hasContent(decodeProject((await device.downloadFile(folder.nodeId)).data, ''));
  } catch {
    return true;
  }
}

export type SlotState = 'empty' | 'project';

/** What slot "01"…"09" holds now; a failed listing throws. */
export async function projectSlotState(device: ProjectDevice, slot: string): Promise<SlotState> {
  const folder = (await projectSlotFolders(device)).find((f) => f.name === slot);
  return folder && (await folderHoldsProject(device, folder)) ? 'project' : 'empty';
}
