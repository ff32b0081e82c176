// @vitest-environment node
import {
  buildArchive,
  padBytes,
  type FixtureEntry,
} from '../../test-support/projects/archiveFixture';
import { readPadReferences, rewritePadReferences } from './padReferences';

const pad = (name: string, soundId: number, extra: Partial<FixtureEntry> = {}): FixtureEntry => ({
  name,
  data: padBytes({ soundId }),
  ...extra,
});

describe('pad references', () => {
  it('lists the slots of usable pads, with leading "./" and "/" ignored', () => {
    const archive = buildArchive([
      { name: 'pads', type: '5' },
      pad('pads/a/p01', 5),
      pad('./pads/b/p12', 999),
      pad('/pads/c/p03', 0), // no sound: not a reference
      pad('pads/d/p04', 1000), // a synth sound: not a slot
      { name: 'settings', data: new Uint8Array(222) },
    ]);
    const scan = readPadReferences(archive);
    expect(scan.complete).toBe(true);
    expect(scan.references.map((r) => [r.path, r.group, r.padNumber, r.slot])).toEqual([
      ['pads/a/p01', 'a', 1, 5],
      ['./pads/b/p12', 'b', 12, 999],
    ]);
  });

  it.each<[string, Uint8Array]>([
    ['no end blocks', buildArchive([pad('pads/a/p01', 5)], 0)],
    ['one end block', buildArchive([pad('pads/a/p01', 5)], 1)],
    ['no pad at all', buildArchive([{ name: 'settings', data: new Uint8Array(222) }])],
    [
      'a pad too short',
      buildArchive([pad('pads/a/p01', 5), { name: 'pads/a/p02', data: new Uint8Array(25) }]),
    ],
    ['a pad numbered 13', buildArchive([pad('pads/a/p01', 5), pad('pads/a/p13', 6)])],
    [
      'a pad that is a folder',
      buildArchive([pad('pads/a/p01', 5), { name: 'pads/a/p02', type: '5' }]),
    ],
    ['data cut off', buildArchive([pad('pads/a/p01', 5)], 0).subarray(0, 520)],
  ])('is not complete with %s', (_, archive) => {
    expect(readPadReferences(archive).complete).toBe(false);
  });

  it('reads names the ustar prefix carries', () => {
    const archive = buildArchive([pad('p07', 42)]);
    archive.set(new TextEncoder().encode('ustar\0'), 257);
    archive.set(new TextEncoder().encode('pads/c'), 345);
    expect(readPadReferences(archive).references.map((r) => [r.path, r.slot])).toEqual([
      ['pads/c/p07', 42],
    ]);
  });

  it('points remapped pads at their new slots in a copy and leaves the rest alone', () => {
    const archive = buildArchive([
      pad('pads/a/p01', 5),
      pad('pads/a/p02', 6),
      pad('pads/b/p01', 5),
    ]);
    const { bytes, rewritten } = rewritePadReferences(archive, new Map([[5, 905]]));
    expect(rewritten).toEqual([
      { path: 'pads/a/p01', from: 5, to: 905 },
      { path: 'pads/b/p01', from: 5, to: 905 },
    ]);
    expect(readPadReferences(bytes).references.map((r) => r.slot)).toEqual([905, 6, 905]);
    const changed = [...bytes.keys()].filter((i) => bytes[i] !== archive[i]);
    expect(changed).toEqual([513, 514, 2 * 1024 + 513, 2 * 1024 + 514]);
    expect(readPadReferences(archive).references.map((r) => r.slot)).toEqual([5, 6, 5]);
  });

  it.each([0, 1000, 2.5, -1, Number.NaN])('refuses the remap target %s', (to) => {
    const archive = buildArchive([pad('pads/a/p01', 5)]);
    expect(() => rewritePadReferences(archive, new Map([[5, to]]))).toThrow(
      `Invalid remap target ${to} for slot 5`,
    );
  });
});
