// @vitest-environment node
// Files from outside are hostile: chunk headers cut short or claiming far more bytes than the
// file holds must never make a tolerant reader throw or read past the buffer. Reads are watched
// through a proxy that records every index outside the bytes.
import fc from 'fast-check';
import { describe, expect, it } from 'vitest';
import {
  aiffChunk,
  asciiBytes,
  be,
  chunk,
  commChunk,
  concat,
  fmtChunk,
  form,
  le,
  riff,
  sineS16,
  ssndChunk,
} from '../../test-support/audio/fixtures';
import { readAiffSamplerData } from './aiff';
import { probeNativeSampleRate, sniffAudioFormat } from './formats';
import { encodeSamplerWav, findWavData, hasTngeChunk, readTngeSettings } from './samplerWav';
import {
  convertWavTo16Bit,
  parseWavFile,
  parseWavHeader,
  readWavSamplerChunk,
  wavDataBytes,
} from './wav';

function watched(bytes: Uint8Array): { view: Uint8Array; outside: number[] } {
  const outside: number[] = [];
  const view = new Proxy(bytes, {
    get(target, key, receiver) {
      if (typeof key === 'string' && /^-?\d+$/.test(key)) {
        const i = Number(key);
        if (i < 0 || i >= target.length) outside.push(i);
        return target[i];
      }
      const value = Reflect.get(target, key, receiver === view ? target : receiver);
      return typeof value === 'function' ? value.bind(target) : value;
    },
  });
  return { view, outside };
}

const smpl = concat(
  new Uint8Array(12),
  le(60, 4),
  new Uint8Array(12),
  le(1, 4),
  new Uint8Array(12),
  le(5, 4),
  le(9, 4),
  new Uint8Array(8),
);
const SEEDS: Uint8Array[] = [
  riff(
    fmtChunk({ channels: 2, rate: 46875 }),
    chunk('smpl', smpl),
    chunk('data', sineS16(440, 8000, 20, 2)),
  ),
  riff(
    fmtChunk({ channels: 6, bits: 32, extensible: { mask: 63, subFormat: 3 } }),
    chunk('data', new Uint8Array(48)),
  ),
  encodeSamplerWav(sineS16(220, 46875, 15), {
    tngeMetadata: { 'sample.mode': 'multi', regions: [] },
  }),
  form(
    'AIFF',
    commChunk(1, 4, 16, 46875),
    aiffChunk(
      'MARK',
      concat(
        be(2, 2),
        be(1, 2),
        be(1, 4),
        [4],
        asciiBytes('loop'),
        [0],
        be(2, 2),
        be(3, 4),
        [1],
        asciiBytes('x'),
      ),
    ),
    aiffChunk(
      'INST',
      concat([60, 0, 0, 127, 0, 127], be(0, 2), be(1, 2), be(1, 2), be(2, 2), new Uint8Array(6)),
    ),
    ssndChunk(new Uint8Array(8)),
  ),
  form('AIFC', commChunk(2, 2, 16, 44100, 'sowt'), ssndChunk(new Uint8Array(8))),
];

const READERS: [string, (b: Uint8Array) => unknown][] = [
  ['parseWavHeader', parseWavHeader],
  ['parseWavFile', parseWavFile],
  ['wavDataBytes', (b) => wavDataBytes(b)],
  ['convertWavTo16Bit', convertWavTo16Bit],
  ['readWavSamplerChunk', readWavSamplerChunk],
  ['readTngeSettings', readTngeSettings],
  ['hasTngeChunk', hasTngeChunk],
  ['findWavData', findWavData],
  ['sniffAudioFormat', sniffAudioFormat],
  ['probeNativeSampleRate', probeNativeSampleRate],
  ['readAiffSamplerData', readAiffSamplerData],
];

/** A seed with some 32-bit fields overwritten (chunk sizes among them) and then cut short. */
const damagedFile = fc
  .record({
    seed: fc.constantFrom(...SEEDS),
    patches: fc.array(
      fc.record({
        at: fc.nat(),
        value: fc.oneof(fc.constantFrom(0, 1, 7, 0xffffffff, 0x7fffffff, 0x80000000), fc.nat()),
        bigEndian: fc.boolean(),
      }),
      { maxLength: 4 },
    ),
    keep: fc.double({ min: 0, max: 1, noNaN: true }),
  })
  .map(({ seed, patches, keep }) => {
    const b = seed.slice();
    for (const p of patches) {
      // Land on a chunk size field more often than not: they sit at 4 mod 4 after a header.
      const at = (p.at % Math.max(1, b.length - 3)) & ~3;
      b.set(
        (p.bigEndian ? be : le)(p.value >>> 0, 4).subarray(0, Math.min(4, b.length - at)),
        at + 0,
      );
    }
    return b.subarray(0, Math.ceil(b.length * keep));
  });

describe('the tolerant readers on damaged files', () => {
  it('sees a read past the end', () => {
    const { view, outside } = watched(Uint8Array.from([1, 2]));
    expect(view[1] + (view[2] ?? 0)).toBe(2);
    expect(view.subarray(0, 1)[0]).toBe(1);
    expect(outside).toEqual([2]);
  });

  it.each(READERS)('%s never throws and never reads outside the bytes', (_name, read) => {
    fc.assert(
      fc.property(damagedFile, (bytes) => {
        const { view, outside } = watched(bytes.slice());
        expect(() => read(view)).not.toThrow();
        expect(outside).toEqual([]);
      }),
      { numRuns: 300 },
    );
  });

  it.each(READERS)('%s survives arbitrary bytes after a valid header', (_name, read) => {
    fc.assert(
      fc.property(fc.constantFrom(...SEEDS), fc.uint8Array({ maxLength: 64 }), (seed, tail) => {
        const { view, outside } = watched(concat(seed.subarray(0, 12), tail));
        expect(() => read(view)).not.toThrow();
        expect(outside).toEqual([]);
      }),
      { numRuns: 200 },
    );
  });
});
