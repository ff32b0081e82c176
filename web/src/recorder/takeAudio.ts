// A take's audio: its part files read and joined, and the one WAV form edits are written in.
import { findChunk, readWav, writePcmWav, type AudioAsset } from '../audio';

export const NOT_A_TAKE = 'This take is not a WAV file the app can read.';
const PCM = 1;
const FLOAT = 3;
const EXTENSIBLE = 65534;

/** Throws `NOT_A_TAKE` unless the bytes are PCM of 8, 16, 24 or 32 bits or 32-bit float. */
function checkTakeWav(b: Uint8Array): void {
  const tag = b.length >= 12 ? String.fromCharCode(...b.subarray(0, 4), ...b.subarray(8, 12)) : '';
  if (tag !== 'RIFFWAVE') throw new Error(NOT_A_TAKE);
  const fmt = findChunk(b, 'fmt ');
  if (!fmt || fmt.size < 16 || fmt.body + 16 > b.length) throw new Error(NOT_A_TAKE);
  const view = new DataView(b.buffer, b.byteOffset, b.byteLength);
  let format = view.getUint16(fmt.body, true);
  if (format === EXTENSIBLE && fmt.size >= 40 && fmt.body + 26 <= b.length)
    format = view.getUint16(fmt.body + 24, true);
  const channels = view.getUint16(fmt.body + 2, true);
  const bits = view.getUint16(fmt.body + 14, true);
  const ok =
    (format === PCM && [8, 16, 24, 32].includes(bits)) || (format === FLOAT && bits === 32);
  if (!ok || channels < 1 || !findChunk(b, 'data')) throw new Error(NOT_A_TAKE);
}

/** The parts decoded and joined channel by channel, with the first part's channel count. */
export function decodeTake(parts: readonly Uint8Array[]): AudioAsset {
  if (parts.length === 0) throw new Error(NOT_A_TAKE);
  const assets = parts.map((p) => {
    checkTakeWav(p);
    return readWav(p).asset;
  });
  const first = assets[0];
  const frameCount = assets.reduce((n, a) => n + a.frameCount, 0);
  const channels = first.channels.map(() => new Float32Array(frameCount));
  let at = 0;
  for (const a of assets) {
    // A channel a later part lacks stays silent.
    channels.forEach((out, c) => {
      if (a.channels[c]) out.set(a.channels[c], at);
    });
    at += a.frameCount;
  }
  return { sampleRate: first.sampleRate, frameCount, channels };
}

/** 24-bit PCM under the 44-byte header, each sample clamped to -1..1 first. */
export function encodeTakeWav(asset: AudioAsset): Uint8Array {
  const clamped = asset.channels.map((ch) => ch.map((v) => Math.max(-1, Math.min(1, v))));
  return writePcmWav({ ...asset, channels: clamped }, 24);
}
