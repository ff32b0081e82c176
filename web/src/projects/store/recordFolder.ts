// The crash-safe folder of a stored record. A save writes a new folder under a `.pending` mark
// that lists what it will hold, and clears the mark only once the record's row names the
// folder; a folder is never reused. So a stop leaves either a committed folder with its row,
// a marked folder without one (the rescan removes it) or a `.discarded` one, never a row whose
// folder is missing or half written.
import type { FolderStore } from '../../platform/files';
import { errorMessage } from '../../platform/errors';
import { log } from '../../platform/log';

export interface FolderMember {
  name: string;
  bytes: Uint8Array;
}

export const PENDING = '.pending';
export const DISCARDED = '.discarded';

const utf8 = (text: string) => new TextEncoder().encode(text);

/**
 * Writes `dir` with its members under its pending mark, then checks each is there. Any failure
 * rolls the folder back and is thrown. `prefix` names the store in log lines.
 */
export async function writeRecordFolder(
  folders: FolderStore,
  dir: string,
  members: readonly FolderMember[],
  prefix: string,
  missing: (name: string) => string,
): Promise<void> {
  try {
    await folders.mkdir();
    const plan = { files: members.map((m) => ({ name: m.name, bytes: m.bytes.length })) };
    await folders.writeFile(`${dir}${PENDING}`, utf8(JSON.stringify(plan)));
    await folders.mkdir(dir);
    for (const m of members) await folders.writeFile(`${dir}/${m.name}`, m.bytes);
    for (const m of members)
      if (!(await folders.exists(`${dir}/${m.name}`))) throw new Error(missing(m.name));
  } catch (e) {
    await rollBackFolder(folders, dir, prefix);
    throw e;
  }
}

/**
 * Takes a folder whose row was never committed away: the mark first (empty: "being rolled
 * back"), so a stop halfway still leaves it marked for the rescan, then the folder, then the mark.
 */
export async function rollBackFolder(folders: FolderStore, dir: string, prefix: string) {
  try {
    await folders.writeFile(`${dir}${PENDING}`, new Uint8Array(0));
    if (await folders.exists(dir)) await folders.remove(dir, { recursive: true });
    await folders.remove(`${dir}${PENDING}`);
  } catch (e) {
    log('error', `${prefix} Failed to roll back spilled folder ${dir}: ${errorMessage(e)}`);
  }
}

/** The row names the folder now: its mark can go. */
export async function clearPendingMark(folders: FolderStore, dir: string, prefix: string) {
  try {
    await folders.remove(`${dir}${PENDING}`);
  } catch (e) {
    log('warn', `${prefix} Could not clear the pending mark on ${dir}: ${errorMessage(e)}`);
  }
}

/** Removes a folder no row names any more. */
export async function removeFolder(folders: FolderStore, dir: string, prefix: string) {
  try {
    if (await folders.exists(dir)) await folders.remove(dir, { recursive: true });
  } catch (e) {
    log('warn', `${prefix} Failed to remove spilled folder ${dir}: ${errorMessage(e)}`);
  }
}

/** The names in the store's folder, sorted; none when the folder is not there yet. */
export async function listFolder(folders: FolderStore): Promise<{ name: string; dir: boolean }[]> {
  if (!(await folders.exists())) return [];
  const entries = await folders.list();
  return entries
    .map((e) => ({ name: e.name, dir: e.isDirectory }))
    .sort((a, b) => (a.name < b.name ? -1 : a.name > b.name ? 1 : 0));
}
