// The audio backend over the webview's Web Audio.
import { assetFromBuffer, type AudioAsset } from './asset';
import type { AudioBackend, RenderRequest } from './backend';
import { audioContextManager } from './contextManager';

function offlineContext(channels: number, frames: number, rate: number): OfflineAudioContext {
  const Ctor =
    globalThis.OfflineAudioContext ??
    (globalThis as unknown as { webkitOfflineAudioContext?: typeof OfflineAudioContext })
      .webkitOfflineAudioContext;
  if (!Ctor) throw new Error('Web Audio is not available');
  return new Ctor(channels, frames, rate);
}

export function webAudioBackend(): AudioBackend {
  return {
    async decodeAtRate(bytes, sampleRate) {
      // One channel and one frame: the context only sets the rate the decoder resamples to.
      const decoded = await offlineContext(1, 1, sampleRate).decodeAudioData(bytes);
      return assetFromBuffer(decoded);
    },
    decodeShared: (bytes) => audioContextManager().decodeAudioData(bytes),
    async render(asset: AudioAsset, request: RenderRequest) {
      const channels = Math.max(1, asset.channels.length);
      const ctx = offlineContext(channels, Math.max(1, request.frames), request.sampleRate);
      const buffer = ctx.createBuffer(channels, Math.max(1, asset.frameCount), asset.sampleRate);
      asset.channels.forEach((data, c) => buffer.copyToChannel(new Float32Array(data), c));
      const source = ctx.createBufferSource();
      source.buffer = buffer;
      source.playbackRate.value = request.playbackRate ?? 1;
      let tail: AudioNode = source;
      for (const band of request.filters ?? []) {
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
