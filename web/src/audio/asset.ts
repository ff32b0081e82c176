// Decoded audio in the planar form the conversion code shares, and the part of the webview's
// audio buffer that code reads, so a plain object stands in for it where Web Audio is absent.

export interface AudioAsset {
  sampleRate: number;
  frameCount: number;
  /** One array per channel, each `frameCount` long, nominally -1 to 1. */
  channels: Float32Array[];
}

/** What the interface reads of a decoded buffer (the webview's `AudioBuffer` fits). */
export interface PcmBuffer {
  readonly sampleRate: number;
  readonly length: number;
  readonly numberOfChannels: number;
  readonly duration: number;
  getChannelData(channel: number): Float32Array;
}

export function assetFromBuffer(buffer: PcmBuffer): AudioAsset {
  const channels: Float32Array[] = [];
  for (let c = 0; c < buffer.numberOfChannels; c++)
    channels.push(new Float32Array(buffer.getChannelData(c)));
  return { sampleRate: buffer.sampleRate, frameCount: buffer.length, channels };
}

/** A buffer-shaped view of an asset (its arrays are shared, not copied). */
export function bufferFromAsset(asset: AudioAsset): PcmBuffer {
  return {
    sampleRate: asset.sampleRate,
    length: asset.frameCount,
    numberOfChannels: asset.channels.length,
    duration: asset.sampleRate > 0 ? asset.frameCount / asset.sampleRate : 0,
    getChannelData: (c: number) => {
      const data = asset.channels[c];
      if (!data) throw new RangeError(`channel ${c} out of range`);
      return data;
    },
  };
}

/** Whether a decoder's result can be used: channels, frames, a rate and arrays of that length. */
export function isUsableAsset(asset: AudioAsset | undefined | null): asset is AudioAsset {
  return (
    !!asset &&
    asset.channels.length > 0 &&
    asset.frameCount > 0 &&
    Number.isFinite(asset.sampleRate) &&
    asset.sampleRate > 0 &&
    asset.channels.every((c) => c.length === asset.frameCount)
  );
}

export const durationOf = (asset: AudioAsset): number =>
  asset.sampleRate > 0 ? asset.frameCount / asset.sampleRate : 0;

/** A new asset holding `frames` frames of each channel from `start`. */
export function sliceAsset(asset: AudioAsset, start: number, frames: number): AudioAsset {
  const from = Math.max(0, Math.min(start, asset.frameCount));
  const count = Math.max(0, Math.min(frames, asset.frameCount - from));
  return {
    sampleRate: asset.sampleRate,
    frameCount: count,
    channels: asset.channels.map((c) => c.slice(from, from + count)),
  };
}
