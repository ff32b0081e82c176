// The copy of a slot's project kept in the library before a push writes over it.
import type { LibraryProject, MissingSound } from '../projects/store/types';
import { sessionLog } from './log';
import {
  hasContent,
  newProjectOf,
  type ProjectLibraryTarget,
  pullProject,
  type PullSampleCache,
} from './projectPull';
import {
  findFolder,
  LOG,
  normalizeProjectSlot,
  type ProjectDevice,
  projectDisplayName,
} from './projectSlots';
import { missingSoundsNotice, named } from './projectTransferWords';

const MONTHS = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];
const two = (n: number) => String(n).padStart(2, '0');

export class BackupIncompleteError extends Error {
  constructor(
    readonly project: LibraryProject,
    missing: number,
  ) {
    super(missingSoundsNotice(missing));
    named(this, 'BackupIncompleteError');
  }
}

/**
 * Keeps the project a push is about to write over in the library. Nothing for an empty slot or
 * one without content; a copy that could not take every sound is saved, then reported.
 */
export async function backupSlotBeforePush(
  slotInput: string | number,
  device: ProjectDevice,
  serial: string | null,
  library: ProjectLibraryTarget,
  options: { model?: string | null; time?: Date; verb?: string; cache?: PullSampleCache } = {},
): Promise<{ slot: string; project: LibraryProject; missing: MissingSound[] } | null> {
  const slot = normalizeProjectSlot(slotInput);
  const projects = await findFolder(device, 'projects');
  const folder = (await device.listFiles(projects.nodeId)).find(
    (e) => e.isDirectory && e.name === slot,
  );
  if (!folder) {
    sessionLog('info', `${LOG} Backup before push: slot=P${slot} is empty`);
    return null;
  }
  const pulled = await pullProject(slot, device, serial, { cache: options.cache });
  if (!hasContent(pulled.parsed)) {
    sessionLog('info', `${LOG} Backup before push: slot=P${slot} has no content`);
    return null;
  }
  const t = options.time ?? new Date();
  const name = `${projectDisplayName(slot)} before ${options.verb ?? 'push'}, ${t.getDate()} ${MONTHS[t.getMonth()]} ${two(t.getHours())}:${two(t.getMinutes())}`;
  const model = options.model ?? null;
  const project = await library.add(newProjectOf(pulled, { name, tags: [], slot, serial, model }));
  sessionLog(
    'info',
    `${LOG} Backup before push saved: slot=P${slot}, samples=${pulled.samples.length}, missing=${pulled.missing.length}`,
  );
  if (pulled.missing.length > 0) throw new BackupIncompleteError(project, pulled.missing.length);
  return { slot, project, missing: pulled.missing };
}
