// The audio backend over the webview's Web Audio. Rate and speed are our resampler's; the
// webview decodes compressed formats, filters and renders graphs. Its decodes are bounded in
// time: WebKit's decoder never answers for some damaged files.
import { assetFromBuffer, type AudioAsset } from './asset';
import type { AudioBackend, RenderRequest } from './backendTypes';
import { audioContextManager } from './contextManager';
import { settleWithin, WEBVIEW_DECODE_LIMIT_MS } from './decodeLimit';
import { renderRateAndSpeed } from './resample';

function offlineContext(channels: number, frames: number, rate: number): OfflineAudioContext {
  const Ctor =
    globalThis.OfflineAudioContext ??
    (globalThis as unknown as { webkitOfflineAudioContext?: typeof OfflineAudioContext })
      .webkitOfflineAudioContext;
  if (!Ctor) throw new Error('Web Audio is not available');
  return new Ctor(channels, frames, rate);
}

export interface WebAudioBackendOptions {
  /** How long a decode may take before it is given up. */
  decodeLimitMs?: number;
}

export function webAudioBackend(options: WebAudioBackendOptions = {}): AudioBackend {
  const limit = options.decodeLimitMs ?? WEBVIEW_DECODE_LIMIT_MS;
  return {
    async decodeAtRate(bytes, sampleRate) {
      // One channel and one frame: the context only sets the rate the decoder resamples to.
      const decoded = await settleWithin(
        offlineContext(1, 1, sampleRate).decodeAudioData(bytes),
        limit,
      );
      return assetFromBuffer(decoded);
    },
    decodeShared: (bytes) => audioContextManager().decodeAudioData(bytes),
    async render(asset: AudioAsset, request: RenderRequest) {
      const moved = renderRateAndSpeed(asset, request);
      const bands = request.filters ?? [];
      if (bands.length === 0) return moved;
      const channels = Math.max(1, moved.channels.length);
      const ctx = offlineContext(channels, moved.frameCount, moved.sampleRate);
      const buffer = ctx.createBuffer(channels, moved.frameCount, moved.sampleRate);
      moved.channels.forEach((data, c) =>
        buffer.copyToChannel(data as Float32Array<ArrayBuffer>, c),
      );
      const source = ctx.createBufferSource();
      source.buffer = buffer;
      let tail: AudioNode = source;
      for (const band of bands) {
        const filter = ctx.createBiquadFilter();
        filter.type = band.type;
        filter.frequency.value = band.frequency;
        filter.Q.value = band.q;
        filter.gain.value = band.gain;
        tail = tail.connect(filter);
      }
      tail.connect(ctx.destination);
      source.start(0);
      return assetFromBuffer(await ctx.startRendering());
    },
    async renderGraph(request) {
      const ctx = offlineContext(
        Math.max(1, request.channels),
        Math.max(1, request.frames),
        request.sampleRate,
      );
      request.build(ctx);
      return assetFromBuffer(await ctx.startRendering());
    },
  };
}
