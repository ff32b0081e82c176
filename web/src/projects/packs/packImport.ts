// Importing files as a new pack: from a folder, picked files or a pack ZIP. Files go in natural
// name order, at most 500 and 2 GiB of them, converted to 16-bit WAV entries in batches of 25;
// a cancelled import removes the half-built pack so no partial pack is left behind.
import { formatBytesBinary } from '../../platform/bytes';
import { errorMessage } from '../../platform/errors';
import { listNames } from '../../platform/exportSaving';
import { log } from '../../platform/log';
import { packEntryAsOnImport } from './asOnImport';
import { naturalCompare } from './naturalOrder';
import { AUDIO_FILE, PackImportRefusal, type PackFile, type PackZipRead } from './packZip';
import {
  MAX_PACK_BYTES,
  MAX_PACK_FILES,
  PACK_IMPORT_BATCH,
  type NewPackEntry,
  type PackStore,
} from './store';

const P = '[SamplePacks]';

export type ImportSourceKind = 'folder' | 'selection' | 'zip';

export class PackImportCancelled extends Error {
  constructor() {
    super('The import was cancelled.');
    this.name = 'PackImportCancelled';
  }
}

/** A cancelled import whose half-built pack could not be removed. */
export class PartialPackLeft extends Error {
  readonly title = 'Couldn’t clean up partial pack';
  constructor(packName: string) {
    super(
      `The half-built pack “${packName}” is still on disk. You can manually delete it from the Sample Packs list.`,
    );
    this.name = 'PartialPackLeft';
  }
}

/** "042 snare" gives slot 42 and the name "snare"; "000 x" and other names give no slot. */
export function slotFromFileName(base: string): { slot?: number; name: string } {
  const m = /^(\d{3})[ _-](.+)$/.exec(base);
  if (!m) return { name: base };
  const slot = Number(m[1]);
  return slot >= 1 ? { slot, name: m[2] } : { name: base };
}

const stemOf = (fileName: string) => {
  const dot = fileName.lastIndexOf('.');
  return dot > 0 ? fileName.slice(0, dot) : fileName;
};

/** Audio files of a folder or selection in natural order, capped at 500 and 2 GiB. */
export function chooseImportFiles<T extends { fileName: string; size: number }>(
  files: readonly T[],
  kind: Exclude<ImportSourceKind, 'zip'>,
): { files: T[]; notices: string[] } {
  const audio = files
    .filter((f) => AUDIO_FILE.test(f.fileName) && !f.fileName.startsWith('.'))
    .sort((a, b) => naturalCompare(a.fileName, b.fileName));
  if (audio.length === 0)
    throw new PackImportRefusal(`No audio files found in that ${kind} (WAV, AIFF or MP3)`);
  const notices: string[] = [];
  let taken = audio;
  if (audio.length > MAX_PACK_FILES) {
    taken = audio.slice(0, MAX_PACK_FILES);
    notices.push(
      `This ${kind} has ${audio.length} files; only the first ${MAX_PACK_FILES} will be imported.`,
    );
  }
  const kept: T[] = [];
  let total = 0;
  for (const f of taken)
    if (total + f.size <= MAX_PACK_BYTES) {
      kept.push(f);
      total += f.size;
    }
  const limit = formatBytesBinary(MAX_PACK_BYTES);
  if (kept.length === 0)
    throw new PackImportRefusal(
      `All files in that ${kind} exceed the per-pack size limit (${limit}).`,
    );
  if (kept.length < taken.length)
    notices.push(`${taken.length - kept.length} dropped to keep the pack under ${limit}.`);
  return { files: kept, notices };
}

export interface PackImportSource {
  kind: ImportSourceKind;
  /** The folder's or ZIP's name; unused for picked files. */
  label: string;
  files: PackFile[];
  /** From a pack ZIP's manifest. */
  name?: string;
  description?: string;
  tags?: string[];
}

export function sourceFromZip(read: PackZipRead, zipName: string): PackImportSource {
  return {
    kind: 'zip',
    label: zipName.replace(/\.zip$/i, ''),
    files: read.files,
    name: read.name,
    ...(read.description ? { description: read.description } : {}),
    ...(read.tags ? { tags: read.tags } : {}),
  };
}

export interface PackImportDeps {
  store: Pick<PackStore, 'add' | 'appendSample' | 'delete'>;
  convert?: typeof packEntryAsOnImport;
  signal?: AbortSignal;
  onProgress?: (done: number, total: number) => void;
}

export interface PackImportResult {
  packId: string;
  imported: number;
  /** "Couldn't read <names>." when files were skipped. */
  notices: string[];
}

/** Imports the files as a new pack; throws `PackImportRefusal`, `PackImportCancelled` or `PartialPackLeft`. */
export async function importPack(
  source: PackImportSource,
  deps: PackImportDeps,
): Promise<PackImportResult> {
  const convert = deps.convert ?? packEntryAsOnImport;
  const n = source.files.length;
  const name =
    source.name ??
    (source.kind === 'selection' ? 'Imported samples' : source.label || 'Imported pack');
  const description =
    source.description ??
    (source.kind === 'selection' ? `Imported from ${n} files` : `Imported from ${source.label}`);
  const pack = await deps.store.add({
    name,
    description,
    ...(source.tags ? { tags: source.tags } : {}),
    samples: [],
  });
  const abandon = async (cause: Error) => {
    try {
      await deps.store.delete(pack.id);
    } catch (e) {
      log('error', `${P} Could not remove the partial pack ${pack.id}: ${errorMessage(e)}`);
      throw new PartialPackLeft(name);
    }
    throw cause;
  };
  const unreadable: string[] = [];
  const slots = new Set<number>();
  let imported = 0;
  try {
    for (let at = 0; at < n; at += PACK_IMPORT_BATCH) {
      for (const file of source.files.slice(at, at + PACK_IMPORT_BATCH)) {
        if (deps.signal?.aborted) throw new PackImportCancelled();
        const converted = await convert(file.fileName, file.bytes);
        if (!converted) {
          unreadable.push(file.fileName);
          continue;
        }
        const fromName = slotFromFileName(stemOf(file.fileName));
        let slot = file.slot ?? fromName.slot;
        // A slot an earlier file of this import took stays with that file.
        if (slot !== undefined && slots.has(slot)) slot = undefined;
        if (slot !== undefined) slots.add(slot);
        const entry: NewPackEntry = {
          ...converted,
          name: file.name ?? fromName.name,
          ...(file.rootNote === undefined ? {} : { rootNote: file.rootNote }),
          ...(slot === undefined ? {} : { slot }),
        };
        await deps.store.appendSample(pack.id, entry);
        imported++;
      }
      deps.onProgress?.(Math.min(at + PACK_IMPORT_BATCH, n), n);
    }
  } catch (e) {
    return abandon(e instanceof Error ? e : new Error(String(e)));
  }
  if (imported === 0) {
    const word = source.kind === 'selection' ? 'selection' : source.kind;
    return abandon(new PackImportRefusal(`No readable audio in that ${word}`));
  }
  return {
    packId: pack.id,
    imported,
    notices: unreadable.length > 0 ? [`Couldn't read ${listNames(unreadable)}.`] : [],
  };
}
