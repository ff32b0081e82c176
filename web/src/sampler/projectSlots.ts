// Project slots and the device's folders: slot names, what the transfer flows need of the device,
// and the sounds folder indexed by slot.
import { errorMessage } from '../platform/errors';
import type { RawUploadArgs } from './connection';
import type { FileEntry } from './fileProtocol';
import { sessionLog } from './log';
import type { SoundMetadata } from './metadata';

export const LOG = '[ProjectDevice]';

/** "P03", "03", "3" and 3 all name folder "03". */
export function normalizeProjectSlot(input: string | number): string {
  const m = /^p?0?([1-9])$/i.exec(String(input).trim());
  if (!m) throw new Error(`Invalid slot: ${input}. Must be P01-P09, 01-09, or 1-9`);
  return `0${m[1]}`;
}

export const projectDisplayName = (slot: string): string => `Project ${Number(slot)}`;

export const PROJECT_SLOT_CHOICES = [1, 2, 3, 4, 5, 6, 7, 8, 9].map((n) => ({
  value: `0${n}`,
  label: `Project ${n}`,
}));

/** What the flows need of the device: the context's operations or an exclusive session's. */
export interface ProjectDevice {
  listFiles(node: number): Promise<FileEntry[]>;
  downloadFile(node: number): Promise<{ data: Uint8Array }>;
  getFileMetadata(node: number): Promise<SoundMetadata | null | undefined>;
  uploadRawFile(...args: RawUploadArgs): Promise<number>;
}

export async function findFolder(
  device: ProjectDevice,
  name: 'projects' | 'sounds',
): Promise<FileEntry> {
  const root = await device.listFiles(0);
  const folder = root.find((e) => e.isDirectory && e.name.toLowerCase() === name);
  if (!folder) {
    const text = `${name === 'projects' ? 'Projects' : 'Sounds'} directory not found on device`;
    sessionLog('error', `${LOG} ${text}`);
    throw new Error(text);
  }
  return folder;
}

export interface IndexedSound {
  nodeId: number;
  name: string;
  file: { fileName: string; size: number };
}

export interface SoundsIndex {
  sounds: Map<number, IndexedSound>;
  ambiguous: Set<number>;
  folder: number;
}

const SOUND_FILE = /^(\d{1,3})(?:\s+(.*?))?(\.[^.]*)?$/;

export function indexSounds(entries: readonly FileEntry[], folder: number): SoundsIndex {
  const sounds = new Map<number, IndexedSound>();
  const ambiguous = new Set<number>();
  for (const e of entries) {
    if (e.isDirectory) continue;
    const m = SOUND_FILE.exec(e.name);
    if (!m) continue;
    const slot = Number(m[1]);
    if (sounds.has(slot) || ambiguous.has(slot)) {
      if (!ambiguous.has(slot))
        sessionLog('warn', `${LOG} Sound slot ${slot} is listed under more than one name`);
      sounds.delete(slot);
      ambiguous.add(slot);
      continue;
    }
    sounds.set(slot, {
      nodeId: e.nodeId,
      name: m[2] ?? '',
      file: { fileName: e.name, size: e.size },
    });
  }
  return { sounds, ambiguous, folder };
}

/** The sounds folder indexed by slot; a failed listing is tried once more, then gives nothing. */
export async function readSoundsIndex(device: ProjectDevice): Promise<SoundsIndex | null> {
  for (let attempt = 0; attempt < 2; attempt++) {
    try {
      const folder = await findFolder(device, 'sounds');
      return indexSounds(await device.listFiles(folder.nodeId), folder.nodeId);
    } catch (e) {
      if (attempt === 0) sessionLog('warn', `${LOG} Reading the sounds on the device again`);
      else sessionLog('warn', `${LOG} Could not read the sounds on the device: ${errorMessage(e)}`);
    }
  }
  return null;
}
