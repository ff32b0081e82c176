// Operations the webview renders: resampling and the equaliser, through the offline context.
import { audioBackend, type AudioBackend, type BiquadBand } from '../backend';
import { copyAudio, readAudio, silentLike, type AudioInput } from './buffers';

export type EqBand = BiquadBand;

/** Renders the audio at another rate (the platform's resampler); the same rate is a copy. */
export async function resampleAudio(
  input: AudioInput,
  targetRate: number,
  backend: AudioBackend = audioBackend(),
) {
  const audio = readAudio(input);
  if (targetRate === audio.sampleRate) return copyAudio(audio);
  if (audio.frameCount === 0) return { ...silentLike(audio, 0), sampleRate: targetRate };
  const frames = Math.ceil((audio.frameCount * targetRate) / audio.sampleRate);
  return backend.render(audio, { sampleRate: targetRate, frames });
}

/** Runs the audio through the bands in order at its own rate and length. */
export async function applyEQ(
  input: AudioInput,
  bands: readonly EqBand[],
  backend: AudioBackend = audioBackend(),
) {
  const audio = readAudio(input);
  if (bands.length === 0 || audio.frameCount === 0) return copyAudio(audio);
  return backend.render(audio, {
    sampleRate: audio.sampleRate,
    frames: audio.frameCount,
    filters: bands,
  });
}

const EDITOR_Q = 0.707;

/** The editor's three-band equaliser: gains (dB) for the low shelf, the middle and the high
 * shelf; a band at 0 dB is left out. */
export function threeBandEq(low: number, mid: number, high: number): EqBand[] {
  const bands: EqBand[] = [
    { type: 'lowshelf', frequency: 120, q: EDITOR_Q, gain: low },
    { type: 'peaking', frequency: 1000, q: EDITOR_Q, gain: mid },
    { type: 'highshelf', frequency: 8000, q: EDITOR_Q, gain: high },
  ];
  return bands.filter((b) => b.gain !== 0);
}
