// The sample pack store: pack rows and their summaries in `kestrin-projects`, written together
// in one transaction, with each pack's audio in a folder of `sample-packs` inside the native
// shell (outside it the audio stays in the rows). Changes run on the stores' one queue.
import type { IDBPDatabase } from 'idb';
import type { AudioBackend } from '../../audio/backend';
import { parseWavHeader } from '../../audio/wav';
import type { FolderStore } from '../../platform/files';
import { errorMessage } from '../../platform/errors';
import { log } from '../../platform/log';
import { checkProjectFolderName, parseProjectFolderName, projectFolderName } from '../folderName';
import { inTransaction, PACK_SUMMARIES, SAMPLE_PACKS } from '../store/db';
import type { SerialQueue, StoreEvents } from '../store/projectLibrary';
import { packEntryAsOnImport } from './asOnImport';
import type { NewPack, NewPackEntry, PackEntry, PackSummary, SamplePack } from './types';
import {
  clearPendingMark,
  listFolder,
  PENDING,
  removeFolder,
  rollBackFolder,
  writeRecordFolder,
} from '../store/recordFolder';
import { plural } from '../../platform/plural';

export type {
  EntrySummary,
  NewPack,
  NewPackEntry,
  PackEntry,
  PackSummary,
  SamplePack,
} from './types';

export const UNREADABLE_FOR_PACK = "The sample couldn't be read to add to the pack.";
export const MAX_PACK_FILES = 500;
export const MAX_PACK_BYTES = 2 * 1024 * 1024 * 1024;
export const PACK_IMPORT_BATCH = 25;
export const PACK_LIBRARY_COMFORT_BYTES = 500 * 1024 * 1024;

const P = '[SamplePacks]';
const EMPTY = new Uint8Array(0);
const ENTRY_ID = /^[A-Za-z0-9][A-Za-z0-9_-]{0,127}$/;

/** The file of an entry; a stored id that is not a plain name never becomes a path. */
export function entryFileName(entryId: unknown): string {
  if (typeof entryId !== 'string' || !ENTRY_ID.test(entryId))
    throw new Error(`A stored sample id was refused: ${JSON.stringify(entryId)}`);
  return `${entryId}.wav`;
}

export function summaryOf(pack: SamplePack): PackSummary {
  const sampleSummaries = pack.samples.map(({ audioData: _a, ...rest }) => rest);
  return {
    id: pack.id,
    name: pack.name,
    createdAt: pack.createdAt,
    modifiedAt: pack.modifiedAt,
    description: pack.description,
    tags: pack.tags,
    sampleCount: pack.samples.length,
    totalBytes: pack.samples.reduce((n, s) => n + s.audioByteLength, 0),
    sampleSummaries,
  };
}

export interface PackStoreDeps {
  db: () => Promise<IDBPDatabase>;
  /** `sample-packs`; null outside the native shell. */
  folders: FolderStore | null;
  queue: SerialQueue;
  now?: () => number;
  uuid?: () => string;
  events?: StoreEvents;
}

export function createPackStore(deps: PackStoreDeps) {
  const now = deps.now ?? (() => Date.now());
  const uuid = deps.uuid ?? (() => crypto.randomUUID());
  const folders = deps.folders;
  const missing = (name: string) => `Saved pack is missing ${name}`;
  const notFound = (id: string) => new Error(`Sample pack with id ${id} not found`);

  const folderRow = (pack: SamplePack, dir: string): SamplePack => ({
    ...pack,
    dataDir: dir,
    samples: pack.samples.map((s) => ({ ...s, audioData: EMPTY })),
  });

  async function withAudio(pack: SamplePack): Promise<SamplePack> {
    if (pack.dataDir === undefined || !folders) return pack;
    const dir = checkProjectFolderName(pack.dataDir);
    const samples: PackEntry[] = [];
    for (const s of pack.samples)
      samples.push({ ...s, audioData: await folders.readFile(`${dir}/${entryFileName(s.id)}`) });
    return { ...pack, samples };
  }

  /** Puts pack and summary in one transaction, after checking the pack is as it was read. */
  async function commit(row: SamplePack, expect?: { modifiedAt: number } | 'new') {
    const db = await deps.db();
    await inTransaction(db, [SAMPLE_PACKS, PACK_SUMMARIES], 'readwrite', async (tx) => {
      const packs = tx.objectStore(SAMPLE_PACKS);
      if (expect === 'new') await packs.add(row);
      else {
        const current = (await packs.get(row.id)) as SamplePack | undefined;
        if (!current) throw notFound(row.id);
        if (expect && current.modifiedAt !== expect.modifiedAt)
          throw new Error(`Sample pack ${row.id} changed while it was saved`);
        await packs.put(row);
      }
      await tx.objectStore(PACK_SUMMARIES).put(summaryOf(row));
    });
  }

  /** Writes the pack's audio to a new folder, commits, and removes the folder it replaced. */
  async function store(pack: SamplePack, expect: { modifiedAt: number } | 'new', oldDir?: string) {
    if (!folders) {
      await commit(pack, expect);
      return pack;
    }
    const dir = projectFolderName(pack.id, uuid());
    const members = pack.samples.map((s) => ({ name: entryFileName(s.id), bytes: s.audioData }));
    await writeRecordFolder(folders, dir, members, P, missing);
    try {
      await commit(folderRow(pack, dir), expect);
    } catch (e) {
      await rollBackFolder(folders, dir, P);
      throw e;
    }
    await clearPendingMark(folders, dir, P);
    if (oldDir !== undefined && oldDir !== dir) await removeFolder(folders, oldDir, P);
    return { ...pack, dataDir: dir };
  }

  async function row(id: string): Promise<SamplePack | undefined> {
    return (await (await deps.db()).get(SAMPLE_PACKS, id)) as SamplePack | undefined;
  }

  const entry = (s: NewPackEntry): PackEntry => ({
    ...s,
    id: s.id ?? uuid(),
    audioByteLength: s.audioData.length,
  });

  const api = {
    add: (input: NewPack) =>
      deps.queue(async () => {
        const at = now();
        const pack: SamplePack = {
          ...input,
          id: uuid(),
          createdAt: at,
          modifiedAt: at,
          samples: input.samples.map(entry),
        };
        try {
          const stored = await store(pack, 'new');
          log('info', `${P} Pack added successfully (${pack.samples.length} samples)`);
          deps.events?.log('sample_pack_created', {
            packId: pack.id,
            name: pack.name,
            sampleCount: pack.samples.length,
          });
          return stored;
        } catch (e) {
          log('error', `${P} Add transaction failed: ${errorMessage(e)}`);
          throw e;
        }
      }),

    /** Appends one sample: its file first, then the row; a failed row takes the file back. */
    appendSample: (packId: string, sample: NewPackEntry) =>
      deps.queue(async () => {
        const old = await row(packId);
        if (!old) throw notFound(packId);
        const added = entry(sample);
        const dir = old.dataDir === undefined ? undefined : checkProjectFolderName(old.dataDir);
        const path = dir === undefined ? undefined : `${dir}/${entryFileName(added.id)}`;
        if (path && folders) await folders.writeFile(path, added.audioData);
        const next: SamplePack = {
          ...old,
          modifiedAt: Math.max(now(), old.modifiedAt + 1),
          samples: [...old.samples, path ? { ...added, audioData: EMPTY } : added],
        };
        try {
          await commit(next, { modifiedAt: old.modifiedAt });
        } catch (e) {
          if (path && folders)
            await folders
              .remove(path)
              .catch((r) =>
                log('warn', `${P} Failed to remove orphan file ${path}: ${errorMessage(r)}`),
              );
          throw e;
        }
        return added;
      }),

    get: async (id: string) => {
      const r = await row(id);
      return r ? withAudio(r) : undefined;
    },

    /** One entry with its audio, without reading the rest of the pack's. */
    getEntry: async (packId: string, entryId: string): Promise<PackEntry | null> => {
      const r = await row(packId);
      const s = r?.samples.find((x) => x.id === entryId);
      if (!r || !s) return null;
      if (r.dataDir === undefined || !folders) return s;
      const dir = checkProjectFolderName(r.dataDir);
      return { ...s, audioData: await folders.readFile(`${dir}/${entryFileName(s.id)}`) };
    },

    /** Summaries, newest change first; a pack without one gets it written now. */
    async list(): Promise<PackSummary[]> {
      const db = await deps.db();
      const summaries = (await db.getAll(PACK_SUMMARIES)) as PackSummary[];
      const have = new Set(summaries.map((s) => s.id));
      const legacy = ((await db.getAll(SAMPLE_PACKS)) as SamplePack[]).filter(
        (p) => !have.has(p.id),
      );
      if (legacy.length > 0) {
        await inTransaction(db, PACK_SUMMARIES, 'readwrite', async (tx) => {
          for (const p of legacy) await tx.objectStore(PACK_SUMMARIES).put(summaryOf(p));
        });
        log('info', `${P} Backfilled metadata for ${plural(legacy.length, 'legacy pack')}`);
        summaries.push(...legacy.map(summaryOf));
      }
      return summaries.sort((a, b) => b.modifiedAt - a.modifiedAt);
    },

    /** Changes fields, or with `samples` the audio too (a new folder each time). */
    update: (
      id: string,
      changes: Partial<Pick<SamplePack, 'name' | 'description' | 'tags'>> & {
        samples?: NewPackEntry[];
      },
    ) =>
      deps.queue(async () => {
        const old = await row(id);
        if (!old) throw notFound(id);
        const modifiedAt = Math.max(now(), old.modifiedAt + 1);
        const { samples, ...fields } = changes;
        if (!samples) {
          const next = { ...old, ...fields, id, modifiedAt };
          await commit(next, { modifiedAt: old.modifiedAt });
          return next;
        }
        const oldDir = old.dataDir === undefined ? undefined : checkProjectFolderName(old.dataDir);
        const next = { ...old, ...fields, id, modifiedAt, samples: samples.map(entry) };
        delete next.dataDir;
        const stored = await store(next, { modifiedAt: old.modifiedAt }, oldDir);
        log('info', `${P} Pack ${id} updated`);
        return stored;
      }),

    setSlot: (packId: string, entryId: string, slot: number | undefined) =>
      deps.queue(async () => {
        if (slot !== undefined && !(Number.isInteger(slot) && slot >= 1 && slot <= 999))
          throw new Error('Slots run from 1 to 999.');
        const old = await row(packId);
        if (!old) throw notFound(packId);
        const other = old.samples.find(
          (s) => s.id !== entryId && slot !== undefined && s.slot === slot,
        );
        if (other) throw new Error(`${other.name} already goes to slot ${slot}.`);
        const samples = old.samples.map((s) => {
          if (s.id !== entryId) return s;
          const { slot: _old, ...rest } = s;
          return slot === undefined ? rest : { ...rest, slot };
        });
        await commit(
          { ...old, samples, modifiedAt: Math.max(now(), old.modifiedAt + 1) },
          { modifiedAt: old.modifiedAt },
        );
        log(
          'info',
          slot === undefined
            ? `${P} Pack ${packId}: sample ${entryId} has no slot`
            : `${P} Pack ${packId}: sample ${entryId} goes to slot ${slot}`,
        );
      }),

    delete: (id: string) =>
      deps.queue(async () => {
        const db = await deps.db();
        const old = await inTransaction(
          db,
          [SAMPLE_PACKS, PACK_SUMMARIES],
          'readwrite',
          async (tx) => {
            const r = (await tx.objectStore(SAMPLE_PACKS).get(id)) as SamplePack | undefined;
            // A refused folder name keeps the rows, so the folder is not orphaned.
            if (r?.dataDir !== undefined) checkProjectFolderName(r.dataDir);
            await tx.objectStore(SAMPLE_PACKS).delete(id);
            await tx.objectStore(PACK_SUMMARIES).delete(id);
            return r;
          },
        );
        if (!old) return false;
        if (old.dataDir !== undefined && folders) await removeFolder(folders, old.dataDir, P);
        deps.events?.log('sample_pack_deleted', { packId: id, sampleCount: old.samples.length });
        return true;
      }),

    /** Removes a pack made for an add that failed, only while it is still empty. */
    discardIfEmpty: (id: string) =>
      deps.queue(async () => {
        const old = await row(id);
        if (!old) return false;
        if (old.samples.length > 0) {
          log('info', `${P} Pack ${id} kept: it isn't empty`);
          return false;
        }
        const db = await deps.db();
        await inTransaction(db, [SAMPLE_PACKS, PACK_SUMMARIES], 'readwrite', async (tx) => {
          await tx.objectStore(SAMPLE_PACKS).delete(id);
          await tx.objectStore(PACK_SUMMARIES).delete(id);
        });
        if (old.dataDir !== undefined && folders)
          await removeFolder(folders, checkProjectFolderName(old.dataDir), P);
        log('info', `${P} Empty pack ${id} discarded`);
        return true;
      }),

    /** Moves packs that hold audio in their rows into folders (the start-up migration). */
    migrate: () =>
      deps.queue(async () => {
        if (!folders) return 0;
        const packs = ((await (await deps.db()).getAll(SAMPLE_PACKS)) as SamplePack[]).filter(
          (p) => p.dataDir === undefined && p.samples.some((s) => (s.audioData?.length ?? 0) > 0),
        );
        let moved = 0;
        for (const p of packs) {
          try {
            // Only a pack unchanged since it was read is rewritten.
            await store(p, { modifiedAt: p.modifiedAt });
            moved++;
          } catch (e) {
            log('warn', `${P} Could not migrate pack ${p.id}: ${errorMessage(e)}`);
          }
        }
        log('info', `${P} Migrated ${plural(moved, 'pack')} to the filesystem`);
        return moved;
      }),

    /**
     * Adopts folders no pack row names. A pack with a row but no summary yet is not an orphan:
     * adopting it would make a second pack of the same audio.
     */
    rescan: () =>
      deps.queue(async () => {
        if (!folders) return 0;
        const db = await deps.db();
        const rows = (await db.getAll(SAMPLE_PACKS)) as SamplePack[];
        const ids = new Set(rows.map((r) => r.id));
        const named = new Set(rows.map((r) => r.dataDir));
        const entries = await listFolder(folders);
        const present = new Set(entries.map((e) => e.name));
        let adopted = 0;
        for (const { name, dir } of entries) {
          const parsed = parseProjectFolderName(name);
          if (!parsed || !dir || named.has(name) || ids.has(parsed.id)) continue;
          try {
            if (present.has(`${name}${PENDING}`)) {
              await folders.remove(name, { recursive: true });
              await folders.remove(`${name}${PENDING}`);
              continue;
            }
            const files = (await folders.list(name))
              .filter(
                (f) => f.isFile && /\.wav$/i.test(f.name) && ENTRY_ID.test(f.name.slice(0, -4)),
              )
              .map((f) => f.name)
              .sort();
            const samples: PackEntry[] = [];
            for (const [i, file] of files.entries()) {
              const bytes = await folders.readFile(`${name}/${file}`);
              const h = parseWavHeader(bytes);
              samples.push({
                id: file.slice(0, -4),
                name: `Recovered sample ${i + 1}`,
                audioData: EMPTY,
                audioByteLength: bytes.length,
                sampleRate: h?.sampleRate ?? 46875,
                bitDepth: h?.bitsPerSample ?? 16,
                channels: h?.channels ?? 1,
              });
            }
            const at = now();
            await commit(
              {
                id: parsed.id,
                name: `Recovered pack ${parsed.id.slice(0, 8)}`,
                createdAt: at,
                modifiedAt: at,
                samples,
                dataDir: name,
              },
              'new',
            );
            ids.add(parsed.id);
            adopted++;
          } catch (e) {
            log('warn', `${P} Could not adopt folder ${name}: ${errorMessage(e)}`);
          }
        }
        log('info', `${P} Rescan adopted ${plural(adopted, 'orphaned pack')}`);
        return adopted;
      }),
  };

  /**
   * Adds a sample from the Sample Editor, converted as the import converts files, to a pack or
   * to a new one that is dropped again when the sample cannot go in.
   */
  async function addFromSampleEditor(
    target: { packId: string } | { newPackName: string },
    file: { fileName: string; bytes: Uint8Array; name?: string },
    options: { backend?: AudioBackend } = {},
  ): Promise<{ packId: string; entry: PackEntry }> {
    const converted = await packEntryAsOnImport(file.fileName, file.bytes, options);
    if (!converted) throw new Error(UNREADABLE_FOR_PACK);
    const sample: NewPackEntry = {
      ...converted,
      ...(file.name?.trim() ? { name: file.name.trim() } : {}),
      sourceLabel: 'Sample Editor',
    };
    if ('packId' in target)
      return { packId: target.packId, entry: await api.appendSample(target.packId, sample) };
    const pack = await api.add({ name: target.newPackName, samples: [] });
    try {
      return { packId: pack.id, entry: await api.appendSample(pack.id, sample) };
    } catch (e) {
      await api.delete(pack.id).catch((r: unknown) => {
        log('warn', `${P} Could not delete the new pack ${pack.id}: ${errorMessage(r)}`);
      });
      throw e;
    }
  }

  return { ...api, addFromSampleEditor };
}

export type PackStore = ReturnType<typeof createPackStore>;
