// Gapless MP3: the encoder's delay and padding, which an MP3 encoder records in the Xing/Info
// frame's LAME tag. WebKit's decoder on Linux keeps them (about 25 ms of silence before the
// sound at 44.1 kHz); we trim them as other decoders do.
import type { AudioAsset } from './asset';
import { firstMpegFrame } from './formats';
import { fourCC, u32be } from './riff';

/** Samples every MPEG audio decoder outputs before the first encoded one (528 + 1). */
export const MP3_DECODER_DELAY = 529;

export interface Mp3Gapless {
  /** Audio frames after the Info frame. */
  frames: number;
  samplesPerFrame: number;
  /** Samples the encoder put before the sound, and after it. */
  encoderDelay: number;
  padding: number;
}

/** The gapless information of an MP3 with a LAME tag, or nothing. */
export function readMp3Gapless(b: Uint8Array): Mp3Gapless | undefined {
  const at = firstMpegFrame(b);
  if (at === undefined || at + 4 > b.length) return undefined;
  const mpeg1 = ((b[at + 1] >> 3) & 3) === 3;
  const mono = b[at + 3] >> 6 === 3;
  const sideInfo = mpeg1 ? (mono ? 17 : 32) : mono ? 9 : 17;
  let p = at + 4 + sideInfo;
  if (p + 8 > b.length) return undefined;
  const tag = fourCC(b, p);
  if (tag !== 'Xing' && tag !== 'Info') return undefined;
  const flags = u32be(b, p + 4);
  p += 8;
  if (!(flags & 1)) return undefined;
  const frames = u32be(b, p);
  p += 4;
  if (flags & 2) p += 4;
  if (flags & 4) p += 100;
  if (flags & 8) p += 4;
  // The LAME extension: a 9-byte encoder name, then its fields; delay and padding 21 bytes in.
  if (p + 24 > b.length || !/^(LAME|Lavc|Lavf|GOGO)/.test(fourCC(b, p))) return undefined;
  const encoderDelay = (b[p + 21] << 4) | (b[p + 22] >> 4);
  const padding = ((b[p + 22] & 0x0f) << 8) | b[p + 23];
  const samplesPerFrame = mpeg1 ? 1152 : 576;
  if (frames === 0 || encoderDelay > 4 * samplesPerFrame) return undefined;
  return { frames, samplesPerFrame, encoderDelay, padding };
}

/**
 * The decoded audio without the encoder's delay and padding. A decoder that already trimmed
 * them (its length is the sound's own) is left alone; one that also decoded the Info frame as
 * silence has that frame taken off too.
 */
export function trimMp3(asset: AudioAsset, gapless: Mp3Gapless): AudioAsset {
  const { frames, samplesPerFrame, encoderDelay, padding } = gapless;
  const encoded = frames * samplesPerFrame;
  const sound = encoded - encoderDelay - padding;
  const length = asset.frameCount;
  if (sound <= 0 || Math.abs(length - sound) < samplesPerFrame / 2) return asset;
  // What came before the first encoded frame's output (the Info frame, when decoded).
  const extra = length - encoded;
  if (extra < 0 || extra > 2 * samplesPerFrame) return asset;
  const start = extra + encoderDelay + MP3_DECODER_DELAY;
  const count = Math.max(1, Math.min(sound, length - start));
  return {
    sampleRate: asset.sampleRate,
    frameCount: count,
    channels: asset.channels.map((c) => c.slice(start, start + count)),
  };
}
