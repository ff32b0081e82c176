// The rescan of `project-library`: marks whose folder is gone are dropped, folders whose save
// never finished or whose record was discarded are removed, and folders no record knows are
// adopted as recovered projects. Names that are not "<id>__<uuid>" are never touched.
import { errorMessage } from '../../platform/errors';
import { log } from '../../platform/log';
import { decodeProject } from '../codec';
import { parseProjectFolderName } from '../folderName';
import { inTransaction, OLD_PROJECT_BIN, PROJECTS } from './db';
import { folderRow, PROJECT_TAR, type ProjectLibrary } from './projectLibrary';
import { DISCARDED, listFolder, PENDING } from './recordFolder';
import type { LibraryProject, ProjectSample } from './types';
import { plural } from '../../platform/plural';

const P = '[ProjectLibrary]';
const SAMPLE_FILE = /^sample-(\d+)-(\d+)\.wav$/;

interface OldBinRow {
  id: string;
  project?: { id?: unknown; dataDir?: unknown };
}

/** Runs on the stores' queue; answers how many folders were adopted. */
export function rescanProjects(library: ProjectLibrary): Promise<number> {
  const { deps, now } = library.internals;
  const folders = deps.folders;
  if (!folders) return Promise.resolve(0);
  return deps.queue(async () => {
    const db = await deps.db();
    const entries = await listFolder(folders);
    const rows = (await db.getAll(PROJECTS)) as LibraryProject[];
    const binRows = (await db.getAll(OLD_PROJECT_BIN)) as OldBinRow[];
    const used = new Set<string>();
    for (const r of rows) if (typeof r.dataDir === 'string') used.add(r.dataDir);
    for (const b of binRows)
      if (typeof b.project?.dataDir === 'string') used.add(b.project.dataDir);
    const known = new Set(rows.map((r) => r.id));
    const rowDirs = new Map<string, string>();
    for (const r of rows)
      if (parseProjectFolderName(r.dataDir)) rowDirs.set(r.id, r.dataDir as string);
    const present = new Set(entries.map((e) => e.name));
    const gone = new Set<string>();
    const drop = async (name: string) => {
      if (gone.has(name) || !present.has(name)) return;
      await folders.remove(name, { recursive: true });
      gone.add(name);
    };

    let adopted = 0;
    const adoptedIds: string[] = [];
    for (const { name, dir } of entries) {
      if (gone.has(name)) continue;
      try {
        const mark = name.endsWith(PENDING) ? PENDING : name.endsWith(DISCARDED) ? DISCARDED : '';
        if (mark) {
          const base = name.slice(0, -mark.length);
          if (parseProjectFolderName(base) && (!present.has(base) || gone.has(base)))
            await drop(name);
          continue;
        }
        const parsed = parseProjectFolderName(name);
        if (!parsed || !dir) continue;
        const marks = [`${name}${PENDING}`, `${name}${DISCARDED}`].filter((m) => present.has(m));
        if (used.has(name)) {
          for (const m of marks) await drop(m);
          continue;
        }
        if (marks.length > 0) {
          if (marks[0].endsWith(PENDING))
            log('info', `${P} Rescan removing ${name}: its save never finished`);
          await drop(name);
          for (const m of marks) await drop(m);
          continue;
        }
        if (known.has(parsed.id)) {
          // An update stopped before it removed the folder it replaced: the row names the
          // new one, which is there, so this one is no record's any more.
          const current = rowDirs.get(parsed.id);
          if (current !== undefined && current !== name && present.has(current)) {
            log('info', `${P} Rescan removing ${name}: a later save of ${parsed.id} replaced it`);
            await drop(name);
          }
          continue;
        }
        const record = await adopt(name, parsed.id);
        if (!record) continue;
        const stored = await inTransaction(
          db,
          [PROJECTS, OLD_PROJECT_BIN],
          'readwrite',
          async (tx) => {
            // A record still in the older bin comes back through the bin, not here.
            if (await tx.objectStore(OLD_PROJECT_BIN).get(parsed.id)) return false;
            await tx.objectStore(PROJECTS).add(record);
            return true;
          },
        );
        if (stored) {
          adopted++;
          adoptedIds.push(parsed.id);
          known.add(parsed.id);
        }
      } catch (e) {
        log('warn', `${P} Could not adopt folder ${name}: ${errorMessage(e)}`);
      }
    }
    log('info', `${P} Rescan adopted ${plural(adopted, 'orphaned project')}`);
    if (adoptedIds.length > 0) library.announce({ type: 'changed', ids: adoptedIds });
    return adopted;

    async function adopt(name: string, id: string): Promise<LibraryProject | undefined> {
      const tar = await folders!.readFile(`${name}/${PROJECT_TAR}`);
      if (tar.length === 0) {
        log('warn', `${P} Could not adopt folder ${name}: its ${PROJECT_TAR} is empty`);
        return undefined;
      }
      const samples: (ProjectSample & { index: number })[] = [];
      for (const f of await folders!.list(name)) {
        const m = SAMPLE_FILE.exec(f.name);
        if (m && f.isFile)
          samples.push({ index: Number(m[1]), soundId: Number(m[2]), wavData: new Uint8Array(0) });
      }
      samples.sort((a, b) => a.index - b.index);
      let bpm = 120;
      let groups: LibraryProject['groups'] = [];
      try {
        const project = decodeProject(tar, '');
        bpm = project.settings.bpm;
        groups = project.groupSummaries;
      } catch {
        // Kept with the tempo and groups of an empty project.
      }
      // The folder keeps its own names: only sample files numbered 0, 1, 2 … in a row fit
      // the record's layout, so the others are left out.
      const kept = samples.filter((s, i) => s.index === i).map(({ index: _i, ...s }) => s);
      const at = now();
      return folderRow(
        {
          id,
          name: `Recovered project ${id.slice(0, 8)}`,
          tags: ['recovered'],
          bpm,
          groups,
          createdAt: at,
          modifiedAt: at,
          tarData: new Uint8Array(0),
          samples: kept,
          soundsChecked: false,
        },
        name,
      );
    }
  });
}
