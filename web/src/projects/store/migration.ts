// The steps of the start-up migration of the project stores: bytes still held in rows move
// into folders (projects, then packs), then saved projects are checked once for sounds they
// lack. The start-up runs them in order and reports each phase to the shell.
import { errorMessage } from '../../platform/errors';
import { log } from '../../platform/log';
import type { PackStore } from '../packs/store';
import { inTransaction, PROJECTS } from './db';
import { missingSoundsOf } from './missingSounds';
import { clearPendingMark, rollBackFolder } from './recordFolder';
import { folderRow, hasInlineBytes, type ProjectLibrary } from './projectLibrary';
import type { LibraryProject } from './types';
import { plural } from '../../platform/plural';

const P = '[ProjectLibrary]';

async function moveProjects(library: ProjectLibrary): Promise<number> {
  const { deps, writeFolder, allRows } = library.internals;
  const folders = deps.folders;
  if (!folders) return 0;
  return deps.queue(async () => {
    let moved = 0;
    for (const r of await allRows()) {
      if (r.dataDir !== undefined || !hasInlineBytes(r)) continue;
      try {
        const dir = await writeFolder(r);
        try {
          const put = await inTransaction(await deps.db(), PROJECTS, 'readwrite', async (tx) => {
            // Only a row still without a folder and unchanged since it was read moves.
            const now = (await tx.objectStore(PROJECTS).get(r.id)) as LibraryProject | undefined;
            if (!now || now.dataDir !== undefined || now.modifiedAt !== r.modifiedAt) return false;
            await tx.objectStore(PROJECTS).put(folderRow(now, dir));
            return true;
          });
          if (!put) {
            await rollBackFolder(folders, dir, P);
            continue;
          }
        } catch (e) {
          await rollBackFolder(folders, dir, P);
          throw e;
        }
        await clearPendingMark(folders, dir, P);
        moved++;
      } catch (e) {
        log('error', `${P} Migrate project ${r.id} failed: ${errorMessage(e)}`);
      }
    }
    log('info', `${P} Migrated ${plural(moved, 'project')} to the filesystem`);
    return moved;
  });
}

async function checkMissingSounds(library: ProjectLibrary): Promise<number> {
  const { deps, allRows, withBytes } = library.internals;
  return deps.queue(async () => {
    const flagged: string[] = [];
    for (const r of await allRows()) {
      if (r.soundsChecked) continue;
      try {
        const missing = r.missingSounds
          ? undefined
          : missingSoundsOf((await withBytes(r)).tarData, r.samples, r.modifiedAt);
        await inTransaction(await deps.db(), PROJECTS, 'readwrite', async (tx) => {
          const now = (await tx.objectStore(PROJECTS).get(r.id)) as LibraryProject | undefined;
          if (!now || now.soundsChecked || now.modifiedAt !== r.modifiedAt) return;
          await tx
            .objectStore(PROJECTS)
            .put({ ...now, soundsChecked: true, ...(missing ? { missingSounds: missing } : {}) });
        });
        if (missing) flagged.push(r.id);
      } catch (e) {
        log('warn', `${P} Check for missing sounds failed on ${r.id}: ${errorMessage(e)}`);
      }
    }
    if (flagged.length > 0) library.announce({ type: 'flagged', ids: flagged });
    log('info', `${P} Marked ${plural(flagged.length, 'saved project')} as missing sounds`);
    return flagged.length;
  });
}

/** The migration's steps over the page's stores. */
export function migrationSteps(library: ProjectLibrary, packs: PackStore) {
  return {
    moveProjects: () => moveProjects(library),
    movePacks: () => packs.migrate(),
    scanMissingSounds: async () => {
      await checkMissingSounds(library);
    },
  };
}
