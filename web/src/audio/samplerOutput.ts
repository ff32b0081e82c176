// Processed audio written for the samplers: quantised to a bit depth and stored as 16- or 24-bit
// PCM, and the batch processor's sampler WAV with its settings record.
import { suggestRootNote } from './analysis/pitch';
import { quantise, type BitDepth, type RandomSource } from './dsp/bitDepth';
import { readAudio, type AudioInput } from './dsp/buffers';
import { foldToMono } from './dsp/planar';
import { DEFAULT_AMPLITUDE } from './deviceSound';
import { devicePitch } from './sampleForms';
import { buildTngeWav, encodeTngeSettings } from './samplerWav';
import { writePcmWav } from './wav';

const HEADER_BYTES = 44;

/** The bits a depth is stored in: lo-fi depths keep their steps inside 16-bit samples. */
export const storedBits = (depth: BitDepth): 16 | 24 => (depth <= 16 ? 16 : 24);

/** The audio reduced to `depth` with dither and written as integer PCM. */
export function encodeQuantisedWav(
  input: AudioInput,
  depth: BitDepth,
  random: RandomSource = Math.random,
): Uint8Array {
  return writePcmWav(quantise(input, depth, random), storedBits(depth));
}

/** The settings of the batch processor that shape a sampler WAV. */
export interface SamplerOutputSettings {
  bitDepth: BitDepth;
  /** A MIDI note, or "auto" (or nothing) to detect it from the audio. */
  rootNote?: number | 'auto';
  sampleMode?: string;
  legato?: boolean;
  bpmSync?: boolean;
  targetBpm?: number;
  /** Per cent of the device's own level (`sound.amplitude` 100). */
  amplitude?: number;
  pitchOffset?: number;
  /** Double Speed: stored at half the rate, played an octave up. */
  octaveUp?: boolean;
  pan?: number;
  envelopeAttack?: number;
  envelopeRelease?: number;
  channels?: 'mono' | 'stereo';
  outputPrefix?: string;
  outputSuffix?: string;
}

function playMode(settings: SamplerOutputSettings): string {
  switch (settings.sampleMode) {
    case 'loop':
      return 'loop';
    case 'key':
      return settings.legato ? 'legato' : 'key';
    default:
      return 'oneshot';
  }
}

/** The settings record of a batch sample, and the root note it names. */
export function buildSamplerSettings(
  input: AudioInput,
  settings: SamplerOutputSettings,
): { settings: Uint8Array; rootNote: number } {
  const rootNote =
    typeof settings.rootNote === 'number' ? settings.rootNote : suggestRootNote(input).midiNote;
  const playmode = playMode(settings);
  // The device's unit, not a 0-127 scale: 100 % must reach the device as its own level, where
  // 127 would play every batch sound louder than the same sound sent from the editor.
  const percent = Math.min(100, Math.max(0, settings.amplitude ?? 100));
  const amplitude = Math.round((percent / 100) * DEFAULT_AMPLITUDE);
  const bytes = encodeTngeSettings(undefined, {
    playmode,
    rootNote,
    pitch: devicePitch(settings.pitchOffset ?? 0, !!settings.octaveUp),
    pan: settings.pan,
    amplitude,
    attack: settings.envelopeAttack,
    release: settings.envelopeRelease,
    bpm: playmode === 'loop' && settings.bpmSync ? settings.targetBpm : undefined,
  });
  return { settings: bytes, rootNote };
}

/** A sampler WAV of the processed audio with the batch settings. */
export function encodeSamplerOutput(
  input: AudioInput,
  settings: SamplerOutputSettings,
  random: RandomSource = Math.random,
): Uint8Array {
  let audio = readAudio(input);
  // A mono output of audio that is still stereo would declare one channel over two channels'
  // samples; fold it rather than write a file that plays at the wrong speed.
  if (settings.channels === 'mono' && audio.channels.length > 1) audio = foldToMono(audio);
  const wav = encodeQuantisedWav(audio, settings.bitDepth, random);
  const { settings: record, rootNote } = buildSamplerSettings(audio, settings);
  return buildTngeWav(
    wav.subarray(HEADER_BYTES),
    record,
    settings.channels === 'mono' ? 1 : audio.channels.length,
    audio.sampleRate * (settings.octaveUp ? 2 : 1),
    storedBits(settings.bitDepth),
    rootNote,
  );
}

/** "<prefix><name without extension><suffix>.wav". */
export function samplerOutputName(name: string, settings: SamplerOutputSettings): string {
  const stem = name.replace(/\.[^./\\]+$/, '');
  return `${settings.outputPrefix ?? ''}${stem}${settings.outputSuffix ?? ''}.wav`;
}
