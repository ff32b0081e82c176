// The Project Library's actions that touch files or stores, free of React: Save a Copy as a
// project backup, Import File through the project archive import, and the share checks.
import { createLibraryProjectArchive } from '../../deviceTools/backups/archive';
import {
  importProjectArchive,
  PartialImportError,
  type ImportTarget,
} from '../../deviceTools/backups/importArchive';
import { errorMessage } from '../../platform/errors';
import { saveExportedFile } from '../../platform/exportSaving';
import { safeFileName } from '../../platform/fileNames';
import type { ExportResult } from '../../platform/files';
import type { LibraryProject } from '../../projects/store/types';
import { plural } from './libraryModel';

export const COPY_FILTERS = [{ name: 'EP Backup', extensions: ['pak', 'ppak', 'zip'] }];
export const IMPORT_FILTERS = [{ name: 'Project', extensions: ['ppak', 'pak', 'tar'] }];

/** A ".ppak" of one library project: its archive at P01 and each sample it carries. */
export function projectCopyBytes(project: LibraryProject, now = new Date()): Uint8Array {
  const named = project.samples.map((s) => {
    const own = typeof s.metadata === 'object' && s.metadata !== null ? s.metadata : {};
    const given = s.name?.trim() || (own as { name?: unknown }).name;
    return { ...s, name: typeof given === 'string' && given ? given : `Sound ${s.soundId}` };
  });
  // The copy never names the device it came from: the archive takes no serial.
  return createLibraryProjectArchive({ ...project, samples: named }, 1, now);
}

export const copyFileName = (name: string) => `${safeFileName(name.trim()) || 'Project'}.ppak`;

export async function saveProjectCopy(
  project: LibraryProject,
  save: typeof saveExportedFile = saveExportedFile,
): Promise<{ ok: true; result: ExportResult } | { ok: false; title: string; message: string }> {
  try {
    const bytes = projectCopyBytes(project);
    const result = await save(bytes, copyFileName(project.name), {
      kind: 'project-copy',
      title: 'Save a Copy',
      filters: COPY_FILTERS,
    });
    return { ok: true, result };
  } catch {
    return {
      ok: false,
      title: "Couldn't Save a Copy",
      message: "Check there's free space and try again.",
    };
  }
}

export interface PickedFile {
  name: string;
  read(): Promise<Uint8Array>;
}

export interface ImportSummary {
  title: string;
  message: string;
  color: 'green' | 'yellow' | 'red';
}

/** Imports each file in turn; a file that is not a project backup is left out and named. */
export async function importFiles(
  files: readonly PickedFile[],
  library: ImportTarget,
  onStatus: (status: string) => void,
): Promise<ImportSummary> {
  let added = 0;
  const leftOut: string[] = [];
  for (const [i, f] of files.entries()) {
    onStatus(`Importing ${i + 1} of ${files.length}`);
    onStatus(`Reading ${f.name}...`);
    try {
      const r = await importProjectArchive(await f.read(), f.name, { library });
      added += r.imported;
      if (r.imported === 0) leftOut.push(`${f.name}: It isn't a project backup.`);
    } catch (e) {
      if (e instanceof PartialImportError) {
        added += e.imported;
        const those = e.imported > 1 ? 'those' : 'that one';
        return {
          title: 'Some Projects Left Out',
          message: `Stopped after ${plural(added, 'project')} because ${errorMessage(e.cause)}. Importing it again adds ${those} a second time.`,
          color: 'yellow',
        };
      }
      leftOut.push(`${f.name}: ${isNotBackup(e) ? "It isn't a project backup." : errorMessage(e)}`);
    }
  }
  if (added === 0)
    return { title: 'Some Projects Left Out', message: leftOut.join('\n'), color: 'red' };
  return {
    title: leftOut.length > 0 ? 'Some Projects Left Out' : 'Import Complete',
    message: [`Added ${plural(added, 'project')}.`, ...leftOut].join('\n'),
    color: leftOut.length > 0 ? 'yellow' : 'green',
  };
}

function isNotBackup(e: unknown): boolean {
  const m = errorMessage(e);
  return /zip|archive|tar|Unsupported file type|no projects/i.test(m);
}

// ---- share ----

export const SHARE_DEVICES = [
  { value: 'ep-133', label: 'EP-133 K.O. II' },
  { value: 'ep-1320', label: 'EP-1320 Medieval' },
  { value: 'ep-40', label: 'EP-40 Riddim' },
] as const;

/** Why Share is off for this form, or null when it can go. */
export function shareBlockReason(title: string, device: string | null): string | null {
  const t = title.trim();
  if (t.length < 3 || t.length > 200 || !device)
    return 'A title (3+ characters) and a device are required.';
  return null;
}
