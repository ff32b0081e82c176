// @vitest-environment node
// A seeded mutation run over the two archive readers: damaged archives are refused with the
// reader's own error, never taken for data (ZIP entries answer for their CRC-32), and the tar
// readers agree on every entry's name and size whatever the bytes say.
import { describe, expect, it } from 'vitest';
import { buildArchive } from '../../test-support/projects/archiveFixture';
import { extractTar, TarError, walkTar } from './tar';
import { createZip, readZip, ZipError, type ZipLimits } from './zip';

/** A small deterministic generator (mulberry32), so a failure names the seed that made it. */
function generator(seed: number) {
  let a = seed >>> 0;
  const next = () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
  return { next, int: (n: number) => Math.floor(next() * n) };
}

/** One to four changed bytes: flipped bits, a run of one value, or a cut tail. */
function mutate(source: Uint8Array, rng: ReturnType<typeof generator>): Uint8Array {
  let out = source.slice();
  const edits = 1 + rng.int(4);
  for (let k = 0; k < edits; k++) {
    const at = rng.int(out.length);
    switch (rng.int(4)) {
      case 0:
        out[at] ^= 1 << rng.int(8);
        break;
      case 1:
        out[at] = rng.int(256);
        break;
      case 2:
        out.fill(rng.int(2) ? 0 : 0x37, at, Math.min(out.length, at + 1 + rng.int(12)));
        break;
      default:
        out = out.subarray(0, Math.max(1, at)).slice();
    }
  }
  return out;
}

const RUNS = 3000;
const limits: ZipLimits = { maxEntries: 16, maxEntryBytes: 1 << 20, maxTotalBytes: 1 << 20 };
const pattern = (n: number, seed: number) =>
  Uint8Array.from({ length: n }, (_, i) => (i * seed + (i >> 3)) & 0xff);

describe('the ZIP reader under mutation', () => {
  const files = [
    { name: 'backup/meta.json', data: new TextEncoder().encode('{"kind":"backup","n":3}') },
    { name: 'sounds/001.wav', data: pattern(700, 7) },
    { name: 'sounds/002.wav', data: pattern(300, 13) },
  ];
  const originals = [createZip(files, 0), createZip(files, 6)];

  it('refuses a damaged archive or returns exactly the bytes that were written', () => {
    for (let seed = 1; seed <= RUNS; seed++) {
      const rng = generator(seed);
      const damaged = mutate(originals[seed % 2], rng);
      let read: ReturnType<typeof readZip>;
      try {
        read = readZip(damaged, limits);
      } catch (e) {
        if (!(e instanceof ZipError)) throw new Error(`seed ${seed}: ${String(e)}`, { cause: e });
        continue;
      }
      // Whatever is accepted is bytes that were written (a name may read differently, and one
      // that now ends in "/" is a folder, left out).
      for (const f of read)
        if (!files.some((w) => Buffer.from(w.data).equals(f.data)))
          expect.fail(`seed ${seed}: ${f.name} holds bytes that were never written`);
    }
  });
});

/** Moves the leading folders of an entry's name into the ustar prefix field. */
function withPrefix(archive: Uint8Array, headerAt: number, prefix: string, name: string) {
  const out = archive.slice();
  out.fill(0, headerAt, headerAt + 100);
  out.set(new TextEncoder().encode(name), headerAt);
  out.set(new TextEncoder().encode('ustar\u000000'), headerAt + 257);
  out.set(new TextEncoder().encode(prefix), headerAt + 345);
  return out;
}

describe('the tar readers under mutation', () => {
  const plain = buildArchive([
    { name: 'pads', type: '5' },
    { name: 'pads/a/p01', data: pattern(40, 3) },
    { name: 'sounds/001.wav', data: pattern(1100, 5) },
    { name: 'settings', data: pattern(222, 9) },
  ]);
  // The second entry keeps its folders in the prefix field, as ustar writers do for long names.
  const source = withPrefix(plain, 512, 'pads/a', 'p01');

  it('read a prefixed name and the whole size field the same way', () => {
    const extracted = extractTar(source);
    const walked = walkTar(source).entries;
    expect(extracted.map((e) => e.name)).toEqual([
      'pads',
      'pads/a/p01',
      'sounds/001.wav',
      'settings',
    ]);
    expect(extracted.map((e) => e.name)).toEqual(walked.map((e) => e.name));
  });

  it('agree on every name and size, and fail only with their own error', () => {
    for (let seed = 1; seed <= RUNS; seed++) {
      const damaged = mutate(source, generator(seed));
      let extracted: ReturnType<typeof extractTar>;
      try {
        extracted = extractTar(damaged);
      } catch (e) {
        if (!(e instanceof TarError)) throw new Error(`seed ${seed}: ${String(e)}`, { cause: e });
        continue;
      }
      const walked = walkTar(damaged).entries;
      // The walk lists every entry whose data is there; the extractor may add the one it
      // stopped at, without data.
      expect(extracted.length - walked.length, `seed ${seed}`).toBeGreaterThanOrEqual(0);
      expect(extracted.length - walked.length, `seed ${seed}`).toBeLessThanOrEqual(1);
      walked.forEach((w, i) => {
        const e = extracted[i];
        const data = e.typeflag === '0' || e.typeflag === '\0' ? w.size : 0;
        const same =
          e.name === w.name &&
          e.typeflag === w.typeflag &&
          Buffer.from(e.buffer).equals(damaged.subarray(w.dataOffset, w.dataOffset + data));
        if (!same) expect.fail(`seed ${seed}: entry ${i} reads as ${e.name}, walked as ${w.name}`);
      });
      extracted.slice(walked.length).forEach((e) => expect(e.buffer.length).toBe(0));
    }
  });
});
