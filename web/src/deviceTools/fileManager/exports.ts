// Samples saved off the device as WAV files: one, several (a folder on the desktop, one ZIP
// elsewhere, capped so a phone or browser tab does not run out of memory), or a ZIP with a name
// for every file even when samples share one.
import { isNativeShell } from '../../platform/bridge';
import { errorMessage } from '../../platform/errors';
import {
  EXPORT_ZIP_LIMIT,
  saveExportedFile,
  saveFilesToFolder,
  type FileToSave,
} from '../../platform/exportSaving';
import { resultVerb, type ExportResult } from '../../platform/files';
import { safeFileName } from '../../platform/fileNames';
import { createZip, zipSizeEstimate } from '../../platform/zip';
import type { SoundMetadata } from '../../sampler/metadata';
import { wavOfDeviceSound } from '../../sampler/projectTransfers';

export const ZIP_TOO_LARGE =
  'On a phone or in the browser, you can export up to about 100 MB at once. Export fewer samples, or use the desktop app.';
export const SAMPLES_ZIP = 'samples.zip';
export const CHOOSE_FOLDER = 'Choose folder for downloads';

export interface ExportSample {
  slot: number;
  name: string | null | undefined;
  nodeId: number;
  size: number;
  metadata: SoundMetadata | null | undefined;
}

/** The raw sample as a 16-bit WAV: its rate and channels, the device's 46,875 Hz mono when unknown. */
export const deviceWav = (pcm: Uint8Array, metadata: SoundMetadata | null | undefined) =>
  wavOfDeviceSound(pcm, metadata);

/** "<name>.wav", made file-safe; "sample_<slot>.wav" for a sample with no name. */
export function wavFileName(name: string | null | undefined, slot: number): string {
  return `${safeFileName((name ?? '').trim()) || `sample_${slot}`}.wav`;
}

/**
 * The ZIP's names: "<name>.wav", then "<name> (<slot>).wav", then "<name> (<slot>-<k>).wav",
 * compared without regard to case.
 */
export function zipEntryNames(
  samples: readonly { slot: number; name?: string | null }[],
): string[] {
  const taken = new Set<string>();
  return samples.map(({ slot, name }) => {
    const base = (name ?? '').trim().replace(/[/\\]/g, '-') || `slot ${slot}`;
    const free = (c: string) => !taken.has(c.toLowerCase());
    let c = `${base}.wav`;
    if (!free(c)) c = `${base} (${slot}).wav`;
    for (let k = 2; !free(c); k++) c = `${base} (${slot}-${k}).wav`;
    taken.add(c.toLowerCase());
    return c;
  });
}

const samplesWord = (n: number) => (n === 1 ? 'sample' : 'samples');

export interface ExportDeps {
  /** The sample's audio (from the device, or the cache where the caller allows). */
  read(sample: ExportSample): Promise<Uint8Array>;
  progress(i: number, n: number): void;
  /** Defaults to whether the page runs inside the desktop shell. */
  desktop?: boolean;
}

export interface ExportReport {
  tone: 'done' | 'partial' | 'failed' | 'cancelled';
  message: string;
  /** Files saved (or the ZIP's count). */
  count: number;
}

async function readAll(samples: readonly ExportSample[], deps: ExportDeps) {
  const read: { sample: ExportSample; pcm: Uint8Array }[] = [];
  for (let i = 0; i < samples.length; i++) {
    deps.progress(i + 1, samples.length);
    read.push({ sample: samples[i], pcm: await deps.read(samples[i]) });
  }
  return read;
}

/** "Export WAV": one sample from the device. */
export async function exportOneWav(
  sample: ExportSample,
  deps: Pick<ExportDeps, 'read'>,
): Promise<{ result: ExportResult; hasData: boolean }> {
  const pcm = await deps.read(sample);
  const result = await saveExportedFile(
    deviceWav(pcm, sample.metadata),
    wavFileName(sample.name, sample.slot),
    {
      kind: 'file-manager-wav',
      title: 'Export WAV',
      filters: [{ name: 'WAV Audio', extensions: ['wav'] }],
    },
  );
  return { result, hasData: pcm.length > 0 };
}

function zipOf(files: readonly FileToSave[], desktop: boolean): Uint8Array {
  const estimate = zipSizeEstimate(files.map((f) => ({ name: f.name, bytes: f.data.length })));
  if (!desktop && estimate > EXPORT_ZIP_LIMIT) throw new Error(ZIP_TOO_LARGE);
  return createZip(files, 0);
}

/** The limit checked before anything is read: the sizes the listing gave. */
export function overZipLimit(samples: readonly ExportSample[]): boolean {
  return (
    zipSizeEstimate(
      samples.map((s) => ({ name: wavFileName(s.name, s.slot), bytes: s.size + 44 })),
    ) > EXPORT_ZIP_LIMIT
  );
}

const TOO_LARGE_REPORT: ExportReport = { tone: 'failed', message: ZIP_TOO_LARGE, count: 0 };

/** "Download (<n>)" / "Export WAV (<n>)": into a picked folder on the desktop, one ZIP elsewhere. */
export async function exportSeveralWavs(
  samples: readonly ExportSample[],
  deps: ExportDeps,
): Promise<ExportReport> {
  const desktop = deps.desktop ?? isNativeShell();
  if (!desktop && overZipLimit(samples)) return TOO_LARGE_REPORT;
  const files = (await readAll(samples, deps)).map(({ sample, pcm }) => ({
    name: wavFileName(sample.name, sample.slot),
    data: deviceWav(pcm, sample.metadata),
  }));
  if (desktop) {
    const saved = await saveFilesToFolder(files, { title: CHOOSE_FOLDER });
    if (saved.result === 'cancelled') return { tone: 'cancelled', message: '', count: 0 };
    const folder = saved.folder.split(/[/\\]/).filter(Boolean).pop() ?? saved.folder;
    const ok = saved.files.filter((f) => f.status === 'saved').length;
    const bad = saved.files.length - ok;
    const lines = [
      ...(ok > 0 ? [`Saved ${ok} ${samplesWord(ok)} to ${folder}.`] : []),
      ...(bad > 0 ? [`${bad} ${samplesWord(bad)} couldn't be saved to ${folder}.`] : []),
    ];
    return {
      tone: bad === 0 ? 'done' : ok === 0 ? 'failed' : 'partial',
      message: lines.join(' '),
      count: ok,
    };
  }
  return saveZip(files, desktop);
}

async function saveZip(files: readonly FileToSave[], desktop: boolean): Promise<ExportReport> {
  let data: Uint8Array;
  try {
    data = zipOf(files, desktop);
  } catch (e) {
    return { tone: 'failed', message: errorMessage(e), count: 0 };
  }
  const result = await saveExportedFile(data, SAMPLES_ZIP, {
    kind: 'file-manager-zip',
    title: 'Export ZIP',
    filters: [{ name: 'ZIP Archive', extensions: ['zip'] }],
  });
  if (result.result === 'cancelled') return { tone: 'cancelled', message: '', count: 0 };
  const n = files.length;
  return {
    tone: 'done',
    message: `${resultVerb(result.result)} ${n} ${samplesWord(n)} as ${SAMPLES_ZIP}.`,
    count: n,
  };
}

/** "Export ZIP": one WAV per sample, each with a name of its own. */
export async function exportZip(
  samples: readonly ExportSample[],
  deps: ExportDeps,
): Promise<ExportReport> {
  const desktop = deps.desktop ?? isNativeShell();
  if (!desktop && overZipLimit(samples)) return TOO_LARGE_REPORT;
  const read = await readAll(samples, deps);
  const names = zipEntryNames(read.map(({ sample }) => ({ slot: sample.slot, name: sample.name })));
  return saveZip(
    read.map(({ sample, pcm }, i) => ({ name: names[i], data: deviceWav(pcm, sample.metadata) })),
    desktop,
  );
}
