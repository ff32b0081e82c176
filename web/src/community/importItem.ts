// Importing a shared item into the Sample Editor. The download is untrusted: its size is capped
// before and while it is read, and only audio the editor knows (or a patch the conversion turns
// into an EP-40 multisample) goes on.
import type { ImportConversion } from '../instruments';
import { BodyTooLarge } from './network';
import type { VantorelClient } from './client';

export const IMPORT_LIMIT = 26_214_400;

export class ImportFailure extends Error {
  constructor(message: string) {
    super(message);
    this.name = 'ImportFailure';
  }
}

export interface ImportedFile {
  name: string;
  type: string;
  bytes: Uint8Array;
}

export type Prepared =
  | { kind: 'ready'; file: ImportedFile }
  | { kind: 'confirm'; file: ImportedFile; details: string[]; fidelity: string };

/** The item's title as a file name: runs of other characters become one "_", at most 60. */
export function importName(title: string): string {
  const base = title.trim() ? title : 'patch';
  return base.replace(/[^A-Za-z0-9._-]+/g, '_').slice(0, 60);
}

export function extensionFor(contentType: string): string {
  const t = contentType.toLowerCase();
  if (/(aiff|aif|x-aiff)/.test(t)) return 'aif';
  if (/(mpeg|mp3)/.test(t)) return 'mp3';
  if (t.includes('flac')) return 'flac';
  return 'wav';
}

const ascii = (b: Uint8Array, at: number, text: string) =>
  b.length >= at + text.length && [...text].every((c, i) => b[at + i] === c.charCodeAt(0));

export function isEditorAudio(b: Uint8Array): boolean {
  return (
    (ascii(b, 0, 'RIFF') && ascii(b, 8, 'WAVE')) ||
    (ascii(b, 0, 'FORM') && (ascii(b, 8, 'AIFF') || ascii(b, 8, 'AIFC')))
  );
}

/** The item's bytes and content type; refused past the cap before or while reading. */
export async function downloadItem(
  client: VantorelClient,
  id: string,
): Promise<{ bytes: Uint8Array; contentType: string }> {
  const reply = await client.fetchWithoutAuth(client.downloadUrl(id), IMPORT_LIMIT);
  // A reply refused at its head: its body is not wanted.
  const refuse = (message: string) => {
    reply.cancel();
    return new ImportFailure(message);
  };
  if (reply.status === 404 || reply.status === 410)
    throw refuse('This item is no longer available.');
  if (reply.status === 429) throw refuse('Too many requests. Please try again shortly.');
  if (reply.status < 200 || reply.status >= 300) throw refuse(`Download failed (${reply.status}).`);
  const declared = reply.headers['content-length'];
  if (declared !== undefined && Number(declared) > IMPORT_LIMIT)
    throw refuse('That file is too large to import.');
  let bytes: Uint8Array;
  try {
    bytes = await reply.body(IMPORT_LIMIT);
  } catch (e) {
    if (e instanceof BodyTooLarge) throw new ImportFailure('That file is too large to import.');
    throw e;
  }
  if (bytes.length === 0) throw new ImportFailure('The download was empty.');
  return { bytes, contentType: reply.headers['content-type'] ?? '' };
}

/** Turns downloaded bytes into the file the editor loads, or a conversion to confirm. */
export async function prepareImport(
  title: string,
  download: { bytes: Uint8Array; contentType: string },
  convert: (bytes: Uint8Array) => Promise<ImportConversion>,
): Promise<Prepared> {
  const name = importName(title);
  const conversion = await convert(download.bytes);
  if (conversion.kind === 'error') throw new ImportFailure(conversion.message);
  if (conversion.kind === 'converted') {
    const { bytes, loss } = conversion.conversion;
    const file = { name: `${name}.wav`, type: 'audio/wav', bytes };
    return loss.fidelity === 'full'
      ? { kind: 'ready', file }
      : {
          kind: 'confirm',
          file,
          details: loss.entries.map((e) => e.detail),
          fidelity: loss.fidelity,
        };
  }
  if (!isEditorAudio(download.bytes))
    throw new ImportFailure('This item is not an audio file the editor can import.');
  const ct = download.contentType.split(';')[0].trim();
  return {
    kind: 'ready',
    file: {
      name: `${name}.${extensionFor(ct)}`,
      type: ct.toLowerCase().startsWith('audio/') ? ct : 'audio/wav',
      bytes: download.bytes,
    },
  };
}
