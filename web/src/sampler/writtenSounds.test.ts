// @vitest-environment node
// Finding where each written sound landed in a fresh listing.
import { describe, expect, it } from 'vitest';
import type { FileEntry } from './fileProtocol';
import { locateWrittenSounds, type WrittenSound } from './writtenSounds';

const entry = (name: string, size: number): FileEntry =>
  ({ name, size, nodeId: 0, isDirectory: false }) as FileEntry;

const sound = (id: string, slot: number, name: string, extra: Partial<WrittenSound> = {}) => ({
  id,
  slot,
  name,
  ...extra,
});

const located = (records: WrittenSound[], listing: FileEntry[], ignored: number[] = []) => {
  const r = locateWrittenSounds(records, listing, ignored);
  return {
    confirmed: r.confirmed.map((c) => c.id),
    moved: Object.fromEntries(r.moved),
    needsProof: r.needsProof.map((p) => `${p.record.id}@${p.slot}`),
    missing: r.missing.map((m) => `${m.record.id}:${m.reason}:${m.matches}`),
  };
};

describe('locating written sounds', () => {
  it.each<[string, WrittenSound[], FileEntry[], number[], ReturnType<typeof located>]>([
    [
      'confirms a slot listed without a name, or with a name the sound begins with',
      [sound('a', 1, 'Kick'), sound('b', 2, 'Snare Long', { size: 10 })],
      [entry('001.pcm', 5), entry('2 snar.pcm', 10)],
      [],
      { confirmed: ['a', 'b'], moved: {}, needsProof: [], missing: [] },
    ],
    [
      'moves a sound to the slot first asked for, and finds one placed elsewhere by name',
      [sound('a', 5, 'Kick', { requested: 1 }), sound('b', 9, 'Hat', { size: 4 })],
      [entry('001 kick.pcm', 7), entry('012 hat.pcm', 4), entry('013 hat.pcm', 5)],
      [],
      { confirmed: [], moved: { a: 1, b: 12 }, needsProof: [], missing: [] },
    ],
    [
      'never guesses between two candidates, and tells an absent sound apart',
      [sound('a', 9, 'Hat'), sound('b', 8, 'Ride')],
      [entry('012 hat.pcm', 4), entry('013 hat.pcm', 4)],
      [],
      { confirmed: [], moved: {}, needsProof: [], missing: ['a:ambiguous:2', 'b:absent:0'] },
    ],
    [
      'leaves a lone candidate two sounds could claim unclaimed',
      [sound('a', 9, 'Hat'), sound('b', 8, 'Hat')],
      [entry('012 hat.pcm', 4)],
      [],
      { confirmed: [], moved: {}, needsProof: [], missing: ['a:ambiguous:1', 'b:ambiguous:1'] },
    ],
    [
      'asks for proof when another sound matches the same slot by name and size',
      [sound('a', 1, 'Loop', { size: 8 }), sound('b', 3, 'Loop', { size: 8 })],
      [entry('001 loop.pcm', 8), entry('003 loop.pcm', 8)],
      [],
      { confirmed: ['a', 'b'], moved: {}, needsProof: ['a@1', 'b@3'], missing: [] },
    ],
    [
      'skips ignored slots, folders and other names, and a short listed name matches only exactly',
      [sound('a', 1, 'Kick'), sound('b', 2, 'Bass Drum')],
      [entry('001.pcm', 5), entry('readme.txt', 1), entry('2 bas.pcm', 3)],
      [1],
      { confirmed: [], moved: {}, needsProof: [], missing: ['a:absent:0', 'b:absent:0'] },
    ],
  ])('%s', (_what, records, listing, ignored, expected) => {
    expect(located(records, listing, ignored)).toEqual(expected);
  });
});
