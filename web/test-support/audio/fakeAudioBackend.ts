// A Node stand-in for Web Audio: decodes PCM WAV and AIFF itself and resamples with the exact
// sinc resampler, so decoding and rendering paths give values a test can check. It refuses
// compressed formats as a browser without the codec would.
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

export interface FakeAudioBackend extends AudioBackend {
  /** The rates `decodeAtRate` was asked for, in order. */
  readonly decodeRates: number[];
  readonly renders: RenderRequest[];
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
  return {
    decodeRates,
    renders,
    async decodeAtRate(bytes, rate) {
      decodeRates.push(rate);
      return atRate(decode(bytes), rate);
    },
    async decodeShared(bytes) {
      return bufferFromAsset(atRate(decode(bytes), SHARED_CONTEXT_RATE));
    },
    async render(asset, request) {
      renders.push(request);
      return resampleSinc(asset, request.playbackRate ?? 1, {
        targetRate: request.sampleRate,
        frames: request.frames,
      });
    },
  };
}
