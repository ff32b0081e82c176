// Copying the sounds a pulled project is still missing, while they are still the same sounds on
// the same EP.
import { errorMessage } from '../platform/errors';
import type { LibraryProject, MissingSound, ProjectSample } from '../projects/store/types';
import { DeviceSoundReadError, downloadChecked } from './binCapture';
import { sessionLog } from './log';
import type { SoundMetadata } from './metadata';
import { sampleOf } from './projectPull';
import {
  findFolder,
  type IndexedSound,
  LOG,
  normalizeProjectSlot,
  type ProjectDevice,
  readSoundsIndex,
} from './projectSlots';
import {
  ProjectChangedOnDeviceError,
  ProjectChangedSinceRetryError,
  UnknownSourceForRetryError,
  WrongDeviceForRetryError,
} from './projectTransferWords';
import { sameArchive } from './sameArchive';

/** The project library as a retry uses it. */
export interface RetryLibrary {
  get(id: string): Promise<LibraryProject | undefined>;
  update(
    id: string,
    changes: Partial<Pick<LibraryProject, 'samples' | 'missingSounds'>>,
    options: { ifModifiedAt: number },
  ): Promise<unknown>;
}

/** A recorded file still matches the listing: by crc when one was recorded, else name and size. */
function stillListed(recorded: MissingSound, listed: IndexedSound | undefined): boolean {
  if (!listed || !recorded.file) return false;
  if (recorded.file.crc !== undefined) return true;
  return recorded.file.fileName === listed.file.fileName && recorded.file.size === listed.file.size;
}

/** Reads one sound again, only if it is still the one that was missing (same crc). */
async function fetchChecked(
  device: ProjectDevice,
  id: number,
  listed: IndexedSound,
  recorded: MissingSound | undefined,
): Promise<ProjectSample | null> {
  let metadata: SoundMetadata | null | undefined;
  try {
    metadata = await device.getFileMetadata(listed.nodeId);
  } catch {
    return null;
  }
  const crc = metadata?.crc;
  const want = recorded?.file?.crc;
  if (typeof crc !== 'number' || (want !== undefined && crc !== want)) {
    sessionLog('warn', `${LOG} Retry: sound ${id} doesn't match, left missing`);
    return null;
  }
  let data: Uint8Array;
  try {
    data = (await downloadChecked(device, listed, metadata)).data;
  } catch (e) {
    if (e instanceof DeviceSoundReadError && e.reason === 'corrupt')
      sessionLog('warn', `${LOG} Retry: sound ${id} read back wrong, left missing`);
    else sessionLog('warn', `${LOG} Retry: sound ${id} didn't download: ${errorMessage(e)}`);
    return null;
  }
  return sampleOf(id, data, metadata ?? null, listed.name);
}

/** Copies the sounds a pulled project is still missing, when they are still on the same EP. */
export async function retryMissingSounds(
  projectId: string,
  device: ProjectDevice,
  serial: string | null,
  library: RetryLibrary,
): Promise<{ missing: MissingSound[]; soundCount: number }> {
  const project = await library.get(projectId);
  if (!project) throw new Error('The project is no longer in the Library.');
  const record = project.missingSounds;
  if (!record || record.sounds.length === 0) return { missing: [], soundCount: 0 };
  if (!project.sourceDevice) throw new UnknownSourceForRetryError();
  if (project.sourceDevice !== serial) throw new WrongDeviceForRetryError();
  if (record.asOf !== project.modifiedAt) throw new ProjectChangedSinceRetryError();
  const carried = new Set(project.samples.map((s) => s.soundId));
  const added: ProjectSample[] = [];
  let still: MissingSound[];
  const index = await readSoundsIndex(device);
  if (record.sounds.some((m) => !m.file)) {
    if (!project.sourceSlot) throw new Error("The project's slot on the EP isn't known.");
    const slot = normalizeProjectSlot(project.sourceSlot);
    const projects = await findFolder(device, 'projects');
    const folder = (await device.listFiles(projects.nodeId)).find(
      (e) => e.isDirectory && e.name === slot,
    );
    const tar = folder ? (await device.downloadFile(folder.nodeId)).data : null;
    if (!tar || !sameArchive(tar, project.tarData)) throw new ProjectChangedOnDeviceError();
    still = [];
    for (const m of record.sounds) {
      const listed = index?.sounds.get(m.soundId);
      const got =
        !carried.has(m.soundId) && listed ? await fetchChecked(device, m.soundId, listed, m) : null;
      if (got) added.push(got);
      else if (!carried.has(m.soundId))
        still.push(m.file ? m : listed ? { soundId: m.soundId, file: { ...listed.file } } : m);
    }
    sessionLog(
      'info',
      `${LOG} Retry read P${slot} again: added=${added.length}, still missing=${still.length}`,
    );
  } else {
    if (!index) throw new Error("The EP's sounds couldn't be read.");
    still = [];
    for (const m of record.sounds) {
      if (carried.has(m.soundId)) continue;
      const listed = index.sounds.get(m.soundId);
      const got = stillListed(m, listed) ? await fetchChecked(device, m.soundId, listed!, m) : null;
      if (got) added.push(got);
      else still.push(m);
    }
    sessionLog(
      'info',
      `${LOG} Retry for missing sounds: added=${added.length}, still missing=${still.length}`,
    );
  }
  const changed = added.length > 0 || still.length !== record.sounds.length;
  if (changed) {
    try {
      await library.update(
        projectId,
        {
          ...(added.length > 0 ? { samples: [...project.samples, ...added] } : {}),
          missingSounds:
            still.length > 0
              ? { sounds: still, soundCount: record.soundCount, asOf: 0 }
              : undefined,
        },
        { ifModifiedAt: project.modifiedAt },
      );
    } catch (e) {
      if ((e as { name?: string })?.name === 'ProjectModifiedError')
        throw new ProjectChangedSinceRetryError();
      throw e;
    }
  }
  return { missing: still, soundCount: record.soundCount };
}
