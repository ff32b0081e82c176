// Test page of the audio end-to-end test: the interface's own decoding, rendering and
// processing code, unchanged, on the browser's Web Audio.
import {
  applyEQ,
  audioContextManager,
  decodeAudioFile,
  offlineResampler,
  pitchShift,
  resampleAudio,
  type AudioAsset,
  type EqBand,
} from '../../src/audio';
import { fft, nextPowerOfTwo } from '../../src/audio/analysis/fft';

const rms = (data: Float32Array) => Math.sqrt(data.reduce((s, v) => s + v * v, 0) / data.length);

const toneAsset = (freq: number, rate: number, frames: number): AudioAsset => ({
  sampleRate: rate,
  frameCount: frames,
  channels: [
    Float32Array.from(
      { length: frames },
      (_, i) => 0.5 * Math.sin((2 * Math.PI * freq * i) / rate),
    ),
  ],
});

/** The middle half of the first channel, where the edges of a render do not reach. */
const middle = (a: AudioAsset) =>
  a.channels[0].subarray(Math.floor(a.frameCount / 4), Math.floor((3 * a.frameCount) / 4));

/** The frequency of the strongest bin of the middle half's spectrum, refined between bins. */
function spectralPeak(a: AudioAsset): number {
  const x = middle(a);
  const size = nextPowerOfTwo(x.length);
  const re = new Float64Array(size);
  const im = new Float64Array(size);
  x.forEach((v, i) => (re[i] = v * (0.5 - 0.5 * Math.cos((2 * Math.PI * i) / x.length))));
  fft(re, im);
  const mag = (k: number) => Math.hypot(re[k], im[k]);
  let best = 1;
  for (let k = 2; k < size / 2; k++) if (mag(k) > mag(best)) best = k;
  const [l, c, r] = [mag(best - 1), mag(best), mag(best + 1)];
  const shift = (l - r) / (2 * (l - 2 * c + r)) || 0;
  return ((best + shift) * a.sampleRate) / size;
}

const api = {
  async decode(bytes: number[], name: string) {
    const { asset, format } = await decodeAudioFile(Uint8Array.from(bytes), { name });
    return {
      format,
      sampleRate: asset.sampleRate,
      frameCount: asset.frameCount,
      channels: asset.channels.length,
    };
  },
  async decodeShared(bytes: number[]) {
    const buffer = await audioContextManager().decodeWithSharedContext(Uint8Array.from(bytes));
    return {
      sampleRate: buffer.sampleRate,
      frameCount: buffer.length,
      channels: buffer.numberOfChannels,
    };
  },
  async render(freq: number, from: number, to: number, frames: number) {
    const tone: AudioAsset = {
      sampleRate: from,
      frameCount: frames,
      channels: [
        Float32Array.from({ length: frames }, (_, i) => Math.sin((2 * Math.PI * freq * i) / from)),
      ],
    };
    const out = await offlineResampler().resample(tone, to);
    const middle = out.channels[0].subarray(
      Math.floor(out.frameCount / 4),
      Math.floor((3 * out.frameCount) / 4),
    );
    return { sampleRate: out.sampleRate, frameCount: out.frameCount, rms: rms(middle) };
  },
  async resampleTone(freq: number, from: number, to: number, frames: number) {
    const out = await resampleAudio(toneAsset(freq, from, frames), to);
    return { sampleRate: out.sampleRate, frameCount: out.frameCount, peakHz: spectralPeak(out) };
  },
  async eqGainDb(band: EqBand, freq: number, rate: number) {
    const tone = toneAsset(freq, rate, rate);
    const out = await applyEQ(tone, [band]);
    return {
      frameCount: out.frameCount,
      db: 20 * Math.log10(rms(middle(out)) / rms(middle(tone))),
    };
  },
  async pitchShiftTone(freq: number, semitones: number, rate: number, frames: number) {
    const tone = toneAsset(freq, rate, frames);
    const out = await pitchShift(tone, semitones);
    return { frameCount: out.frameCount, before: spectralPeak(tone), after: spectralPeak(out) };
  },
};

(window as unknown as { audioTest: typeof api }).audioTest = api;
document.getElementById('status')!.textContent = 'ready';
