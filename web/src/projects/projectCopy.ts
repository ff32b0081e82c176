// Save a Copy: a ".ppak" project backup of one project, saved through the export saving service.
import { createLibraryProjectArchive } from '../deviceTools/backups/archive';
import { saveExportedFile } from '../platform/exportSaving';
import { safeFileName } from '../platform/fileNames';
import type { ExportResult } from '../platform/files';
import type { LibraryProject } from './store/types';

export const COPY_FILTERS = [{ name: 'EP Backup', extensions: ['pak', 'ppak', 'zip'] }];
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
