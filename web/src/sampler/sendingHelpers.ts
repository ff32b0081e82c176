// What the sending pages ask before they send: a file as WAV, how much room it will take on the
// device, how long it plays, and lists of names that fit in a sentence.
import { audioBackend, type AudioBackend } from '../audio/backend';
import { isOverDeviceTime } from '../audio/sampleForms';
import { prepareWavForDevice } from '../audio/sampleForms';
import { isRiffWave } from '../audio/riff';
import { parseWavHeader, wavDurationFromHeader, type ByteSource } from '../audio/wav';
import type { SoundFormat } from './metadata';
import { sizeAfterConversion, targetSampleRate } from './soundTransfers';

const HEADER_WINDOW = 1 << 20;

/** A file the user picked (a `File` fits). */
export interface PickedAudio extends ByteSource {
  readonly name: string;
  readonly type?: string;
  arrayBuffer(): Promise<ArrayBuffer>;
}

let conversions: Promise<unknown> = Promise.resolve();

/**
 * Any audio file as WAV bytes the upload takes. Files that need decoding are converted one at a
 * time: each holds a whole decoded file in memory.
 */
export async function audioFileToWav(
  file: PickedAudio,
  backend: AudioBackend = audioBackend(),
): Promise<Uint8Array> {
  const bytes = new Uint8Array(await file.arrayBuffer());
  if (isRiffWave(bytes)) return prepareWavForDevice(bytes, file.name, file.type, backend);
  const run = conversions.then(() => prepareWavForDevice(bytes, file.name, file.type, backend));
  conversions = run.catch(() => undefined);
  return run;
}

const FLOAT = 3;

function deviceBytesFromHeader(
  head: Uint8Array,
  fileSize: number,
  format: SoundFormat | undefined,
) {
  const h = parseWavHeader(head);
  if (!h) return undefined;
  const float = h.audioFormat === FLOAT && (h.bitsPerSample === 32 || h.bitsPerSample === 64);
  if (h.audioFormat !== 1 && !float) return undefined;
  const width = Math.ceil(h.bitsPerSample / 8);
  const channels = float ? Math.min(2, h.channels) : h.channels;
  if (width <= 0 || h.channels <= 0) return undefined;
  const frames = Math.floor(Math.min(h.dataSize, fileSize - h.dataStart) / (h.channels * width));
  const target = targetSampleRate(h.sampleRate, format);
  return sizeAfterConversion(frames * channels * 2, channels, h.sampleRate, target);
}

const sizeCache = new WeakMap<object, Map<string, number | undefined>>();

/** The bytes a file will take on the device, or nothing when it cannot be told. */
export async function estimatedDeviceSize(
  file: PickedAudio,
  format: SoundFormat | undefined,
  backend: AudioBackend = audioBackend(),
): Promise<number | undefined> {
  const key = JSON.stringify(format ?? null);
  let byFormat = sizeCache.get(file);
  if (!byFormat) {
    byFormat = new Map();
    sizeCache.set(file, byFormat);
  }
  if (byFormat.has(key)) return byFormat.get(key);
  let size: number | undefined;
  try {
    const head = new Uint8Array(
      await file.slice(0, Math.min(file.size, HEADER_WINDOW)).arrayBuffer(),
    );
    size = deviceBytesFromHeader(head, file.size, format);
    if (size === undefined) {
      const wav = await audioFileToWav(file, backend);
      size = deviceBytesFromHeader(wav, wav.length, format);
    }
  } catch {
    size = undefined;
  }
  byFormat.set(key, size);
  return size;
}

/** The names of the files that play longer than a device plays one sound. */
export async function namesOverDeviceTime(files: readonly PickedAudio[]): Promise<string[]> {
  const out: string[] = [];
  for (const file of files) {
    const seconds = await wavDurationFromHeader(file);
    if (seconds !== undefined && isOverDeviceTime(seconds, false)) out.push(file.name);
  }
  return out;
}

/** "a", "a and b", "a, b and c", "a, b, c and 2 more". */
export function listInMessage(items: readonly string[]): string {
  if (items.length <= 1) return items[0] ?? '';
  if (items.length === 2) return `${items[0]} and ${items[1]}`;
  if (items.length === 3) return `${items[0]}, ${items[1]} and ${items[2]}`;
  return `${items.slice(0, 3).join(', ')} and ${items.length - 3} more`;
}
