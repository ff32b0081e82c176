// The Project Library's actions that touch files or stores, free of React: Save a Copy as a
// project backup, Import File through the project archive import, and the share checks.
import {
  importProjectArchive,
  PartialImportError,
  type ImportTarget,
} from '../../deviceTools/backups/importArchive';
import { errorMessage } from '../../platform/errors';
import { plural } from './libraryModel';

export {
  COPY_FILTERS,
  copyFileName,
  projectCopyBytes,
  saveProjectCopy,
} from '../../projects/projectCopy';
export const IMPORT_FILTERS = [{ name: 'Project', extensions: ['ppak', 'pak', 'tar'] }];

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
