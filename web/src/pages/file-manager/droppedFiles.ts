// The audio files of a drop: folders are walked, only supported files are kept, sorted by name.
import { isSupportedAudioName } from '../../deviceTools/fileManager/sending';

interface Entry {
  isFile: boolean;
  isDirectory: boolean;
  name: string;
  file?(ok: (f: File) => void, fail: (e: unknown) => void): void;
  createReader?(): { readEntries(ok: (e: Entry[]) => void, fail: (e: unknown) => void): void };
}

/** Folders deeper than this are not walked (a link loop must not hang the page). */
const MAX_DEPTH = 16;

async function walk(entry: Entry, depth: number, out: File[]): Promise<void> {
  if (entry.isFile && entry.file) {
    out.push(await new Promise<File>((ok, fail) => entry.file!(ok, fail)));
    return;
  }
  if (!entry.isDirectory || !entry.createReader || depth >= MAX_DEPTH) return;
  const reader = entry.createReader();
  for (;;) {
    const batch = await new Promise<Entry[]>((ok, fail) => reader.readEntries(ok, fail));
    if (batch.length === 0) break;
    for (const child of batch) await walk(child, depth + 1, out);
  }
}

export async function filesOfDrop(data: DataTransfer): Promise<File[]> {
  const files: File[] = [];
  const entries = [...data.items]
    .map((i) => (i.webkitGetAsEntry?.() ?? null) as unknown as Entry | null)
    .filter((e): e is Entry => e !== null);
  if (entries.length > 0) {
    for (const e of entries) await walk(e, 0, files).catch(() => {});
  } else {
    files.push(...data.files);
  }
  return files
    .filter((f) => isSupportedAudioName(f.name))
    .sort((a, b) => a.name.localeCompare(b.name));
}
