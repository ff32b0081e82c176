// Audio as a pack entry, the way the Sample Packs import takes it and the Sample Editor adds it:
// a mono or stereo 16-bit PCM WAV is kept byte for byte, any other WAV is brought to 16 bits
// with its sampler settings where they can be carried, and other formats go through the audio
// engine's decoder.
import type { AudioBackend } from '../../audio/backend';
import { decodeAudioFile } from '../../audio/decode';
import { encodeSamplerWav, hasTngeChunk, readTngeSettings } from '../../audio/samplerWav';
import {
  convertWavTo16Bit,
  parseWavHeader,
  readWavSamplerChunk,
  WAVE_FORMAT_PCM,
  wavDataBytes,
  writeWav,
} from '../../audio/wav';
import { isRiffWave } from '../../audio/riff';
import { errorMessage } from '../../platform/errors';
import { log } from '../../platform/log';
import type { NewPackEntry } from './types';

const P = '[SamplePacks]';

/** The file name without its last extension. */
function baseName(fileName: string): string {
  const dot = fileName.lastIndexOf('.');
  return dot > 0 ? fileName.slice(0, dot) : fileName;
}

function extensionOf(fileName: string): string {
  const dot = fileName.lastIndexOf('.');
  return dot > 0 ? fileName.slice(dot + 1).toUpperCase() : 'AUDIO';
}

const isMidiNote = (n: unknown): n is number =>
  typeof n === 'number' && Number.isInteger(n) && n >= 0 && n <= 127;

/** The root note from the sampler settings, else from the sampler chunk. */
function rootNoteOf(bytes: Uint8Array): number | undefined {
  const fromSettings = readTngeSettings(bytes)?.['sound.rootnote'];
  if (isMidiNote(fromSettings)) return fromSettings;
  const fromChunk = readWavSamplerChunk(bytes).midiNote;
  return isMidiNote(fromChunk) ? fromChunk : undefined;
}

function entryOf(
  name: string,
  wav: Uint8Array,
  sampleRate: number,
  channels: number,
  sourceLabel: string,
  rootNote: number | undefined,
): NewPackEntry {
  return {
    name,
    audioData: wav,
    audioByteLength: wav.length,
    sampleRate,
    bitDepth: 16,
    channels,
    sourceLabel,
    ...(rootNote === undefined ? {} : { rootNote }),
  };
}

/** One file as a 16-bit WAV entry, or nothing (logged) when it cannot be read. */
export async function packEntryAsOnImport(
  fileName: string,
  bytes: Uint8Array,
  options: { backend?: AudioBackend } = {},
): Promise<NewPackEntry | undefined> {
  const name = baseName(fileName);
  if (isRiffWave(bytes)) {
    const header = parseWavHeader(bytes);
    if (!header) return undefined;
    const rootNote = rootNoteOf(bytes);
    if (
      header.audioFormat === WAVE_FORMAT_PCM &&
      header.bitsPerSample === 16 &&
      (header.channels === 1 || header.channels === 2)
    )
      return entryOf(name, bytes, header.sampleRate, header.channels, fileName, rootNote);
    const converted = convertWavTo16Bit(bytes);
    if (!converted) return undefined;
    const label = `${fileName} (converted from ${header.bitsPerSample}-bit)`;
    let wav = converted.wav;
    const settings = readTngeSettings(bytes);
    if (settings) {
      const pcm = wavDataBytes(converted.wav) ?? new Uint8Array(0);
      wav = encodeSamplerWav(pcm, {
        sampleRate: converted.sampleRate,
        channels: converted.channels,
        bitsPerSample: 16,
        tngeMetadata: settings,
      });
    } else if (hasTngeChunk(bytes)) {
      log(
        'warn',
        `${P} ${name} has device settings this import couldn't keep; imported the audio only`,
      );
    }
    return entryOf(name, wav, converted.sampleRate, converted.channels, label, rootNote);
  }
  try {
    const { asset } = await decodeAudioFile(bytes, { name: fileName, backend: options.backend });
    // Written at 16 bits, then brought to at most two channels by the WAV module's downmix.
    const converted = convertWavTo16Bit(writeWav(asset, { bitDepth: 16 }));
    if (!converted) throw new Error('the decoded audio could not be written');
    const label = `${fileName} (converted from ${extensionOf(fileName)})`;
    return entryOf(name, converted.wav, converted.sampleRate, converted.channels, label, undefined);
  } catch (e) {
    log('warn', `${P} Could not decode ${name}: ${errorMessage(e)}`);
    return undefined;
  }
}
