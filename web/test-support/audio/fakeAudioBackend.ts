// A Node stand-in for the webview's side of the `AudioBackend` seam. Where it differs from the
// real one (`webAudioBackend` in WebKitGTK), and why that hides nothing:
// - Rate and speed in `render` are changed by `renderRateAndSpeed`, the same code the real
//   backend runs, so both agree exactly; only the filters after it are the stand-in's own.
// - Filters follow the Web Audio biquad definitions in double precision (`biquad.ts`); WebKit
//   computes them in single precision, within hundredths of a dB of these.
// - It decodes only PCM WAV and AIFF, with our own readers, and refuses every compressed format
//   as a browser without the codec would. The interface never hands WAV or AIFF to the webview's
//   decoder (our readers take them, at any depth and channel count), and WebKit refuses some of
//   them (eight channels, 5.1 with side speakers), so tests of compressed decoding script a
//   decoder (`decoder`) or run in the real window.
// - `decodeShared` resamples to 44,100 Hz with our resampler; WebKit's shared context resamples
//   with its own. Nothing that builds or opens a sample decodes through the shared context.
// - Its decodes settle at once unless a test scripts one that never does (`decoder`); the real
//   decoder may never answer, which is why every real decode runs under a time limit.
// - `renderGraph` renders acyclic graphs only (`fakeAudioContext.ts`).
// The contract both backends are held to is `backendContract.ts`, run here and in the window.
import {
  bufferFromAsset,
  parseAiff,
  readWav,
  renderRateAndSpeed,
  resampleSinc,
  sniffAudioFormat,
  SHARED_CONTEXT_RATE,
  type AudioAsset,
  type AudioBackend,
  type RenderRequest,
} from '../../src/audio';
import { biquadFilter } from './biquad';
import { FakeOfflineContext } from './fakeAudioContext';

/** A scripted webview decoder for compressed formats (a promise that never settles hangs). */
export type FakeDecoder = (bytes: ArrayBuffer, rate: number) => Promise<AudioAsset>;

export interface FakeAudioBackend extends AudioBackend {
  /** The rates `decodeAtRate` was asked for, in order. */
  readonly decodeRates: number[];
  readonly renders: RenderRequest[];
  /** The offline contexts graph renders used, in order. */
  readonly graphs: FakeOfflineContext[];
}

function decode(bytes: ArrayBuffer): AudioAsset {
  const format = sniffAudioFormat(bytes);
  if (format === 'wav') return readWav(bytes).asset;
  if (format === 'aiff') return parseAiff(bytes).asset;
  throw new Error('EncodingError: Unable to decode audio data');
}

function atRate(asset: AudioAsset, rate: number): AudioAsset {
  return asset.sampleRate === rate ? asset : resampleSinc(asset, 1, { targetRate: rate });
}

export function fakeAudioBackend(options: { decoder?: FakeDecoder } = {}): FakeAudioBackend {
  const decodeRates: number[] = [];
  const renders: RenderRequest[] = [];
  const graphs: FakeOfflineContext[] = [];
  return {
    decodeRates,
    renders,
    graphs,
    async renderGraph(request) {
      const ctx = new FakeOfflineContext(
        Math.max(1, request.channels),
        Math.max(1, request.frames),
        request.sampleRate,
      );
      graphs.push(ctx);
      request.build(ctx.asContext());
      const rendered = await ctx.startRendering();
      return {
        sampleRate: rendered.sampleRate,
        frameCount: rendered.length,
        channels: rendered.channels,
      };
    },
    async decodeAtRate(bytes, rate) {
      decodeRates.push(rate);
      if (options.decoder) return options.decoder(bytes, rate);
      return atRate(decode(bytes), rate);
    },
    async decodeShared(bytes) {
      return bufferFromAsset(atRate(decode(bytes), SHARED_CONTEXT_RATE));
    },
    async render(asset, request) {
      renders.push(request);
      const out = renderRateAndSpeed(asset, request);
      for (const band of request.filters ?? [])
        for (const channel of out.channels) biquadFilter(channel, band, out.sampleRate);
      return out;
    },
  };
}
