// The audio backend's shape and its requests, apart from the choice of backend, so the backends
// themselves can name them.
import type { AudioAsset, PcmBuffer } from './asset';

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
