// Rebuilding the File Manager's view of a full EP (999 slots): comparing a listing with the
// cached one, then filtering, sorting and folding runs of empty slots. Vitest reports ms per
// rebuild. Run: make bench (or, in web/, npm run bench).
import { bench, describe } from 'vitest';
import { banksFor } from '../src/deviceTools/fileManager/banks';
import type { SlotEntry } from '../src/deviceTools/fileManager/entry';
import { buildView, type ViewInput } from '../src/deviceTools/fileManager/view';
import { listingDifference, type CachedFileRow } from '../src/sampler/listingCache';

const SLOTS = 999;
const modes = ['oneshot', 'key', 'loop', 'legato'];

// Every third slot empty, so runs of empty slots exist to fold.
const files = Array.from({ length: SLOTS }, (_, i) => i + 1)
  .filter((slot) => slot % 3 !== 0 || slot % 9 === 0)
  .map((slot) => ({
    nodeId: 5000 + slot,
    flags: 0,
    size: 20_000 + slot * 37,
    name: `${String(slot).padStart(3, '0')}.pcm`,
    isDirectory: false,
  }));
const cached: CachedFileRow[] = files.map((f, i) => ({
  ...f,
  size: i % 50 === 0 ? f.size + 1 : f.size,
  slot: Number(f.name.slice(0, 3)),
  metadata: {
    name: `Sample ${(i * 7919) % 1000}`,
    channels: 1 + (i % 2),
    samplerate: i % 4 === 0 ? 44_100 : 46_875,
    format: 's16',
    'sound.playmode': modes[i % 4],
  },
  sampleName: `Sample ${(i * 7919) % 1000}`,
  cachedAt: 1,
  metadataPartial: false,
}));

function slotsOf(): Map<number, SlotEntry> {
  const diff = listingDifference(files, cached);
  const map = new Map<number, SlotEntry>();
  for (const f of diff.unchanged) {
    const slot = Number(f.name.slice(0, 3));
    map.set(slot, { ...f, slot, usedInProjects: slot % 11 === 0 ? [1, 2] : [] });
  }
  for (const f of [...diff.changed, ...diff.added]) {
    const slot = Number(f.name.slice(0, 3));
    map.set(slot, { ...f, slot });
  }
  return map;
}

const input = (slots: Map<number, SlotEntry>): ViewInput => ({
  slots,
  bank: banksFor('EP-133')[0],
  search: '',
  filters: [{ column: 'channels', operator: 'is', value: 1 }],
  showOnlyUsed: false,
  sort: { column: 'name', direction: 'asc' },
  expanded: new Set(),
  pinned: new Set(),
});

describe('File Manager view of 999 slots', () => {
  bench('compare, filter, sort and fold (ms per rebuild)', () => {
    buildView(input(slotsOf()));
  });
  bench('bank view, no filter or sort', () => {
    buildView({ ...input(slotsOf()), filters: [], sort: null });
  });
});
