// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { createZip, listZip, readZip, zipSizeEstimate, ZipError, type ZipLimits } from './zip';

const bytes = (n: number, seed = 1) => Uint8Array.from({ length: n }, (_, i) => (i * seed) & 0xff);
const roomy: ZipLimits = { maxEntries: 100, maxEntryBytes: 1 << 20, maxTotalBytes: 1 << 20 };

/** The offset of the n-th central directory record. */
function centralRecord(zip: Uint8Array, n: number): number {
  let found = -1;
  for (let at = 0; at + 4 <= zip.length; at++) {
    if (zip[at] === 0x50 && zip[at + 1] === 0x4b && zip[at + 2] === 1 && zip[at + 3] === 2) {
      if (++found === n) return at;
    }
  }
  throw new Error('no such record');
}

function setDeclaredSize(zip: Uint8Array, n: number, size: number): Uint8Array {
  const out = zip.slice();
  new DataView(out.buffer).setUint32(centralRecord(out, n) + 24, size, true);
  return out;
}

function codeOf(run: () => unknown): string | undefined {
  try {
    run();
  } catch (e) {
    return e instanceof ZipError ? e.code : `not a ZipError: ${String(e)}`;
  }
  return undefined;
}

describe('the ZIP reader', () => {
  it('reads back what the writer wrote, stored or deflated, in order, names as keys', () => {
    const files = [
      { name: 'samples/Kick.wav', data: bytes(5000, 3) },
      { name: '../../outside.txt', data: bytes(10) },
      { name: '__proto__', data: bytes(3) },
      { name: 'empty', data: new Uint8Array(0) },
    ];
    for (const level of [0, 6] as const) {
      const zip = createZip(files, level);
      expect(readZip(zip, roomy)).toEqual(files);
      expect(listZip(zip).map((e) => [e.name, e.size])).toEqual(
        files.map((f) => [f.name, f.data.length]),
      );
    }
  });

  it('takes only the chosen entries and leaves folders out by default', () => {
    const zip = createZip([
      { name: 'a.wav', data: bytes(4) },
      { name: 'notes.txt', data: bytes(2) },
    ]);
    expect(readZip(zip, roomy, (e) => e.name.endsWith('.wav')).map((f) => f.name)).toEqual([
      'a.wav',
    ]);
  });

  it('refuses over its limits before inflating anything', () => {
    // The first entry's data is garbage: a refusal other than "damaged" proves nothing was
    // inflated before the limits were checked.
    const good = createZip([
      { name: 'a', data: bytes(3000, 7) },
      { name: 'b', data: bytes(3000, 5) },
    ]);
    const broken = good.slice();
    broken.fill(0xff, 40, 80);
    const cases: [string, Partial<ZipLimits>, string][] = [
      ['more entries than allowed', { maxEntries: 1 }, 'too-many-entries'],
      ['one entry above its cap', { maxEntryBytes: 2999 }, 'entry-too-large'],
      ['all entries above the total', { maxTotalBytes: 5999 }, 'too-large'],
    ];
    for (const [, limits, code] of cases)
      expect(codeOf(() => readZip(broken, { ...roomy, ...limits }))).toBe(code);
    expect(codeOf(() => readZip(broken, roomy))).toBe('damaged');
    expect(readZip(good, { ...roomy, maxTotalBytes: 6000 })).toHaveLength(2);
  });

  it('refuses an entry that inflates to more or less than it declares', () => {
    const zip = createZip([{ name: 'big', data: bytes(4096, 3) }], 6);
    expect(codeOf(() => readZip(setDeclaredSize(zip, 0, 100), roomy))).toBe('damaged');
    expect(codeOf(() => readZip(setDeclaredSize(zip, 0, 5000), roomy))).toBe('damaged');
    const stored = createZip([{ name: 'raw', data: bytes(64) }], 0);
    expect(codeOf(() => readZip(setDeclaredSize(stored, 0, 63), roomy))).toBe('damaged');
  });

  it('refuses an entry whose bytes no longer match its checksum, stored or deflated', () => {
    for (const level of [0, 6] as const) {
      const zip = createZip([{ name: 'a.wav', data: bytes(2000, 5) }], level);
      const dataAt = 30 + 'a.wav'.length;
      const changed = zip.slice();
      changed[dataAt + 40] ^= 0x10;
      expect(
        codeOf(() => readZip(changed, roomy)),
        `level ${level}`,
      ).toBe('damaged');
      // The directory's checksum alone changed: the two records of the entry disagree.
      const record = zip.slice();
      record[centralRecord(record, 0) + 16] ^= 1;
      expect(
        codeOf(() => readZip(record, roomy)),
        `level ${level}`,
      ).toBe('damaged');
    }
  });

  it('refuses what is not a ZIP, a cut-off archive, encryption and twice-named entries', () => {
    const zip = createZip([{ name: 'a', data: bytes(100) }]);
    const encrypted = zip.slice();
    encrypted[centralRecord(encrypted, 0) + 8] |= 1;
    const twice = createZip([
      { name: 'a', data: bytes(1) },
      { name: 'b', data: bytes(1) },
    ]);
    const b = centralRecord(twice, 1) + 46;
    twice[b] = 'a'.charCodeAt(0);
    expect(
      [
        new TextEncoder().encode('PK but not really a zip archive at all, no end record'),
        zip.subarray(0, zip.length - 30),
        encrypted,
        twice,
      ].map((z) => codeOf(() => readZip(z, roomy))),
    ).toEqual(['damaged', 'damaged', 'unsupported', 'damaged']);
  });
});

describe('the ZIP size estimate', () => {
  it('counts the files twice, the end record and each entry with its name twice', () => {
    expect(
      zipSizeEstimate([
        { name: 'a.wav', bytes: 1000 },
        { name: 'é.wav', bytes: 10 },
      ]),
    ).toBe(22 + (2000 + 92 + 10) + (20 + 92 + 12));
  });
});
