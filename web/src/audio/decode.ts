// Every audio file the interface opens is decoded here. WAV and AIFF are read by our own readers
// at any depth and channel count, at their own rate; only compressed formats go to the webview's
// decoder, at the file's own rate (so it resamples nothing), under a time limit (it never answers
// for some damaged files), with an MP3's encoder delay and padding trimmed. More than two
// channels are folded to stereo by their speakers.
import { errorMessage } from '../platform/errors';
import { parseAiff, readAiffSamplerData } from './aiff';
import { bufferFromAsset, isUsableAsset, type AudioAsset, type PcmBuffer } from './asset';
import { audioBackend, type AudioBackend } from './backend';
import { detectAudioFormat, probeNativeSampleRate, type AudioFormatId } from './formats';
import { readMp3Gapless, trimMp3 } from './mp3';
import { asBytes, fourCC } from './riff';
import { readTngeSettings } from './samplerWav';
import { downmixToStereo, readWav, readWavSamplerChunk, WAVE_FORMAT_IEEE_FLOAT } from './wav';

const MIN_DECODE_RATE = 3000;
const MAX_DECODE_RATE = 768000;
const FALLBACK_DECODE_RATE = 48000;

export interface DecodeAttempt {
  decoder: 'wav' | 'aiff' | 'webaudio';
  error: string;
}

export class AudioDecodeError extends Error {
  constructor(
    readonly format: AudioFormatId | undefined,
    readonly attempts: DecodeAttempt[],
  ) {
    super(
      format ? `Couldn't decode this ${format.toUpperCase()} file.` : "Couldn't decode this file.",
    );
    this.name = 'AudioDecodeError';
  }
}

export interface DecodeOptions {
  name?: string;
  mime?: string;
  backend?: AudioBackend;
}

/** A decoded file with what its encoding was. */
export interface DecodedFile {
  asset: AudioAsset;
  format: AudioFormatId | undefined;
  /** The source's bits per sample (16 for compressed formats). */
  bitDepth: number;
  isFloat: boolean;
}

const copyOf = (b: Uint8Array): ArrayBuffer => b.slice().buffer as ArrayBuffer;

function usable(asset: AudioAsset): AudioAsset {
  if (asset.channels.length === 0 || asset.frameCount === 0)
    throw new Error('Decoded audio is empty');
  if (!isUsableAsset(asset)) throw new Error('Decoder returned no usable audio');
  return asset;
}

/** RF64 and BW64 are WAVs our reader does not take; the webview may. */
const isWideWav = (b: Uint8Array) => b.length >= 4 && /^(RF64|BW64)$/.test(fourCC(b, 0));

async function decodeBytes(
  bytes: Uint8Array,
  format: AudioFormatId | undefined,
  backend: AudioBackend,
): Promise<DecodedFile> {
  const attempts: DecodeAttempt[] = [];
  if (format === 'wav' && !isWideWav(bytes)) {
    try {
      const read = readWav(bytes);
      return {
        asset: downmixToStereo(usable(read.asset), read.channelMask),
        format,
        bitDepth: read.bitsPerSample,
        isFloat: read.format === WAVE_FORMAT_IEEE_FLOAT,
      };
    } catch (e) {
      attempts.push({ decoder: 'wav', error: errorMessage(e) });
      throw new AudioDecodeError(format, attempts);
    }
  }
  if (format === 'aiff') {
    try {
      const { asset, sampleSize, isFloat } = parseAiff(bytes);
      return { asset: downmixToStereo(usable(asset)), format, bitDepth: sampleSize, isFloat };
    } catch (e) {
      attempts.push({ decoder: 'aiff', error: errorMessage(e) });
      throw new AudioDecodeError(format, attempts);
    }
  }
  try {
    const probed = probeNativeSampleRate(bytes);
    const rate =
      probed !== undefined && probed >= MIN_DECODE_RATE && probed <= MAX_DECODE_RATE
        ? probed
        : FALLBACK_DECODE_RATE;
    let asset = usable(await backend.decodeAtRate(copyOf(bytes), rate));
    const gapless = format === 'mp3' ? readMp3Gapless(bytes) : undefined;
    if (gapless) asset = trimMp3(asset, gapless);
    return { asset: downmixToStereo(asset), format, bitDepth: 16, isFloat: false };
  } catch (e) {
    attempts.push({ decoder: 'webaudio', error: errorMessage(e) });
  }
  throw new AudioDecodeError(format, attempts);
}

/** Decodes any supported file to planar float audio; throws only `AudioDecodeError`. */
export async function decodeAudioFile(
  data: ArrayBuffer | Uint8Array,
  options: DecodeOptions = {},
): Promise<{ asset: AudioAsset; format: AudioFormatId | undefined }> {
  const bytes = asBytes(data);
  const format = detectAudioFormat({ bytes, mime: options.mime, name: options.name })?.format;
  const { asset } = await decodeBytes(bytes, format, options.backend ?? audioBackend());
  return { asset, format };
}

/** What the editor needs of a file: its name, size, type and bytes (a `File` fits). */
export interface AudioFileLike {
  readonly name: string;
  readonly size: number;
  readonly type?: string;
  arrayBuffer(): Promise<ArrayBuffer>;
}

export interface EditorFileRecord {
  format: 'wav';
  /** The file's own rate: nothing is resampled on the way in. */
  sampleRate: number;
  /** The source's bits per sample. */
  bitDepth: number;
  channels: number;
  duration: number;
  audioBuffer: PcmBuffer;
  fileSize: number;
  midiNote: number;
  /** An AIFF's root note of 0 or more. */
  fileRootNote?: number;
  /** Seconds, -1 without a loop. */
  loopStart: number;
  loopEnd: number;
  hasLoopData: boolean;
  isFloat: boolean;
}

export const editorDecodeFailure = (name: string) =>
  `Could not decode "${name}". The format may not be supported. Try converting to 16-bit WAV first.`;

interface LoopFrames {
  midiNote: number;
  start: number;
  end: number;
}

/** The loop a sampler WAV keeps in its own settings, in frames. */
function samplerLoop(bytes: Uint8Array): { start: number; end: number } | undefined {
  const settings = readTngeSettings(bytes);
  const start = settings?.['sound.loopstart'];
  const end = settings?.['sound.loopend'];
  return typeof start === 'number' && typeof end === 'number' ? { start, end } : undefined;
}

/** The root note and loop the file stores: `smpl` (or the sampler's own fields), INST/MARK. */
function storedLoop(bytes: Uint8Array, format: AudioFormatId | undefined): LoopFrames {
  if (format === 'aiff') {
    const a = readAiffSamplerData(bytes);
    return a.hasLoopData
      ? { midiNote: a.midiNote, start: a.loopStartFrames, end: a.loopEndFrames }
      : { midiNote: a.midiNote, start: -1, end: -1 };
  }
  if (format !== 'wav') return { midiNote: -1, start: -1, end: -1 };
  const smpl = readWavSamplerChunk(bytes);
  if (smpl.hasLoopData)
    return { midiNote: smpl.midiNote, start: smpl.loopStartFrames, end: smpl.loopEndFrames };
  const own = samplerLoop(bytes);
  return { midiNote: smpl.midiNote, start: own?.start ?? -1, end: own?.end ?? -1 };
}

/**
 * Opens one file for the editor at its own rate and depth, with its root note and its loop
 * (frames counted at the file's rate, kept only when they lie inside the audio). A file that
 * cannot be read, or a decode that never settles, is reported in the editor's words.
 */
export async function loadAudioFileForEditor(
  file: AudioFileLike,
  backend: AudioBackend = audioBackend(),
): Promise<EditorFileRecord> {
  const bytes = new Uint8Array(await file.arrayBuffer());
  const format = detectAudioFormat({ bytes, mime: file.type, name: file.name })?.format;
  let decoded: DecodedFile;
  try {
    decoded = await decodeBytes(bytes, format, backend);
  } catch {
    throw new Error(editorDecodeFailure(file.name));
  }
  const { asset } = decoded;
  const loop = storedLoop(bytes, format);
  const rate = asset.sampleRate;
  const hasLoopData =
    Number.isFinite(loop.start) &&
    Number.isFinite(loop.end) &&
    loop.start >= 0 &&
    loop.end > loop.start &&
    loop.end <= asset.frameCount;
  const buffer = bufferFromAsset(asset);
  return {
    format: 'wav',
    sampleRate: rate,
    bitDepth: decoded.bitDepth,
    channels: asset.channels.length,
    duration: buffer.duration,
    audioBuffer: buffer,
    fileSize: file.size,
    midiNote: loop.midiNote,
    ...(format === 'aiff' && loop.midiNote >= 0 ? { fileRootNote: loop.midiNote } : {}),
    loopStart: hasLoopData ? loop.start / rate : -1,
    loopEnd: hasLoopData ? loop.end / rate : -1,
    hasLoopData,
    isFloat: decoded.isFloat,
  };
}
