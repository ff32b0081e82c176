// The conversions' resampler: the backend's render, which changes rate with our own sinc.
import type { AudioAsset } from './asset';
import { audioBackend, type AudioBackend } from './backend';

export interface OfflineResampler {
  resample(asset: AudioAsset, rate: number): Promise<AudioAsset>;
}

/** Converts assets to another rate through the backend's render (the one resampler). */
export function offlineResampler(backend: AudioBackend = audioBackend()): OfflineResampler {
  return {
    async resample(asset, rate) {
      if (asset.sampleRate === rate || asset.frameCount === 0) return asset;
      const frames = Math.max(1, Math.ceil((asset.frameCount * rate) / asset.sampleRate));
      return backend.render(asset, { sampleRate: rate, frames });
    },
  };
}
