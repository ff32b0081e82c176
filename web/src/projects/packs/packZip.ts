// A pack as a ZIP and back. Saving writes `samples/`, `manifest.json` and `README.txt` stored
// without compression. Reading treats the archive as untrusted: the entry count and the sizes
// it declares are checked before anything is inflated, entry names are cut to their base names
// and never become paths, and the manifest is checked field by field before anything is stored.
import { parseBoundedJson } from '../../platform/boundedJson';
import { formatBytesBinary } from '../../platform/bytes';
import { errorMessage } from '../../platform/errors';
import { safeFileName } from '../../platform/fileNames';
import { PRODUCT_SITE } from '../../platform/links';
import { log } from '../../platform/log';
import { createZip, listZip, readZip, ZipError, type ZipEntry } from '../../platform/zip';
import { naturalCompare } from './naturalOrder';
import { MAX_PACK_BYTES, MAX_PACK_FILES, type SamplePack } from './store';

const P = '[SamplePacks]';
export const AUDIO_FILE = /\.(wav|wave|aif|aiff|mp3)$/i;
/** Entries an archive may list at all (folders, the manifest, stray files); more is refused. */
export const MAX_ZIP_ENTRIES = 4 * MAX_PACK_FILES;
const MAX_MANIFEST_BYTES = 1024 * 1024;
const MAX_TEXT = 200;
const MAX_DESCRIPTION = 2000;
const MAX_TAGS = 32;
const MAX_TAG = 64;

// Saving.

/** The member names of the entries: safe names, "sample_<n>" when empty, "_2"... on repeats. */
export function exportSampleNames(names: readonly string[]): string[] {
  const used = new Set<string>();
  return names.map((raw, i) => {
    const stem = safeFileName(raw.normalize('NFC').trim()) || `sample_${i + 1}`;
    let name = stem;
    for (let n = 2; used.has(name.toLowerCase()); n++) name = `${stem}_${n}`;
    used.add(name.toLowerCase());
    return `${name}.wav`;
  });
}

export function packZipFileName(packName: string): string {
  return `${safeFileName(packName.trim()) || 'sample-pack'}.zip`;
}

export function packReadme(pack: Pick<SamplePack, 'name' | 'description' | 'samples'>): string {
  const n = pack.samples.length;
  return [
    pack.name,
    ...(pack.description ? [pack.description] : []),
    n === 1 ? '1 sample.' : `${n} samples.`,
    '',
    'Made with Kestrin, the sample tool for Teenage Engineering EP devices.',
    'To import this pack: open Kestrin, go to Sample Packs and drop this zip in.',
    `Get Kestrin at ${PRODUCT_SITE}`,
    '',
  ].join('\n');
}

export function packManifest(pack: SamplePack, files: readonly string[], exportedAt: number) {
  return {
    formatVersion: 1,
    name: pack.name,
    ...(pack.description ? { description: pack.description } : {}),
    tags: pack.tags ?? [],
    createdAt: new Date(pack.createdAt).toISOString(),
    exportedAt: new Date(exportedAt).toISOString(),
    sampleCount: pack.samples.length,
    samples: pack.samples.map((s, i) => ({
      file: `samples/${files[i]}`,
      name: s.name,
      sampleRate: s.sampleRate,
      bitDepth: s.bitDepth,
      channels: s.channels,
      ...(s.rootNote === undefined ? {} : { rootNote: s.rootNote }),
      ...(s.sourceLabel === undefined ? {} : { sourceLabel: s.sourceLabel }),
      ...(s.slot === undefined ? {} : { slot: s.slot }),
    })),
  };
}

/** The pack (with its audio) as a stored ZIP, and the name to save it under. */
export function buildPackZip(
  pack: SamplePack,
  exportedAt: number,
): { fileName: string; bytes: Uint8Array } {
  const files = exportSampleNames(pack.samples.map((s) => s.name));
  const encoder = new TextEncoder();
  const manifest = JSON.stringify(packManifest(pack, files, exportedAt), null, 2);
  const bytes = createZip(
    [
      ...pack.samples.map((s, i) => ({ name: `samples/${files[i]}`, data: s.audioData })),
      { name: 'manifest.json', data: encoder.encode(manifest) },
      { name: 'README.txt', data: encoder.encode(packReadme(pack)) },
    ],
    0,
  );
  return { fileName: packZipFileName(pack.name), bytes };
}

// Reading.

export interface PackFile {
  /** The base name the file had in its folder or archive. */
  fileName: string;
  bytes: Uint8Array;
  name?: string;
  rootNote?: number;
  slot?: number;
}

export interface PackZipRead {
  name: string;
  description?: string;
  tags?: string[];
  files: PackFile[];
  notices: string[];
}

export class PackImportRefusal extends Error {
  constructor(message: string) {
    super(message);
    this.name = 'PackImportRefusal';
  }
}

/** The last part of an entry name, whichever separator the archive used. */
export function baseNameOf(entryName: string): string {
  const parts = entryName.split(/[/\\]/);
  return parts[parts.length - 1];
}

function isLooseAudio(e: ZipEntry): boolean {
  if (e.isDirectory || e.name.startsWith('__MACOSX/')) return false;
  const base = baseNameOf(e.name);
  return base !== '' && !base.startsWith('.') && AUDIO_FILE.test(base);
}

interface ManifestSample {
  file: string;
  name?: string;
  rootNote?: number;
  slot?: number;
}

interface Manifest {
  name?: string;
  description?: string;
  tags: string[];
  samples: ManifestSample[];
}

const isObject = (v: unknown): v is Record<string, unknown> =>
  typeof v === 'object' && v !== null && !Array.isArray(v);

function text(v: unknown, field: string, max: number): string | undefined {
  if (v === undefined || v === null) return undefined;
  if (typeof v !== 'string') throw new Error(`${field} is not text`);
  if (v.length > max) throw new Error(`${field} is longer than ${max} characters`);
  return v;
}

function wholeIn(v: unknown, field: string, lo: number, hi: number): number | undefined {
  if (v === undefined || v === null) return undefined;
  if (typeof v !== 'number' || !Number.isInteger(v) || v < lo || v > hi)
    throw new Error(`${field} is not a whole number from ${lo} to ${hi}`);
  return v;
}

/** The manifest's fields, every one checked; anything out of bounds makes it unusable. */
export function parsePackManifest(textIn: string): Manifest {
  const raw = parseBoundedJson(textIn, { maxChars: MAX_MANIFEST_BYTES, maxDepth: 8 });
  if (!isObject(raw)) throw new Error('the manifest is not an object');
  if (!Array.isArray(raw.samples) || raw.samples.length === 0)
    throw new Error('the manifest lists no samples');
  if (raw.samples.length > MAX_ZIP_ENTRIES) throw new Error('the manifest lists too many samples');
  const tagsIn = raw.tags ?? [];
  if (!Array.isArray(tagsIn) || tagsIn.length > MAX_TAGS) throw new Error('tags are not a list');
  const tags: string[] = [];
  for (const t of tagsIn) {
    const tag = text(t, 'a tag', MAX_TAG)?.trim();
    if (tag && !tags.includes(tag)) tags.push(tag);
  }
  const samples = raw.samples.map((s: unknown, i): ManifestSample => {
    if (!isObject(s)) throw new Error(`sample ${i + 1} is not an object`);
    const file = text(s.file, `sample ${i + 1}'s file`, 1024);
    if (!file) throw new Error(`sample ${i + 1} names no file`);
    const name = text(s.name, `sample ${i + 1}'s name`, MAX_TEXT)?.trim();
    const rootNote = wholeIn(s.rootNote, `sample ${i + 1}'s root note`, 0, 127);
    const slot = wholeIn(s.slot, `sample ${i + 1}'s slot`, 1, 999);
    return {
      file,
      ...(name ? { name } : {}),
      ...(rootNote === undefined ? {} : { rootNote }),
      ...(slot === undefined ? {} : { slot }),
    };
  });
  return {
    name: text(raw.name, 'the name', MAX_TEXT)?.trim() || undefined,
    description: text(raw.description, 'the description', MAX_DESCRIPTION)?.trim() || undefined,
    tags,
    samples,
  };
}

const zipBaseName = (zipName: string) => baseNameOf(zipName).replace(/\.zip$/i, '');

/**
 * The files of a pack ZIP and the pack's fields, from its manifest when that is usable and
 * otherwise every audio file in name order. Refusals are thrown as `PackImportRefusal`.
 */
export function readPackZip(zipBytes: Uint8Array, zipName: string): PackZipRead {
  let entries: ZipEntry[];
  try {
    entries = listZip(zipBytes, MAX_ZIP_ENTRIES);
  } catch (e) {
    throw new PackImportRefusal(
      e instanceof ZipError && e.code === 'too-many-entries'
        ? `That zip lists too many files to import. The limit is ${MAX_PACK_FILES} samples.`
        : `That zip couldn't be read: ${errorMessage(e)}`,
    );
  }
  const byName = new Map(entries.filter((e) => !e.isDirectory).map((e) => [e.name, e]));
  let manifest: Manifest | null = null;
  const manifestEntry = byName.get('manifest.json');
  if (manifestEntry) {
    try {
      const [file] = readZip(
        zipBytes,
        {
          maxEntries: MAX_ZIP_ENTRIES,
          maxEntryBytes: MAX_MANIFEST_BYTES,
          maxTotalBytes: MAX_MANIFEST_BYTES,
        },
        (e) => e === manifestEntry || e.name === manifestEntry.name,
      );
      manifest = parsePackManifest(new TextDecoder().decode(file.data));
      for (const s of manifest.samples)
        if (!byName.has(s.file)) throw new Error(`${s.file} is not in the zip`);
    } catch (e) {
      log('warn', `${P} Zip manifest unreadable, falling back to loose import: ${errorMessage(e)}`);
      manifest = null;
    }
  }
  const listed: { entry: ZipEntry; sample?: ManifestSample }[] = manifest
    ? manifest.samples.map((s) => ({ entry: byName.get(s.file) as ZipEntry, sample: s }))
    : entries
        .filter(isLooseAudio)
        .sort((a, b) => naturalCompare(a.name, b.name))
        .map((entry) => ({ entry }));
  const notices: string[] = [];
  const taken = listed.slice(0, MAX_PACK_FILES);
  if (listed.length > MAX_PACK_FILES)
    notices.push(
      `That zip has ${listed.length} files; only the first ${MAX_PACK_FILES} were imported (limit ${MAX_PACK_FILES}).`,
    );
  const declared = taken.reduce((n, t) => n + t.entry.size, 0);
  if (declared > MAX_PACK_BYTES)
    throw new PackImportRefusal(
      `That zip is too large to import (${formatBytesBinary(declared)}). The limit is ${formatBytesBinary(MAX_PACK_BYTES)}.`,
    );
  const wanted = new Set(taken.map((t) => t.entry.name));
  let files: Map<string, Uint8Array>;
  try {
    files = new Map(
      readZip(
        zipBytes,
        {
          maxEntries: MAX_ZIP_ENTRIES,
          maxEntryBytes: MAX_PACK_BYTES,
          maxTotalBytes: MAX_PACK_BYTES,
        },
        (e) => wanted.has(e.name),
      ).map((f) => [f.name, f.data]),
    );
  } catch (e) {
    throw new PackImportRefusal(`That zip couldn't be read: ${errorMessage(e)}`);
  }
  const fallbackName = zipBaseName(zipName) || 'Imported pack';
  return {
    name: manifest?.name ?? fallbackName,
    ...(manifest?.description ? { description: manifest.description } : {}),
    ...(manifest && manifest.tags.length > 0 ? { tags: manifest.tags } : {}),
    files: taken.map(({ entry, sample }) => ({
      fileName: baseNameOf(entry.name),
      bytes: files.get(entry.name) ?? new Uint8Array(0),
      ...(sample?.name ? { name: sample.name } : {}),
      ...(sample?.rootNote === undefined ? {} : { rootNote: sample.rootNote }),
      ...(sample?.slot === undefined ? {} : { slot: sample.slot }),
    })),
    notices,
  };
}
