// A Node stand-in for the webview's side of the `AudioBackend` seam, held to the same contract as
// the real one (`webAudioBackend` in WebKitGTK) by `backendContract.ts`, which runs here and in
// the desktop window. Where it differs from the real one:
// - Rate and speed in `render` are changed by `renderRateAndSpeed`, the same code the real
//   backend runs, so both agree exactly; only the filters after it are the stand-in's own.
// - Filters follow the Web Audio biquad definitions in double precision (`biquad.ts`); WebKit
//   computes them in single precision, within hundredths of a dB of these.
// - It decodes PCM WAV and AIFF with our own readers, refusing what WebKit's decoders refuse
//   (AIFF past 16 bits or in floats, WAV past six channels), and refuses every compressed format
//   as a webview without the codec would: tests of compressed decoding script a decoder
//   (`decoder`) or run in the real window.
// - Both decoders resample with our sinc resampler (`decodeAtRate` to the rate asked,
//   `decodeShared` to 44,100 Hz); WebKit resamples with GStreamer's, equal in length, pitch and
//   level for a tone well below the new Nyquist frequency, not sample for sample.
// - Its decodes settle at once unless a test scripts one that never does (`decoder`); the real
//   decoder may never answer, which is why every real decode runs under a time limit.
// - `renderGraph` renders acyclic graphs only and refuses a feedback loop (`fakeAudioContext.ts`;
//   WebKit adds a render quantum to every trip round one); it leaves out parameter modulation and
//   dynamics, which are checked in the real window.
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

const refused = () => new Error('EncodingError: Decoding failed');

/** PCM as WebKit's decoders take it: no AIFF past 16 bits, no WAV past six channels. */
function decode(bytes: ArrayBuffer): AudioAsset {
  const format = sniffAudioFormat(bytes);
  if (format === 'wav') {
    const { asset } = readWav(bytes);
    if (asset.channels.length > 6) throw refused();
    return asset;
  }
  if (format === 'aiff') {
    const { asset, sampleSize, isFloat } = parseAiff(bytes);
    if (sampleSize > 16 || isFloat) throw refused();
    return asset;
  }
  throw refused();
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
