// Small patches and files for the instrument tests, built in memory.
import { encodeAiff, type AudioAsset } from '../audio';
import { createZip, type ZipFile } from '../platform/zip';
import type { Patch, Region } from './patch';

/** A ramp that never starts at zero, so a cut guard or a moved slice shows in the values. */
export function ramp(frames: number, rate = 44_100, channels = 1, seed = 1): AudioAsset {
  return {
    sampleRate: rate,
    frameCount: frames,
    channels: Array.from({ length: channels }, (_, c) =>
      Float32Array.from({ length: frames }, (_, i) => (((i + seed + c) % 200) + 1) / 400),
    ),
  };
}

export const detached = (asset: AudioAsset) => ({ kind: 'detached' as const, asset });

export function patchOf(kind: Patch['kind'], regions: Region[], name?: string): Patch {
  return { kind, regions, sourceFormat: 'test', name };
}

export function op1Kit(description: object, audio: AudioAsset = ramp(44_100)): Uint8Array {
  return encodeAiff(audio, {
    littleEndian: audio.channels.length === 2,
    appl: [{ signature: 'op-1', bytes: new TextEncoder().encode(JSON.stringify(description)) }],
  });
}

export const zipOf = (files: Record<string, Uint8Array | string>): Uint8Array =>
  createZip(
    Object.entries(files).map(([name, data]): ZipFile => ({
      name,
      data: typeof data === 'string' ? new TextEncoder().encode(data) : data,
    })),
  );
