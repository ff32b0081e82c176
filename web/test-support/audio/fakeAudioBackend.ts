// A Node stand-in for Web Audio: decodes PCM WAV and AIFF itself, resamples with the exact
// sinc resampler and filters with the webview's biquad definitions, so decoding and rendering
// paths give values a test can check. It refuses compressed formats as a browser without the
// codec would.
import {
  bufferFromAsset,
  parseAiff,
  readWav,
  resampleSinc,
  sniffAudioFormat,
  SHARED_CONTEXT_RATE,
  type AudioAsset,
  type AudioBackend,
  type RenderRequest,
} from '../../src/audio';
import { biquadFilter } from './biquad';
import { FakeOfflineContext } from './fakeAudioContext';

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

export function fakeAudioBackend(): FakeAudioBackend {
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
      return atRate(decode(bytes), rate);
    },
    async decodeShared(bytes) {
      return bufferFromAsset(atRate(decode(bytes), SHARED_CONTEXT_RATE));
    },
    async render(asset, request) {
      renders.push(request);
      const out = resampleSinc(asset, request.playbackRate ?? 1, {
        targetRate: request.sampleRate,
        frames: request.frames,
      });
      for (const band of request.filters ?? [])
        for (const channel of out.channels) biquadFilter(channel, band, out.sampleRate);
      return out;
    },
  };
}
