// The seam between the audio code and the webview's Web Audio: decoding compressed formats,
// decoding through the shared playback context, and offline rendering. Every change of rate or
// speed in a render is made by our own resampler (`renderRateAndSpeed`), on both sides of the
// seam; the webview only filters and plays. The page uses Web Audio; unit tests install a fake
// (`test-support/audio/fakeAudioBackend`) whose differences are listed at its top, and the same
// contract runs against both (rendering behaviour is checked in the real window too).
import type { AudioAsset, PcmBuffer } from './asset';
import { webAudioBackend } from './webAudioBackend';

/** A biquad filter as the webview defines it (the Audio EQ Cookbook forms). */
export interface BiquadBand {
  type: 'lowshelf' | 'highshelf' | 'peaking' | 'lowpass' | 'highpass';
  /** Hz. */
  frequency: number;
  q: number;
  /** dB (shelves and peaking). */
  gain: number;
}

/** An offline render: rate and speed changed by our resampler, then the filters. */
export interface RenderRequest {
  /** The result's rate. */
  sampleRate: number;
  /** The number of frames rendered. */
  frames: number;
  /** The source's playback rate (1 by default): above 1 plays faster and higher. */
  playbackRate?: number;
  /** Filters the source passes through, in order, on its way to the output. */
  filters?: readonly BiquadBand[];
}

/** An offline render of a graph the caller builds on the context, into `frames` frames. */
export interface GraphRenderRequest {
  sampleRate: number;
  frames: number;
  channels: number;
  /** Connects nodes to `ctx.destination`; the render starts once it returns. */
  build(ctx: BaseAudioContext): void;
}

export interface AudioBackend {
  /**
   * Decodes a file's bytes with the webview's decoder inside an offline context at the rate
   * (the file's own rate, so the decoder resamples nothing). Bounded in time: a decode that
   * never settles fails with `DecodeTimeoutError`.
   */
  decodeAtRate(bytes: ArrayBuffer, sampleRate: number): Promise<AudioAsset>;
  /** Decodes a file's bytes with the shared playback context (which runs at 44,100 Hz). */
  decodeShared(bytes: ArrayBuffer): Promise<PcmBuffer>;
  /** The asset from its start, at the request's rate and speed, through its filters. */
  render(asset: AudioAsset, request: RenderRequest): Promise<AudioAsset>;
  /** Renders a graph of the caller's making through an offline context. */
  renderGraph(request: GraphRenderRequest): Promise<AudioAsset>;
}

let current: AudioBackend | undefined;

/** The page's backend: Web Audio unless a test installed another. */
export function audioBackend(): AudioBackend {
  current ??= webAudioBackend();
  return current;
}

/** Installs a backend (tests); `undefined` goes back to Web Audio. */
export function setAudioBackend(backend: AudioBackend | undefined): void {
  current = backend;
}
