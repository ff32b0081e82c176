// What a finished batch turns into: the ZIP's files with their names, the hand-off to the File
// Manager (free slots or the slots the files came from), and the wording of each outcome.
import { durationOf, type AudioAsset } from '../audio/asset';
import { quantise, type RandomSource } from '../audio/dsp/bitDepth';
import { chunkFileName, DEVICE_TIME_LIMIT_SECONDS, splitIntoChunks } from '../audio/sampleForms';
import { encodeWav16 } from '../audio/wav';
import type { PendingBatch, PendingSample } from '../deviceTools/pending';
import { listNames } from '../platform/exportSaving';
import { safeFileName } from '../platform/fileNames';
import { saveFailureReason } from '../platform/saveFailures';
import type { ZipFile } from '../platform/zip';
import { encodeBatchSample, processingRate } from './processFile';
import { DEFAULT_PRESET_NAME, type BatchSettings } from './settings';
import type { QueueItem } from './queue';
import { countWord, plural } from '../platform/plural';

const T = DEVICE_TIME_LIMIT_SECONDS;

export const stemOf = (name: string): string => name.replace(/\.[^./\\]+$/, '');

/** A name not yet in `taken` (compared without case): " (2)", " (3)" … before the extension. */
export function uniqueEntryName(name: string, taken: Set<string>): string {
  const dot = name.lastIndexOf('.');
  const [stem, ext] = dot > 0 ? [name.slice(0, dot), name.slice(dot)] : [name, ''];
  let candidate = name;
  for (let n = 2; taken.has(candidate.toLowerCase()); n++) candidate = `${stem} (${n})${ext}`;
  taken.add(candidate.toLowerCase());
  return candidate;
}

/** A file name the page supplied, made safe as a ZIP entry (no folders, no reserved names). */
const entryStem = (filename: string) => safeFileName(stemOf(filename)) || 'sample';

export interface ProcessedFile {
  item: QueueItem;
  settings: BatchSettings;
}

/** The ZIP's files: each processed file, or its 40-second parts when it is longer. */
export function zipEntries(files: readonly ProcessedFile[], random?: RandomSource): ZipFile[] {
  const taken = new Set<string>();
  const out: ZipFile[] = [];
  for (const { item, settings } of files) {
    const audio = item.processedBuffer;
    if (!audio || !item.outputWav) continue;
    const stem = entryStem(item.filename);
    const named = (base: string) =>
      uniqueEntryName(`${settings.outputPrefix}${base}${settings.outputSuffix}.wav`, taken);
    if (durationOf(audio) <= T) {
      out.push({ name: named(stem), data: item.outputWav });
      continue;
    }
    const parts = splitIntoChunks(audio, T);
    parts.forEach((part, i) =>
      out.push({
        name: named(stemOf(chunkFileName(`${stem}.wav`, i, parts.length, T))),
        data: encodeBatchSample(part, settings, random),
      }),
    );
  }
  return out;
}

export function zipArchiveName(presetName: string): string {
  const base = safeFileName(presetName.trim()) || 'batch_processed';
  return `${base}.zip`;
}

/** "ZIP Not Saved": what is kept, and what to do next. */
export function unsavedZipMessage(
  count: number,
  outcome: { kind: 'cancelled' } | { kind: 'failed'; error: string },
): string {
  const kept = `${count} processed ${countWord(count, 'file is', 'files are')} kept`;
  if (outcome.kind === 'cancelled') return `${kept}. Choose Save ZIP to save them.`;
  const full =
    saveFailureReason(outcome.error)?.reason === 'the disk is full' ||
    /enospc/i.test(outcome.error);
  const error = full ? "There's no space left in that folder" : outcome.error;
  return `${kept}. ${error}. Check the folder has space and you can save to it, then choose Save ZIP.`;
}

export const UNSAVED_GONE =
  'The processed files from that batch are no longer kept. Run the batch again to save it.';

export function saveFirstMessage(count: number): string {
  return `The last batch's ZIP isn't saved yet. Starting a new batch discards its ${plural(count, 'processed file')}.`;
}

// ---- handing the results to the File Manager ---------------------------------------------------

export interface Notice {
  title: string;
  message: string;
  color: 'green' | 'yellow' | 'red' | 'blue';
  lasting?: boolean;
}

function lengthAdvice(files: readonly ProcessedFile[]): string {
  const one = files.length === 1;
  const [it, them] = one ? ['it', 'it'] : ['them', 'them'];
  if (files.every((f) => f.settings.octaveUp))
    return `Double Speed is already on, so shorten ${it} with a trim or split ${them} with ZIP export.`;
  return `Shorten ${it} with Double Speed or a trim, or split ${them} with ZIP export.`;
}

const namesOf = (files: readonly ProcessedFile[]) => listNames(files.map((f) => f.item.filename));

export function overLimitNotice(files: readonly ProcessedFile[]): Notice | undefined {
  if (files.length === 0) return undefined;
  const n = files.length;
  return {
    title: `${plural(n, 'Sample')} Over ${T}s`,
    message: `${namesOf(files)} may not play in full on the device. ${lengthAdvice(files)}`,
    color: 'yellow',
    lasting: true,
  };
}

/** Processed audio at the chosen depth, stored as 16-bit PCM. */
export function sixteenBitPcm(audio: AudioAsset, settings: BatchSettings, random?: RandomSource) {
  const q = quantise(audio, settings.bitDepth, random);
  const frames = q.frameCount;
  const channels = q.channels.length;
  const out = new Int16Array(frames * channels);
  for (let f = 0; f < frames; f++)
    for (let c = 0; c < channels; c++) {
      const v = Math.max(-1, Math.min(1, q.channels[c][f]));
      out[f * channels + c] = Math.round(v < 0 ? v * 32768 : v * 32767);
    }
  return encodeWav16(out, q.sampleRate, channels);
}

const declaredRate = (s: BatchSettings) => processingRate(s) * (s.octaveUp ? 2 : 1);
const channelCount = (item: QueueItem, s: BatchSettings) =>
  s.channels === 'mono' ? 1 : (item.processedBuffer?.channels.length ?? 1);

/** Every processed file as a sample waiting for free slots. */
export function uploadBatch(
  files: readonly ProcessedFile[],
): PendingBatch & { presetName: string } {
  const samples: PendingSample[] = files.flatMap(({ item, settings }) =>
    item.outputWav
      ? [
          {
            wavData: item.outputWav,
            sampleName: stemOf(item.filename),
            channels: channelCount(item, settings),
            sampleRate: declaredRate(settings),
            format: 's16',
            bitDepth: 16,
          },
        ]
      : [],
  );
  return { samples, presetName: files[0]?.settings.presetName || DEFAULT_PRESET_NAME };
}

export interface WriteBackPlan {
  batch: PendingBatch & { presetName: string };
  notices: Notice[];
}

/** The write-back: only files from a device slot, none over the limit. */
export function writeBackPlan(
  files: readonly ProcessedFile[],
  placement: 'overwrite' | 'free_slots',
  random?: RandomSource,
): WriteBackPlan {
  const notices: Notice[] = [];
  const fromDevice = files.filter((f) => f.item.deviceOrigin);
  const imported = files.length - fromDevice.length;
  const over = fromDevice.filter((f) => f.item.overDeviceLimit);
  const written = fromDevice.filter((f) => !f.item.overDeviceLimit);
  if (over.length > 0) {
    const n = over.length;
    notices.push({
      title: `${plural(n, 'Sample')} Not Written Back`,
      message: `${namesOf(over)} ${countWord(n, 'is', 'are')} over ${T}s after processing, so ${countWord(n, 'it was', 'they were')} skipped. ${lengthAdvice(over)}`,
      color: 'yellow',
      lasting: true,
    });
  }
  if (fromDevice.length === 0)
    notices.push({
      title: 'Nothing to write back',
      message: 'None of the processed samples came from a device slot.',
      color: 'yellow',
    });
  else if (imported > 0)
    notices.push({
      title: 'Some files not written back',
      message: `${imported} imported ${countWord(imported, 'file', 'files')} cannot be written back (only samples loaded from the device can). ${written.length} device ${countWord(written.length, 'sample', 'samples')} will be written.`,
      color: 'yellow',
    });
  const samples: PendingSample[] = written.flatMap(({ item, settings }) => {
    const origin = item.deviceOrigin;
    const audio = item.processedBuffer;
    if (!origin || !audio) return [];
    const sampleName = `${settings.outputPrefix}${stemOf(item.filename)}${settings.outputSuffix}`;
    const wavData =
      placement === 'overwrite'
        ? sixteenBitPcm(audio, settings, random)
        : encodeBatchSample(audio, settings, random);
    const edits: Record<string, unknown> = {};
    for (const key of item.editedSlotSettings) edits[key] = settings[key];
    return [
      {
        wavData,
        sampleName,
        channels: channelCount(item, settings),
        sampleRate: declaredRate(settings),
        format: 's16',
        bitDepth: 16,
        originSlot: origin.slot,
        originNodeId: origin.nodeId,
        originDeviceSerial: origin.serial,
        slotSettings: origin.slotSettings,
        slotLooped: origin.looped,
        slotSettingEdits: edits,
        doubleSpeed: settings.octaveUp,
      },
    ];
  });
  return {
    batch: {
      samples,
      writeBack: { placement },
      presetName: files[0]?.settings.presetName || DEFAULT_PRESET_NAME,
    },
    notices,
  };
}
