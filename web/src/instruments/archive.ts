// Instrument archives come from the community service and from other people's files, so they
// are opened only through the capped ZIP reader: the entry count and declared sizes are checked
// before anything inflates, and entries are looked up by name among the archive's own entries.
import { readWav, type AudioAsset } from '../audio';
import { messageOf } from './patch';
import { listZip, readZip, type ZipFile, type ZipLimits } from '../platform/zip';

export const INSTRUMENT_ZIP_LIMITS: ZipLimits = {
  maxEntries: 1024,
  maxEntryBytes: 256 * 1024 * 1024,
  maxTotalBytes: 1024 * 1024 * 1024,
};

/** Descriptions (patch.json, manifest.json, .sfz text) are small; a huge one is refused. */
const TEXT_LIMITS: ZipLimits = {
  maxEntries: INSTRUMENT_ZIP_LIMITS.maxEntries,
  maxEntryBytes: 4 * 1024 * 1024,
  maxTotalBytes: 4 * 1024 * 1024,
};

export const isZip = (b: Uint8Array): boolean => b.length >= 2 && b[0] === 0x50 && b[1] === 0x4b;

export type Archive = Map<string, Uint8Array>;

export type Opened = { ok: true; archive: Archive } | { ok: false; message: string };

/** Every file of the archive by its entry name, or why it could not be read. */
export function openArchive(bytes: Uint8Array, limits = INSTRUMENT_ZIP_LIMITS): Opened {
  try {
    const files: ZipFile[] = readZip(bytes, limits);
    return { ok: true, archive: new Map(files.map((f) => [f.name, f.data])) };
  } catch (e) {
    return { ok: false, message: messageOf(e) };
  }
}

/** The names of the archive's files, or nothing when it cannot be listed. */
export function entryNames(bytes: Uint8Array): string[] | undefined {
  try {
    return listZip(bytes, INSTRUMENT_ZIP_LIMITS.maxEntries)
      .filter((e) => !e.isDirectory)
      .map((e) => e.name);
  } catch {
    return undefined;
  }
}

/** The text of the first entry the test accepts, read under the small text caps. */
export function readTextEntry(
  bytes: Uint8Array,
  accept: (name: string) => boolean,
): { name: string; text: string } | undefined {
  try {
    const names = entryNames(bytes);
    const name = names?.find(accept);
    if (name === undefined) return undefined;
    const [file] = readZip(bytes, TEXT_LIMITS, (e) => e.name === name);
    return file ? { name, text: new TextDecoder().decode(file.data) } : undefined;
  } catch {
    return undefined;
  }
}

/** An archive entry by its full name, else by its last path component. */
export function findEntry(archive: Archive, name: string): Uint8Array | undefined {
  const exact = archive.get(name);
  if (exact) return exact;
  const base = lastComponent(name);
  for (const [entry, data] of archive) if (lastComponent(entry) === base) return data;
  return undefined;
}

export const lastComponent = (name: string): string => name.slice(name.lastIndexOf('/') + 1);

/** JSON of a value or nothing; a parse failure is not an exception here. */
export function parseJson(
  text: string,
): { ok: true; value: unknown } | { ok: false; message: string } {
  try {
    return { ok: true, value: JSON.parse(text) };
  } catch (e) {
    return { ok: false, message: messageOf(e) };
  }
}

/**
 * Decodes each archive entry once, however many regions name it: a hostile patch listing one
 * large sample a thousand times must not decode it a thousand times.
 */
export function wavDecoder(): (data: Uint8Array) => AudioAsset | undefined {
  const done = new Map<Uint8Array, AudioAsset | undefined>();
  return (data) => {
    if (!done.has(data)) {
      try {
        done.set(data, readWav(data).asset);
      } catch {
        done.set(data, undefined);
      }
    }
    return done.get(data);
  };
}
