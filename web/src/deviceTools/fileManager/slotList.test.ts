// @vitest-environment node
// The File Manager's slot list: whether it can be trusted, banks, project usage, the view's
// filters, sort and folded runs, the background metadata reads and previews.
import 'fake-indexeddb/auto';
import { IDBFactory } from 'fake-indexeddb';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { parseWavHeader } from '../../audio/wav';
import type { FileEntry } from '../../sampler/fileProtocol';
import type { DeviceListing } from '../../sampler/listingCache';
import type { SoundMetadata } from '../../sampler/metadata';
import { banksFor, bankTip, renameBank } from './banks';
import { durationOf, durationText, kilohertzText, type SlotEntry } from './entry';
import { assertSlotMapReady, listNotice, slotListState, SlotMapNotReadyError } from './listState';
import { HOVER_GAIN, HoverPreview, PreviewRequests, previewWav } from './preview';
import { syncProjectCache, uncertaintyNote, type ProjectCacheRecord } from './projectCache';
import {
  SAVE_DELAY_MS,
  SlotListReader,
  TOUCH_QUIET_MS,
  type ListingDevice,
} from './slotListReader';
import {
  adjacentSample,
  buildView,
  filterChip,
  FILTER_COLUMNS,
  firstSampleOf,
  nextMatch,
  nextSort,
  type ViewInput,
} from './view';

const SOUNDS = 7;
const file = (slot: number, size = 4000): FileEntry => ({
  nodeId: 100 + slot,
  flags: 0,
  size,
  name: `${String(slot).padStart(3, '0')}.pcm`,
  isDirectory: false,
});
const meta = (name: string, extra: SoundMetadata = {}): SoundMetadata => ({
  name,
  channels: 1,
  samplerate: 46_875,
  format: 's16',
  'sound.playmode': 'oneshot',
  ...extra,
});

class FakeDevice implements ListingDevice {
  files: FileEntry[] = [];
  metadata = new Map<number, SoundMetadata>();
  failing = new Set<number>();
  reads: number[] = [];
  private waiting: (() => void)[] = [];
  hold = false;
  listFiles(node: number): Promise<FileEntry[]> {
    if (node === 0)
      return Promise.resolve([
        { nodeId: SOUNDS, flags: 0, size: 0, name: 'Sounds', isDirectory: true },
      ]);
    return Promise.resolve([...this.files]);
  }
  async getFileMetadata(node: number): Promise<SoundMetadata | null> {
    this.reads.push(node - 100);
    if (this.hold) await new Promise<void>((r) => this.waiting.push(r));
    if (this.failing.has(node - 100)) throw new Error('invalid file id');
    return this.metadata.get(node - 100) ?? null;
  }
  release(): void {
    this.hold = false;
    for (const w of this.waiting.splice(0)) w();
  }
}

class MemoryListings {
  saved: DeviceListing[] = [];
  cached: DeviceListing | undefined;
  get = () => Promise.resolve(this.cached);
  save = (r: DeviceListing) => {
    this.saved.push(structuredClone(r));
    return Promise.resolve();
  };
}

async function settle(): Promise<void> {
  for (let i = 0; i < 20; i++) await Promise.resolve();
  await vi.advanceTimersByTimeAsync(0);
}

beforeEach(() => {
  vi.useFakeTimers();
  globalThis.indexedDB = new IDBFactory();
});
afterEach(() => vi.useRealTimers());

function reader(device: FakeDevice, listings = new MemoryListings(), now = () => Date.now()) {
  return new SlotListReader({ device, listings, serial: 'S1', now });
}

describe('whether the list can be trusted', () => {
  it('does not confirm an empty listing from a device that reports 12 samples, and refuses uploads', async () => {
    const device = new FakeDevice();
    const r = reader(device);
    await r.read();
    const facts = {
      connected: true,
      demo: false,
      loaded: r.state.loaded,
      failed: r.state.failed,
      listedCount: r.state.listedCount,
      sampleCount: 12,
    };
    const state = slotListState(facts);
    expect(state).toBe('unverified');
    expect(listNotice(state, facts)).toMatchObject({
      title: 'Sample List Not Confirmed',
      lines: [
        'The device reports 12 samples, but the list came back empty.',
        'Uploads are paused so nothing overwrites a sample.',
      ],
      retry: 'Read the Device Again',
    });
    expect(() => assertSlotMapReady(state)).toThrow(SlotMapNotReadyError);
  });

  const states: [string, Parameters<typeof slotListState>[0], string][] = [
    [
      'no device',
      {
        connected: false,
        demo: false,
        loaded: false,
        failed: false,
        listedCount: 0,
        sampleCount: null,
      },
      'offline',
    ],
    [
      'the demo device',
      { connected: true, demo: true, loaded: false, failed: false, listedCount: 0, sampleCount: 3 },
      'ready',
    ],
    [
      'before the first listing',
      {
        connected: true,
        demo: false,
        loaded: false,
        failed: false,
        listedCount: 0,
        sampleCount: 3,
      },
      'reading',
    ],
    [
      'an empty device',
      { connected: true, demo: false, loaded: true, failed: false, listedCount: 0, sampleCount: 0 },
      'ready',
    ],
    [
      'an empty listing, count unknown',
      {
        connected: true,
        demo: false,
        loaded: true,
        failed: false,
        listedCount: 0,
        sampleCount: null,
      },
      'unverified',
    ],
    [
      'a failed listing',
      { connected: true, demo: false, loaded: true, failed: true, listedCount: 5, sampleCount: 5 },
      'unverified',
    ],
    [
      'a listing',
      { connected: true, demo: false, loaded: true, failed: false, listedCount: 5, sampleCount: 9 },
      'ready',
    ],
  ];
  it.each(states)('%s', (_name, facts, expected) => {
    expect(slotListState(facts)).toBe(expected);
  });

  it('marks the list unverified when the sounds folder is missing', async () => {
    const device = new FakeDevice();
    device.listFiles = () => Promise.resolve([]);
    const r = reader(device);
    await r.read();
    expect(r.state).toMatchObject({
      failed: true,
      error: 'Could not find sounds folder on device',
    });
  });
});

describe('banks', () => {
  it('gives the EP-1320 five ROM banks and never reads its projects by itself', async () => {
    const banks = banksFor('EP-1320');
    expect(banks.filter((b) => b.rom).map((b) => b.name)).toEqual([
      'PERX',
      'PHRASI',
      'INSTRUM',
      'SOLUS',
      'SONUM',
    ]);
    expect(bankTip(banks[0], 12)).toBe('Slots 1-69 · 12 used · ROM (read-only factory content)');
    const device = { listFiles: vi.fn(), downloadFile: vi.fn() };
    const result = await syncProjectCache({
      serial: 'S1',
      device,
      store: { get: async () => undefined, save: vi.fn() },
      listOnly: true,
      automatic: true,
    });
    expect(result).toEqual({ kind: 'skipped', reason: 'never-opened' });
    expect(device.listFiles).not.toHaveBeenCalled();
    expect(banksFor('EP-133').some((b) => b.rom)).toBe(false);
  });

  it('keeps custom names per device and drops defaults and blanks', () => {
    let names = renameBank({}, 'S1', 'KICK', '  Kicks and more!!  ');
    expect(names).toEqual({ S1: { KICK: 'Kicks and mo' } });
    names = renameBank(names, 'S1', 'KICK', 'KICK');
    expect(names).toEqual({});
  });
});

describe('project usage', () => {
  const notes: [string, Parameters<typeof uncertaintyNote>[1], string | undefined][] = [
    ['known', { neverOpened: false, unread: [], canRefresh: true }, undefined],
    [
      'never read',
      { neverOpened: false, unread: null, canRefresh: true },
      'I haven’t read the projects on the device, so I can’t tell whether any of them use these slots. Use Refresh to read them.',
    ],
    [
      'some unread',
      { neverOpened: false, unread: [1, 3, 4, 5], canRefresh: true },
      'I couldn’t read P01, P03 to P05 from the device, so I can’t tell whether they use these slots. Use Refresh to read them again.',
    ],
    [
      'one unread',
      { neverOpened: false, unread: [2], canRefresh: false },
      'I couldn’t read P02 from the device, so I can’t tell whether it uses these slots. Use Refresh to read them again.',
    ],
    [
      'never opened',
      { neverOpened: true, unread: [1], canRefresh: false },
      'The projects on this device aren’t opened, so there’s no telling whether any of them use these slots.',
    ],
  ];
  it.each(notes)('the note when %s', (_name, facts, text) => {
    expect(uncertaintyNote('these slots', facts)).toBe(text);
  });

  it('marks a project that fails to read as unread and keeps the others', async () => {
    const saved: ProjectCacheRecord[] = [];
    const result = await syncProjectCache({
      serial: 'S1',
      device: {
        listFiles: async (node) =>
          node === 0
            ? [{ nodeId: 2, flags: 0, size: 0, name: 'projects', isDirectory: true }]
            : [
                { nodeId: 21, flags: 0, size: 0, name: '01', isDirectory: true },
                { nodeId: 22, flags: 0, size: 0, name: '02', isDirectory: true },
              ],
        downloadFile: async (node) => {
          if (node === 21) throw new Error('invalid file id');
          return { data: new Uint8Array(1024) };
        },
      },
      store: { get: async () => undefined, save: async (r) => void saved.push(r) },
      listOnly: false,
      automatic: false,
      now: () => 5,
    });
    expect(result.kind).toBe('done');
    expect(saved[0]).toMatchObject({ unread: [1], lastUpdated: 0 });
    expect(saved[0].projects.map(([id]) => id)).toEqual([2]);
  });
});

// ---- the view ------------------------------------------------------------------------------------

function slots(entries: Record<number, Partial<SlotEntry> | null>): Map<number, SlotEntry> {
  const map = new Map<number, SlotEntry>();
  for (const [k, v] of Object.entries(entries)) {
    const slot = Number(k);
    map.set(slot, { ...file(slot), slot, ...(v ?? {}) } as SlotEntry);
  }
  return map;
}

const viewOf = (s: Map<number, SlotEntry>, over: Partial<ViewInput> = {}) =>
  buildView({
    slots: s,
    bank: banksFor('EP-133')[0],
    search: '',
    filters: [],
    showOnlyUsed: false,
    sort: null,
    expanded: new Set(),
    pinned: new Set(),
    ...over,
  });

describe('the view', () => {
  const map = slots({
    1: { metadata: meta('Zed', { channels: 2 }), sampleName: 'Zed', usedInProjects: [1] },
    2: { metadata: null, sampleName: null },
    3: { metadata: meta('alpha'), sampleName: 'alpha', usedInProjects: [1, 2, 3] },
    5: { metadata: meta('Beta', { samplerate: 44_100 }), sampleName: 'Beta', usedInProjects: [] },
  });

  it('sorts and filters a slot whose metadata read failed as having no values', () => {
    const byName = viewOf(map, { sort: { column: 'name', direction: 'desc' } });
    expect(byName.slots.slice(0, 4)).toEqual([1, 5, 3, 2]);
    const mono = viewOf(map, { filters: [{ column: 'channels', operator: 'is', value: 1 }] });
    expect(mono.slots).toEqual([3, 5]);
    const notLoop = viewOf(map, {
      filters: [{ column: 'type', operator: 'is not', value: 'Loop' }],
    });
    expect(notLoop.slots).toEqual([1, 2, 3, 5]);
  });

  it('puts the samples used most first and empty slots last when "Used In" descends', () => {
    const v = viewOf(map, { sort: { column: 'usedIn', direction: 'desc' } });
    expect(v.slots.slice(0, 4)).toEqual([3, 1, 2, 5]);
    expect(v.slots.slice(4, 6)).toEqual([4, 6]);
    expect(v.slots.at(-1)).toBe(99);
  });

  it('folds a run of three empty slots, but not while one of them is queued or pinned', () => {
    const s = slots({ 1: {}, 5: {}, 6: {} });
    const rows = viewOf(s).rows;
    expect(rows.slice(0, 3)).toEqual([
      expect.objectContaining({ kind: 'slot', slot: 1 }),
      { kind: 'empty-run', first: 2, last: 4 },
      expect.objectContaining({ kind: 'slot', slot: 5 }),
    ]);
    const queued = slots({ 1: {}, 3: { queued: true, sampleName: 'Queued...' }, 5: {}, 6: {} });
    expect(
      viewOf(queued)
        .rows.slice(0, 5)
        .map((r) => r.kind),
    ).toEqual(['slot', 'slot', 'slot', 'slot', 'slot']);
    expect(viewOf(s, { pinned: new Set([3]) }).rows[1]).toMatchObject({ kind: 'slot', slot: 2 });
    expect(viewOf(s, { expanded: new Set([2]) }).rows[1]).toMatchObject({ kind: 'slot', slot: 2 });
  });

  it('cycles a column ascending, descending, then unsorted', () => {
    const asc = nextSort(null, 'type');
    const desc = nextSort(asc, 'type');
    expect([asc, desc, nextSort(desc, 'type')]).toEqual([
      { column: 'type', direction: 'asc' },
      { column: 'type', direction: 'desc' },
      null,
    ]);
  });

  it('searches names and slot numbers across banks, Enter going to the next match and wrapping', () => {
    const s = slots({
      3: { sampleName: 'Kick A' },
      150: { sampleName: 'Snare' },
      700: { sampleName: 'kick b' },
    });
    expect(viewOf(s, { search: 'kick' }).slots).toEqual([3, 700]);
    expect(nextMatch(s, 'kick', 3)).toBe(700);
    expect(nextMatch(s, 'kick', 700)).toBe(3);
    expect(nextMatch(s, 'kick', 700, true)).toBe(3);
    expect(viewOf(s, { search: '15' }).slots).toContain(150);
  });

  it('moves the selection over samples only and finds a bank’s first (used) sample', () => {
    const v = viewOf(map);
    expect(adjacentSample(v, map, 1, 1)).toBe(2);
    expect(adjacentSample(v, map, 3, 1)).toBe(5);
    expect(adjacentSample(v, map, 5, -1)).toBe(3);
    expect(adjacentSample(v, map, 5, 1)).toBeUndefined();
    expect(adjacentSample(v, map, null, -1)).toBe(5);
    const kick = banksFor('EP-133')[0];
    expect(firstSampleOf(kick, map, false)).toBe(1);
    expect(firstSampleOf(kick, map, true)).toBe(1);
    expect(firstSampleOf(banksFor('EP-133')[1], map, false)).toBeUndefined();
  });

  it('offers the samplers’ own rates, so samples at 46.875 kHz can be selected', () => {
    expect(FILTER_COLUMNS.sampleRate.values!.map((v) => v.value)).toEqual(
      expect.arrayContaining([46_875, 32_000, 26_250, 22_050, 44_100, 48_000]),
    );
    const v = viewOf(map, { filters: [{ column: 'sampleRate', operator: 'is', value: 46_875 }] });
    expect(v.slots).toEqual([1, 3]);
    expect(filterChip({ column: 'sampleRate', operator: 'is', value: 46_875 })).toBe(
      'Sample Rate is 46.875 kHz',
    );
    expect(filterChip({ column: 'duration', operator: 'between', value: [1, 2] })).toBe(
      'Duration 1–2 s',
    );
  });
});

describe('values', () => {
  it('counts device sounds of unknown rate at 46,875 Hz for the duration and for playback', () => {
    const e = { ...file(1, 46_875 * 2), slot: 1, metadata: { name: 'x' } } as SlotEntry;
    expect(durationOf(e)).toBe(1);
    expect(parseWavHeader(previewWav(new Uint8Array(8), { name: 'x' }))?.sampleRate).toBe(46_875);
  });

  const texts: [number | undefined, string][] = [
    [undefined, '0.00s'],
    [1.234, '1.23s'],
    [59.999, '60.00s'],
    [61.5, '1:01'],
    [600, '10:00'],
  ];
  it.each(texts)('a duration of %s reads %s', (s, text) => expect(durationText(s)).toBe(text));

  it('writes rates in kHz without trailing zeros', () => {
    expect([46_875, 44_100, 48_000].map(kilohertzText)).toEqual([
      '46.875 kHz',
      '44.1 kHz',
      '48 kHz',
    ]);
  });
});

describe('reading in the background', () => {
  function device3() {
    const d = new FakeDevice();
    d.files = [file(1), file(150), file(151), file(2)];
    for (const s of [1, 2, 150, 151]) d.metadata.set(s, meta(`s${s}`));
    return d;
  }

  it('reads the chosen bank first, logs a failed read as unreadable, and saves once after the changes', async () => {
    const d = device3();
    d.failing.add(2);
    const listings = new MemoryListings();
    const r = reader(d, listings);
    const resume = r.pause();
    await r.read();
    r.prioritise({ first: 100, last: 199 });
    resume();
    await settle();
    expect(d.reads).toEqual([150, 151, 1, 2]);
    expect(r.state.slots.get(2)?.metadata).toBeNull();
    expect(r.state.slots.get(151)?.sampleName).toBe('s151');
    const before = listings.saved.length;
    await vi.advanceTimersByTimeAsync(SAVE_DELAY_MS - 1);
    expect(listings.saved.length).toBe(before);
    await vi.advanceTimersByTimeAsync(1);
    expect(listings.saved.length).toBe(before + 1);
  });

  it('pauses while the user acts and leaves slots touched in the last 5 seconds alone', async () => {
    const d = device3();
    let now = 1_000;
    const r = reader(d, new MemoryListings(), () => now);
    const resume = r.pause();
    await r.read();
    r.touch(1);
    await settle();
    expect(d.reads).toEqual([]);
    resume();
    await settle();
    expect(d.reads).toEqual([2, 150, 151]);
    now += TOUCH_QUIET_MS;
    r.prioritise(null);
    await settle();
    expect(d.reads).toEqual([2, 150, 151, 1]);
  });

  it('goes back by itself to the slots an operation touched once their quiet time ends', async () => {
    const d = device3();
    const r = reader(d);
    const resume = r.pause();
    await r.read();
    // An operation wrote slot 1 and, 2 seconds later, slot 2.
    r.touch(1);
    await vi.advanceTimersByTimeAsync(2_000);
    r.touch(2);
    resume();
    await settle();
    expect(d.reads).toEqual([150, 151]);
    await vi.advanceTimersByTimeAsync(TOUCH_QUIET_MS - 2_000 - 1);
    expect(d.reads).toEqual([150, 151]);
    await vi.advanceTimersByTimeAsync(1);
    await settle();
    expect(d.reads).toEqual([150, 151, 1]);
    await vi.advanceTimersByTimeAsync(2_000);
    await settle();
    expect(d.reads).toEqual([150, 151, 1, 2]);
    expect(r.state.metadataPending).toBe(0);
    // Nothing left to read: once the listing is saved, no timer keeps coming back.
    await vi.advanceTimersByTimeAsync(SAVE_DELAY_MS);
    expect(vi.getTimerCount()).toBe(0);
  });

  it('shows the cached listing at once, then checks it against the device', async () => {
    const d = device3();
    const listings = new MemoryListings();
    listings.cached = {
      serial: 'S1',
      soundsFolderId: SOUNDS,
      lastUpdated: 1,
      files: [1, 2].map((s) => ({
        nodeId: 100 + s,
        name: file(s).name,
        size: 4000,
        isDirectory: false,
        flags: 0,
        slot: s,
        metadata: s === 1 ? meta('cached one') : null,
        sampleName: s === 1 ? 'cached one' : null,
        cachedAt: 1,
        metadataPartial: false,
      })),
    };
    const r = reader(d, listings);
    const resume = r.pause();
    await r.read();
    expect(r.state.slots.get(1)?.sampleName).toBe('cached one');
    resume();
    await settle();
    // The missing ones first, then the cached one is found out of date and updated.
    expect(d.reads).toEqual([2, 150, 151, 1]);
    expect(r.state.slots.get(1)?.sampleName).toBe('s1');
  });
});

describe('previews', () => {
  it('drops a request overtaken by a later one', async () => {
    const requests = new PreviewRequests();
    const played: number[] = [];
    const play = async (slot: number, download: Promise<void>) => {
      const n = requests.begin();
      await download;
      if (requests.isCurrent(n)) played.push(slot);
    };
    let finishFirst!: () => void;
    const first = play(1, new Promise<void>((r) => (finishFirst = r)));
    const second = play(2, Promise.resolve());
    await second;
    finishFirst();
    await first;
    expect(played).toEqual([2]);
  });
});

describe('hover previews while dragging', () => {
  it('plays a slot held under the drag for 400 ms, once, and restarts the wait on another slot', async () => {
    const played: number[] = [];
    const hover = new HoverPreview((slot) => played.push(slot));
    hover.over(4);
    await vi.advanceTimersByTimeAsync(300);
    hover.over(4);
    hover.over(5);
    await vi.advanceTimersByTimeAsync(399);
    expect(played).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    hover.over(5);
    await vi.advanceTimersByTimeAsync(1_000);
    expect(played).toEqual([5]);
    expect(hover.isOver(5)).toBe(true);
    hover.over(6);
    hover.end();
    await vi.advanceTimersByTimeAsync(1_000);
    expect(played).toEqual([5]);
    expect(HOVER_GAIN).toBeCloseTo(0.501, 3);
  });
});
