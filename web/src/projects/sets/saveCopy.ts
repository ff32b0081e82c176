// Save a Copy of a set: one ZIP holding a ".ppak" per member still in the library, in set order.
import {
  createLibraryProjectArchive,
  createProjectsArchive,
} from '../../deviceTools/backups/archive';
import { log } from '../../platform/log';
import type { LibraryProject } from '../store/types';
import type { ProjectSet } from './records';

export const NO_BACKABLE =
  'This set has no backable projects (all members are missing from the library).';
export const COPY_NOT_SAVED = "The copy wasn't saved. Check there is free space and try again.";

/** A name that stays one file: no slashes or control characters, never blank. */
function fileSafe(name: string, fallback: string): string {
  // eslint-disable-next-line no-control-regex
  const clean = name.replace(/[\u0000-\u001f\u007f/\\:]/g, '-').trim();
  return clean === '' || /^\.+$/.test(clean) ? fallback : clean;
}

export const setCopyFileName = (set: Pick<ProjectSet, 'name'>): string =>
  `${fileSafe(set.name, 'project-set')} (Set).zip`;

export type SetCopy =
  | { ok: true; fileName: string; zip: Uint8Array; saved: number; missing: number }
  | { ok: false; message: string };

export async function buildSetCopy(
  set: ProjectSet,
  library: { get(id: string): Promise<LibraryProject | undefined> },
  now = new Date(),
): Promise<SetCopy> {
  const files: { name: string; data: Uint8Array }[] = [];
  let missing = 0;
  for (const id of set.projectIds) {
    const p = await library.get(id);
    if (!p || p.tarData.length === 0) {
      missing++;
      continue;
    }
    const n = files.length + 1;
    const nn = String(n).padStart(2, '0');
    const title = fileSafe(p.name, `Project ${n}`);
    files.push({ name: `P${nn} ${title}.ppak`, data: createLibraryProjectArchive(p, n, now) });
  }
  if (files.length === 0) return { ok: false, message: NO_BACKABLE };
  log(
    'info',
    `[ProjectSets] Backed up set ${set.id}: ${files.length} projects (${missing} missing skipped)`,
  );
  return {
    ok: true,
    fileName: setCopyFileName(set),
    zip: createProjectsArchive(files),
    saved: files.length,
    missing,
  };
}
