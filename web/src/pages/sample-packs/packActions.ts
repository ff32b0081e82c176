// What the Sample Packs page does, free of React: one pack task at a time, nothing after another
// window upgraded the database, and every result a value the page shows as a notice.
import { errorMessage } from '../../platform/errors';
import {
  exportSampleNames,
  buildPackZip,
  readPackZip,
  PackImportRefusal,
} from '../../projects/packs/packZip';
import {
  chooseImportFiles,
  importPack,
  PackImportCancelled,
  PartialPackLeft,
  sourceFromZip,
  type PackImportSource,
} from '../../projects/packs/packImport';
import { BUSY_TEXT, EMPTY_PACK_TEXT } from '../../projects/packs/sendPlan';
import type { PackStore, SamplePack } from '../../projects/packs/store';
import type { ExportResult } from '../../platform/files';
import type { FileToSave, FolderSaveResult } from '../../platform/exportSaving';

export const RELOAD_TITLE = 'Kestrin was updated in another window';
export const RELOAD_TEXT =
  'Please reload to continue. Sample pack actions are disabled until you do.';

export interface Notice {
  title: string;
  message: string;
  color?: 'red' | 'yellow' | 'green';
}

export interface PickedFile {
  fileName: string;
  size: number;
  read(): Promise<Uint8Array>;
}

export interface PackActionDeps {
  store: Pick<PackStore, 'add' | 'appendSample' | 'delete' | 'get' | 'setSlot' | 'update'>;
  saveFile(data: Uint8Array, fileName: string): Promise<ExportResult>;
  saveToFolder(files: FileToSave[]): Promise<FolderSaveResult>;
  logEvent(type: string, payload: Record<string, unknown>): void;
  now(): number;
  /** A phone: large packs are not exported there. */
  isPhone?(): Promise<boolean>;
}

/** The largest pack a phone exports. */
export const PHONE_EXPORT_LIMIT = 50 * 1024 * 1024;

/** The refusal of a pack of `bytes` on a phone, or null when it may be exported. */
export function phoneExportRefusal(bytes: number): string | null {
  if (bytes <= PHONE_EXPORT_LIMIT) return null;
  const mb = Math.round(bytes / (1024 * 1024));
  return `This pack is too large to export on iOS (${mb} MB). Export it from the desktop app or split it into smaller packs.`;
}

export type ActionResult =
  { ok: true; notices: Notice[]; packId?: string } | { ok: false; notice: Notice };

const fail = (title: string, message: string): ActionResult => ({
  ok: false,
  notice: { title, message, color: 'red' },
});

export function createPackActions(deps: PackActionDeps) {
  let busy = false;
  let stale = false;

  async function task(run: () => Promise<ActionResult>): Promise<ActionResult> {
    if (stale) return fail(RELOAD_TITLE, RELOAD_TEXT);
    if (busy) return { ok: false, notice: { title: 'Busy', message: BUSY_TEXT, color: 'yellow' } };
    busy = true;
    try {
      return await run();
    } catch (e) {
      return fail('Something Went Wrong', errorMessage(e));
    } finally {
      busy = false;
    }
  }

  /** The phone's refusal of this pack, checked before its ZIP is built in memory. */
  async function tooLargeHere(pack: SamplePack): Promise<string | null> {
    if (!(await deps.isPhone?.())) return null;
    return phoneExportRefusal(pack.samples.reduce((n, s) => n + s.audioByteLength, 0));
  }

  async function loadFull(id: string): Promise<SamplePack> {
    const pack = await deps.store.get(id);
    if (!pack) throw new Error(`Sample pack with id ${id} not found`);
    return pack;
  }

  async function runImport(
    source: PackImportSource,
    signal?: AbortSignal,
    onProgress?: (d: number, n: number) => void,
    notices: Notice[] = [],
  ): Promise<ActionResult> {
    try {
      const r = await importPack(source, { store: deps.store, signal, onProgress });
      return {
        ok: true,
        packId: r.packId,
        notices: [
          ...notices,
          {
            title: 'Pack Imported',
            message: `${r.imported} ${r.imported === 1 ? 'sample' : 'samples'} imported.`,
            color: 'green',
          },
          ...r.notices.map((message) => ({
            title: 'Some Files Skipped',
            message,
            color: 'yellow' as const,
          })),
        ],
      };
    } catch (e) {
      if (e instanceof PackImportCancelled)
        return {
          ok: true,
          notices: [{ title: 'Import Cancelled', message: 'The partial pack was removed.' }],
        };
      if (e instanceof PartialPackLeft) return fail(e.title, e.message);
      if (e instanceof PackImportRefusal) return fail("Couldn't Import", e.message);
      throw e;
    }
  }

  return {
    /** Marks the page out of date after another window upgraded the database. */
    markStale() {
      stale = true;
    },
    get stale() {
      return stale;
    },
    get busy() {
      return busy;
    },

    importFiles: (
      files: readonly PickedFile[],
      kind: 'folder' | 'selection',
      label: string,
      o: { signal?: AbortSignal; onProgress?: (d: number, n: number) => void } = {},
    ) =>
      task(async () => {
        let chosen;
        try {
          chosen = chooseImportFiles(files, kind);
        } catch (e) {
          if (e instanceof PackImportRefusal) return fail("Couldn't Import", e.message);
          throw e;
        }
        const read = [];
        for (const f of chosen.files) read.push({ fileName: f.fileName, bytes: await f.read() });
        return runImport(
          { kind, label, files: read },
          o.signal,
          o.onProgress,
          chosen.notices.map((message) => ({
            title: 'Import Limited',
            message,
            color: 'yellow' as const,
          })),
        );
      }),

    importZip: (
      bytes: Uint8Array,
      zipName: string,
      o: { signal?: AbortSignal; onProgress?: (d: number, n: number) => void } = {},
    ) =>
      task(async () => {
        let read;
        try {
          read = readPackZip(bytes, zipName);
        } catch (e) {
          if (e instanceof PackImportRefusal) return fail("Couldn't Import", e.message);
          throw e;
        }
        if (read.files.length === 0)
          return fail("Couldn't Import", 'No audio files found in that zip (WAV, AIFF or MP3)');
        return runImport(
          sourceFromZip(read, zipName),
          o.signal,
          o.onProgress,
          read.notices.map((message) => ({
            title: 'Import Limited',
            message,
            color: 'yellow' as const,
          })),
        );
      }),

    saveCopy: (id: string) =>
      task(async () => {
        const pack = await loadFull(id);
        if (pack.samples.length === 0) return fail("Couldn't Save", EMPTY_PACK_TEXT);
        const tooLarge = await tooLargeHere(pack);
        if (tooLarge) return fail("Couldn't Save", tooLarge);
        const zip = buildPackZip(pack, deps.now());
        const result = await deps.saveFile(zip.bytes, zip.fileName);
        if (result.result === 'cancelled') return { ok: true, notices: [] };
        deps.logEvent('sample_pack_exported', {
          packId: pack.id,
          sampleCount: pack.samples.length,
        });
        return {
          ok: true,
          notices: [{ title: 'Pack Saved', message: `${zip.fileName} is saved.`, color: 'green' }],
        };
      }),

    saveCopies: (ids: readonly string[], onProgress?: (text: string) => void) =>
      task(async () => {
        let saved = 0;
        const refused: Notice[] = [];
        for (const [i, id] of ids.entries()) {
          onProgress?.(`Saving ${i + 1} of ${ids.length} …`);
          const pack = await loadFull(id);
          if (pack.samples.length === 0) continue;
          const tooLarge = await tooLargeHere(pack);
          if (tooLarge) {
            refused.push({ title: `${pack.name} Not Saved`, message: tooLarge, color: 'red' });
            continue;
          }
          const zip = buildPackZip(pack, deps.now());
          const result = await deps.saveFile(zip.bytes, zip.fileName);
          if (result.result === 'cancelled') break;
          deps.logEvent('sample_pack_exported', {
            packId: pack.id,
            sampleCount: pack.samples.length,
          });
          saved++;
        }
        return {
          ok: true,
          notices: [
            {
              title: 'Packs Saved',
              message: `${saved} of ${ids.length} packs saved.`,
              color: 'green',
            },
            ...refused,
          ],
        };
      }),

    saveWavs: (id: string) =>
      task(async () => {
        const pack = await loadFull(id);
        if (pack.samples.length === 0) return fail("Couldn't Save", EMPTY_PACK_TEXT);
        const names = exportSampleNames(pack.samples.map((s) => s.name));
        const result = await deps.saveToFolder(
          pack.samples.map((s, i) => ({ name: names[i], data: s.audioData })),
        );
        if (result.result === 'cancelled') return { ok: true, notices: [] };
        const ok = result.files.filter((f) => f.status === 'saved').length;
        return {
          ok: true,
          notices: [
            {
              title: 'Samples Saved',
              message: `${ok} of ${names.length} samples saved to ${result.folder}.`,
              color: ok === names.length ? 'green' : 'yellow',
            },
          ],
        };
      }),

    setSlot: (packId: string, entryId: string, slot: number | undefined) =>
      task(async () => {
        try {
          await deps.store.setSlot(packId, entryId, slot);
          return { ok: true, notices: [] };
        } catch (e) {
          return fail("Couldn't Set the Slot", errorMessage(e));
        }
      }),

    rename: (packId: string, name: string) =>
      task(async () => {
        await deps.store.update(packId, { name: name.trim() || 'Untitled pack' });
        return { ok: true, notices: [] };
      }),

    renameSample: (packId: string, entryId: string, name: string) =>
      task(async () => {
        const pack = await loadFull(packId);
        const samples = pack.samples.map((s) =>
          s.id === entryId ? { ...s, name: name.trim() || s.name } : s,
        );
        await deps.store.update(packId, { samples });
        return { ok: true, notices: [] };
      }),

    removeSample: (packId: string, entryId: string) =>
      task(async () => {
        const pack = await loadFull(packId);
        await deps.store.update(packId, { samples: pack.samples.filter((s) => s.id !== entryId) });
        return { ok: true, notices: [] };
      }),

    deletePack: (packId: string) =>
      task(async () => {
        await deps.store.delete(packId);
        return { ok: true, notices: [{ title: 'Pack Deleted', message: 'The pack was deleted.' }] };
      }),

    /** Runs a send (or another long pack job) under the one-task rule. */
    runExclusive: task,
  };
}

export type PackActions = ReturnType<typeof createPackActions>;
