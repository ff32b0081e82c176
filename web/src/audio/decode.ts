// Every audio file the interface opens is decoded here: AIFF by our own reader first, anything
// else (and AIFF our reader refused) by the webview's decoder at the file's own rate, so a
// 46,875 Hz sampler file is not resampled on the way in.
import { errorMessage } from '../platform/errors';
import { parseAiff, readAiffSamplerData } from './aiff';
import { isUsableAsset, type AudioAsset, type PcmBuffer } from './asset';
import { audioBackend, type AudioBackend } from './backend';
import { detectAudioFormat, probeNativeSampleRate, type AudioFormatId } from './formats';
import { asBytes } from './riff';
import { readWavSamplerChunk } from './wav';

const MIN_DECODE_RATE = 3000;
const MAX_DECODE_RATE = 768000;
const FALLBACK_DECODE_RATE = 48000;

export interface DecodeAttempt {
  decoder: 'aiff' | 'webaudio';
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

const copyOf = (b: Uint8Array): ArrayBuffer => b.slice().buffer as ArrayBuffer;

/** Decodes any supported file to planar float audio; throws only `AudioDecodeError`. */
export async function decodeAudioFile(
  data: ArrayBuffer | Uint8Array,
  options: DecodeOptions = {},
): Promise<{ asset: AudioAsset; format: AudioFormatId | undefined }> {
  const bytes = asBytes(data);
  const format = detectAudioFormat({ bytes, mime: options.mime, name: options.name })?.format;
  const attempts: DecodeAttempt[] = [];
  if (format === 'aiff') {
    try {
      const { asset } = parseAiff(bytes);
      if (isUsableAsset(asset)) return { asset, format };
      attempts.push({ decoder: 'aiff', error: 'Decoder returned no usable audio' });
    } catch (e) {
      attempts.push({ decoder: 'aiff', error: errorMessage(e) });
    }
  }
  try {
    const probed = probeNativeSampleRate(bytes);
    const rate =
      probed !== undefined && probed >= MIN_DECODE_RATE && probed <= MAX_DECODE_RATE
        ? probed
        : FALLBACK_DECODE_RATE;
    const asset = await (options.backend ?? audioBackend()).decodeAtRate(copyOf(bytes), rate);
    if (asset.channels.length === 0 || asset.frameCount === 0)
      throw new Error('Decoded audio is empty');
    if (!isUsableAsset(asset)) throw new Error('Decoder returned no usable audio');
    return { asset, format };
  } catch (e) {
    attempts.push({ decoder: 'webaudio', error: errorMessage(e) });
  }
  throw new AudioDecodeError(format, attempts);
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
  /** The shared context's rate: every file opened for editing arrives at it. */
  sampleRate: number;
  bitDepth: 16;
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
  isFloat: false;
}

/** Opens one file for the editor: its sampler data, then a decode by the shared context. */
export async function loadAudioFileForEditor(
  file: AudioFileLike,
  backend: AudioBackend = audioBackend(),
): Promise<EditorFileRecord> {
  const bytes = new Uint8Array(await file.arrayBuffer());
  const aiff = detectAudioFormat({ bytes, mime: file.type, name: file.name })?.format === 'aiff';
  const aiffData = aiff ? readAiffSamplerData(bytes) : undefined;
  const sampler = aiffData ?? readWavSamplerChunk(bytes);
  let buffer: PcmBuffer;
  try {
    buffer = await backend.decodeShared(copyOf(bytes));
  } catch {
    throw new Error(
      `Could not decode "${file.name}". The format may not be supported. Try converting to 16-bit WAV first.`,
    );
  }
  const fileRate =
    (aiff ? aiffData?.sourceSampleRate : probeNativeSampleRate(bytes)) ?? buffer.sampleRate;
  const seconds = (frames: number) => (sampler.hasLoopData ? frames / fileRate : -1);
  return {
    format: 'wav',
    sampleRate: buffer.sampleRate,
    bitDepth: 16,
    channels: buffer.numberOfChannels,
    duration: buffer.duration,
    audioBuffer: buffer,
    fileSize: file.size,
    midiNote: sampler.midiNote,
    ...(aiffData && aiffData.midiNote >= 0 ? { fileRootNote: aiffData.midiNote } : {}),
    loopStart: seconds(sampler.loopStartFrames),
    loopEnd: seconds(sampler.loopEndFrames),
    hasLoopData: sampler.hasLoopData,
    isFloat: false,
  };
}
