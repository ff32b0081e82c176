// Bit-depth reduction with triangular dither; the result stays floating point for the writers.
import type { AudioAsset } from '../asset';
import { clamp, mapSamples, readAudio, type AudioInput } from './buffers';

export type BitDepth = 8 | 10 | 12 | 16 | 24;

const SCALES: Record<BitDepth, number> = { 8: 127.5, 10: 511, 12: 2047, 16: 32767, 24: 8388607 };

/** A source of uniform numbers in [0, 1): the dither's randomness, replaceable in tests. */
export type RandomSource = () => number;

export const isBitDepth = (bits: unknown): bits is BitDepth =>
  typeof bits === 'number' && bits in SCALES;

/**
 * Quantises to `bits` with triangular dither. Values within half a step of zero become exactly
 * zero, so silence stays silent instead of turning into dither noise.
 */
export function quantise(
  input: AudioInput,
  bits: BitDepth,
  random: RandomSource = Math.random,
): AudioAsset {
  const s = SCALES[bits];
  if (s === undefined) throw new RangeError(`Unsupported bit depth: ${bits}`);
  const step = 1 / s;
  const dither = () => (random() - 0.5 + random() - 0.5) * step;
  if (bits === 8)
    return mapSamples(readAudio(input), (x) =>
      Math.abs(x) < step / 2
        ? 0
        : clamp(Math.round((x + dither() + 1) * 127.5), 0, 255) / 127.5 - 1,
    );
  return mapSamples(readAudio(input), (x) =>
    Math.abs(x) < step / 2 ? 0 : clamp(Math.round((x + dither()) * s), -s - 1, s) / s,
  );
}

export async function reduceBitDepth(
  input: AudioInput,
  bits: BitDepth,
  random: RandomSource = Math.random,
): Promise<AudioAsset> {
  return quantise(input, bits, random);
}
