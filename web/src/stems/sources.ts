// Choosing the song to split: a file from the open dialog, or bytes that are not a file on disk
// (a dropped file, the Sample Editor's sample) staged into the cache first. Each choice is
// prepared by the engine; a reply for a superseded choice is dropped and its staged copy deleted.
import type { PcmBuffer } from '../audio';
import { encodeWavFromAudio } from '../audio/wav';
import { openFileDialog } from '../platform/files';
import { BaseDirectory, callCommand, fs, resolveDirectory } from '../platform/native';
import { packStore } from '../projects/services';
import { STAGING_FOLDER } from './client';
import { stemsClient, stemsHooks } from './index';
import { withoutExtension } from './model';
import { AUDIO_EXTENSIONS, stagedName } from './staging';

let choice = 0;

/** Whether a source path is a copy the page staged (and so the page's to delete). */
const isStagedCopy = (path: string | null | undefined): path is string =>
  Boolean(path?.includes(`/${STAGING_FOLDER}/`));

/** The open dialog, then the source's preparation. */
export async function browseForSource(): Promise<void> {
  const path = await openFileDialog({
    title: 'Choose an Audio File',
    filters: [{ name: 'Audio', extensions: AUDIO_EXTENSIONS }],
  });
  if (!path) return;
  await takeSource(path, ++choice);
}

/** `name`: a staged source's own name, which its staged copy carries only behind a prefix. */
async function takeSource(path: string, mine: number, name?: string): Promise<void> {
  let source = {
    path,
    name: name ?? path.split(/[/\\]/).pop() ?? path,
    durationSeconds: null as number | null,
  };
  try {
    const r = (await callCommand('stems_prepare_source', { sourcePath: path })) as {
      path?: unknown;
      name?: unknown;
      durationSeconds?: unknown;
    };
    if (typeof r?.path === 'string')
      source = {
        path: r.path,
        name: name ?? (typeof r.name === 'string' ? r.name : source.name),
        durationSeconds:
          typeof r.durationSeconds === 'number' && Number.isFinite(r.durationSeconds)
            ? r.durationSeconds
            : null,
      };
  } catch {
    // The chosen path itself is split, its length unknown.
  }
  if (mine !== choice) {
    if (isStagedCopy(source.path)) void fs.remove(source.path).catch(() => null);
    return;
  }
  const previous = stemsClient.get().draft.sourcePath;
  if (previous !== source.path && isStagedCopy(previous))
    void fs.remove(previous).catch(() => null);
  stemsClient.clearError();
  stemsClient.setDraft({
    sourcePath: source.path,
    sourceName: source.name,
    sourceDuration: source.durationSeconds,
    region: null,
  });
}

/** Bytes staged in the cache under `name`, then prepared like a chosen file. */
async function stageSource(name: string, bytesOf: () => Promise<Uint8Array>): Promise<boolean> {
  const mine = ++choice;
  let path: string;
  try {
    const bytes = await bytesOf();
    const relative = `${STAGING_FOLDER}/${stagedName(crypto.randomUUID(), name)}`;
    await fs.mkdir(STAGING_FOLDER, BaseDirectory.AppCache);
    await fs.writeFile(relative, bytes, BaseDirectory.AppCache, { createNew: true });
    path = await resolveDirectory(BaseDirectory.AppCache, relative);
  } catch {
    stemsHooks.notify({
      id: 'stems-staging',
      title: 'Could Not Use That File',
      message: 'The file could not be prepared for separation.',
      color: 'red',
    });
    return false;
  }
  if (mine !== choice) {
    void fs.remove(path).catch(() => null);
    return false;
  }
  await takeSource(path, mine, name);
  return true;
}

/** A dropped song. */
export async function stageDroppedFile(file: File): Promise<void> {
  await stageSource(file.name, async () => new Uint8Array(await file.arrayBuffer()));
}

export interface EditorSampleLike {
  name: string;
  audioBuffer: PcmBuffer | null;
}

/**
 * The Sample Editor's sample as a 16-bit WAV "<name>.wav" of at most two channels; null unless
 * the editor holds exactly one sample with audio.
 */
export function editorSampleWav(
  files: readonly EditorSampleLike[],
): { name: string; bytes: Uint8Array } | null {
  const buffer = files.length === 1 ? files[0].audioBuffer : null;
  if (!buffer || buffer.length === 0 || buffer.numberOfChannels === 0) return null;
  const channels: Float32Array[] = [];
  for (let c = 0; c < Math.min(2, buffer.numberOfChannels); c++)
    channels.push(buffer.getChannelData(c));
  return {
    name: `${withoutExtension(files[0].name) || 'Sample'}.wav`,
    bytes: encodeWavFromAudio({
      sampleRate: buffer.sampleRate,
      frameCount: buffer.length,
      channels,
    }),
  };
}

/** The Sample Editor's one sample as the song to split; false when there is none to use. */
export async function stageEditorSample(files: readonly EditorSampleLike[]): Promise<boolean> {
  const wav = editorSampleWav(files);
  if (!wav) return false;
  return stageSource(wav.name, () => Promise.resolve(wav.bytes));
}

/** A library sample as the song to split, staged as "<sample name>.wav"; false when its audio
 * cannot be read or staged. */
export async function stageLibrarySample(
  packId: string,
  sample: { id: string; name: string },
): Promise<boolean> {
  let bytes: Uint8Array | undefined;
  try {
    bytes = (await packStore.getEntry(packId, sample.id))?.audioData;
  } catch {
    bytes = undefined;
  }
  if (!bytes || bytes.length === 0) return false;
  const audio = bytes;
  return stageSource(`${withoutExtension(sample.name) || 'Sample'}.wav`, () =>
    Promise.resolve(audio),
  );
}

/**
 * "Choose a Different Song": source, region, draft and result cleared, then the staged copies of
 * the song deleted: the page's own copy and the shown split's prepared input.
 */
export async function chooseDifferentSong(jobId: string | null): Promise<void> {
  ++choice; // a preparation still answering is for a superseded choice
  const previous = stemsClient.get().draft.sourcePath;
  stemsClient.setDraft({ sourcePath: null, sourceName: null, sourceDuration: null, region: null });
  stemsClient.resetResult();
  await Promise.all([
    isStagedCopy(previous) ? fs.remove(previous).catch(() => null) : null,
    jobId ? stemsClient.clearPreparedInput(jobId) : null,
  ]);
}
