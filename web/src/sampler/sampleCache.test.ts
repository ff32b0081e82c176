// @vitest-environment node
// The sample cache, the listing cache and the background sync, over fake-indexeddb and the
// simulated sampler.
import 'fake-indexeddb/auto';
import { IDBFactory } from 'fake-indexeddb';
import { openDB } from 'idb';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { advanceUntil, advanceWithRealTurns } from '../../test-support/fakeTimers';
import { plugSimulatedSampler } from '../../test-support/sampler';
import { crc32 } from '../platform/hash';
import { CacheSyncTimer, SampleCacheSync, listSoundsForSync, type SyncProgress } from './cacheSync';
import {
  DeviceListingCache,
  cacheRowOfFile,
  listingDifference,
  type CachedFileRow,
} from './listingCache';
import { setSessionLogSink } from './log';
import { isPartialMetadata, markPartial } from './metadata';
import { DECODED_MAX_AGE_MS, SAMPLE_CACHE_DB, SampleDataCache, sampleRowKey } from './sampleCache';
import { connectSimulatedSampler } from '../../test-support/device/samplerConnection';

const SERIAL = 'SIMEP400001';
const bytes = (n: number, seed: number) =>
  Uint8Array.from({ length: n }, (_, i) => (i * 7 + seed * 29) & 0xff);

let cache: SampleDataCache;
let lines: string[];

beforeEach(() => {
  globalThis.indexedDB = new IDBFactory();
  cache = new SampleDataCache();
  lines = [];
  setSessionLogSink((level, message) => lines.push(`${level} ${message}`));
});

afterEach(async () => {
  await cache.close();
  setSessionLogSink(null);
  vi.useRealTimers();
});

describe('the sample cache', () => {
  it('keeps audio and settings per device and slot, and answers by expectation', async () => {
    const audio = bytes(100, 1);
    await cache.put(SERIAL, 7, 7, audio, { name: 'Kick', crc: 5 }, 5, { fullDeviceRead: true });
    await cache.put(SERIAL, 8, 8, bytes(50, 2), markPartial({ name: 'Hat' }), undefined);
    await cache.put('OTHER', 7, 7, bytes(10, 3), null, undefined);

    expect(await cache.get(SERIAL, 7)).toMatchObject({
      key: sampleRowKey(SERIAL, 7),
      data: audio,
      size: 100,
      checksum: 5,
      metadataRead: 'full',
    });
    expect(await cache.get(SERIAL, 7, { expectedSize: 99 })).toBeUndefined();
    expect(await cache.get(SERIAL, 7, { expectedCrc: 6 })).toBeUndefined();
    expect(await cache.get(SERIAL, 7, { expectedSize: 100, expectedCrc: 5 })).toBeDefined();
    // A row without a checksum passes any expected crc: callers that need the audio to be
    // current check it themselves.
    expect(await cache.get(SERIAL, 8, { expectedCrc: 1 })).toBeDefined();
    const hat = await cache.get(SERIAL, 8);
    expect(hat?.metadataRead).toBe('partial');
    expect(isPartialMetadata(hat?.metadata)).toBe(true);

    expect(await cache.stats(SERIAL)).toEqual({
      cachedCount: 2,
      cachedSize: 150,
      cachedSlots: [7, 8],
    });
    expect(await cache.statsAll()).toMatchObject({ cachedCount: 3, cachedSize: 160 });
    expect((await cache.entries(SERIAL)).map((e) => [e.slot, 'data' in e])).toEqual([
      [7, false],
      [8, false],
    ]);
    expect([
      ...(await cache.getMany(SERIAL, [7, 8, 9], { 8: { expectedSize: 1 } })).keys(),
    ]).toEqual([7]);

    await cache.delete(SERIAL, 7);
    expect(await cache.get(SERIAL, 7)).toBeUndefined();
    await cache.clearDevice(SERIAL);
    expect(await cache.stats(SERIAL)).toEqual({ cachedCount: 0, cachedSize: 0, cachedSlots: [] });
    expect((await cache.stats('OTHER')).cachedCount).toBe(1);
  });

  it('lists rows cached before the metadata store existed', async () => {
    const old = await openDB(SAMPLE_CACHE_DB, 2, {
      upgrade(db) {
        db.createObjectStore('sampleData', { keyPath: 'key' }).createIndex('serial', 'serial');
      },
    });
    await old.put('sampleData', {
      key: sampleRowKey(SERIAL, 3),
      serial: SERIAL,
      slot: 3,
      nodeId: 3,
      data: bytes(4, 1),
      size: 4,
      metadata: null,
      cachedAt: 1,
    });
    old.close();
    expect(await cache.stats(SERIAL)).toEqual({ cachedCount: 1, cachedSize: 4, cachedSlots: [3] });
  });

  it('keeps decoded audio by generation and purges it after 720 hours', async () => {
    const now = 1_000_000_000_000;
    let current = 1;
    const guard = (generation: number) => ({
      shouldProceed: () => generation === current,
      generation,
    });
    expect(await cache.putDecoded({ soundId: 'a', crc32: 9, cachedAt: now }, guard(1))).toBe(true);
    expect(
      await cache.putDecoded(
        { soundId: 'b', crc32: 9, cachedAt: now - DECODED_MAX_AGE_MS - 1 },
        guard(1),
      ),
    ).toBe(true);
    current = 2;
    expect(await cache.putDecoded({ soundId: 'a', crc32: 10, cachedAt: now }, guard(1))).toBe(
      false,
    );
    expect(await cache.getDecoded('a', 9)).toMatchObject({ _generation: 1 });
    expect(await cache.getDecoded('a', 10)).toBeUndefined();
    expect(await cache.deleteDecodedIfGeneration('a', 2)).toBe(false);
    expect(await cache.deleteDecodedIfGeneration('a', 1)).toBe(true);
    expect(await cache.purgeDecoded(now)).toBe(1);
    expect(await cache.getDecodedBySoundId('b')).toBeUndefined();
  });
});

describe('the listing cache', () => {
  const file = (nodeId: number, size: number, name = `${String(nodeId).padStart(3, '0')}.pcm`) => ({
    nodeId,
    flags: 0,
    size,
    name,
    isDirectory: false,
  });

  it('tells added, removed, changed and unchanged files apart', () => {
    const cached: CachedFileRow[] = [
      cacheRowOfFile({ ...file(1, 10), metadata: { name: 'a' }, sampleName: 'a' }, 5),
      cacheRowOfFile(file(2, 10), 5),
      cacheRowOfFile({ ...file(3, 10), metadata: {} }, 5),
      cacheRowOfFile({ ...file(4, 10), metadata: {} }, 5),
    ];
    const diff = listingDifference([file(1, 10), file(2, 10), file(3, 11), file(5, 1)], cached);
    expect(diff.added.map((f) => f.nodeId)).toEqual([5]);
    expect(diff.changed.map((f) => f.nodeId)).toEqual([2, 3]);
    expect(diff.unchanged).toEqual([
      { ...file(1, 10), metadata: { name: 'a' }, sampleName: 'a', cachedAt: 5 },
    ]);
    expect(diff.removed.map((r) => r.nodeId)).toEqual([4]);
    expect(cacheRowOfFile(file(9, 1, 'kick.wav')).slot).toBeNull();
  });

  it('reads rows saved before the partial flag existed as partial', async () => {
    const listings = new DeviceListingCache();
    const row = (nodeId: number, partial?: boolean) => ({
      ...cacheRowOfFile({ ...file(nodeId, 1), metadata: { name: 'x' } }, 1),
      metadataPartial: partial,
    });
    await listings.save({
      serial: SERIAL,
      soundsFolderId: 3000,
      files: [row(1), row(2, true)],
      lastUpdated: 1,
    });
    const db = await openDB('kestrin-device-cache', 1);
    const stored = await db.get('deviceCache', SERIAL);
    stored.files[0].metadataPartial = undefined;
    await db.put('deviceCache', stored);
    db.close();
    const back = await listings.get(SERIAL);
    expect(back!.files.map((f) => isPartialMetadata(f.metadata))).toEqual([true, false]);
    await listings.close();
  });
});

describe('the background sync', () => {
  async function connected() {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval'] });
    const setup = plugSimulatedSampler({ model: 'EP-40', serial: SERIAL });
    const connection = await connectSimulatedSampler(setup);
    return { ...setup, connection };
  }

  it('caches what changed, skips a sound that changes while it is read, and drops the stale', async () => {
    const d = await connected();
    for (const slot of [1, 2, 3, 4]) d.sampler.setSound(slot, bytes(300 + slot, slot));
    await cache.put(SERIAL, 1, 1, d.sampler.sound(1)!.pcm, {}, crc32(d.sampler.sound(1)!.pcm));
    await cache.put(SERIAL, 2, 2, d.sampler.sound(2)!.pcm, {}, undefined);
    await cache.put(SERIAL, 9, 9, bytes(5, 9), {}, 1);
    d.sampler.after({ op: 'get-data', page: 0, node: undefined, skip: 2 }, () =>
      d.sampler.setSound(4, bytes(304, 40)),
    );

    const files = await listSoundsForSync(
      d.connection,
      async () => d.sampler.soundsNode,
      () => true,
    );
    expect(files!.map((f) => f.slot)).toEqual([1, 2, 3, 4]);
    const sync = new SampleCacheSync(SERIAL, d.connection, cache);
    const states: SyncProgress['state'][] = [];
    const cached: number[] = [];
    sync.onProgress = (p) => {
      if (states.at(-1) !== p.state) states.push(p.state);
    };
    sync.onSampleCached = (slot) => cached.push(slot);
    let finished = false;
    const done = sync.startSync(files!).then(() => (finished = true));
    await advanceUntil(() => finished, 50);
    await done;

    expect(states).toEqual(['scanning', 'syncing', 'complete']);
    expect(cached).toEqual([2, 3]);
    expect(sync.getProgress()).toMatchObject({
      state: 'complete',
      cachedCount: 4,
      totalCount: 4,
      currentSlot: null,
    });
    expect(lines).toContain('warn [SampleCacheSync] CRC mismatch: 1 file needs re-download');
    expect(lines).toContain(
      'warn [SampleCacheSync] Slot 4 changed during its download; caching it next time',
    );
    expect((await cache.stats(SERIAL)).cachedSlots).toEqual([1, 2, 3]);
    expect(await cache.get(SERIAL, 2)).toMatchObject({
      checksum: crc32(d.sampler.sound(2)!.pcm),
      metadataRead: 'full',
    });
  });

  it('waits while paused and goes on once resumed', async () => {
    const d = await connected();
    for (const slot of [1, 2]) d.sampler.setSound(slot, bytes(100, slot));
    const sync = new SampleCacheSync(SERIAL, d.connection, cache);
    sync.onSampleCached = () => sync.pause();
    let finished = false;
    const done = sync
      .startSync([
        { nodeId: d.sampler.soundNode(1)!, slot: 1, size: 100 },
        { nodeId: d.sampler.soundNode(2)!, slot: 2, size: 100 },
      ])
      .then(() => (finished = true));
    await advanceUntil(() => sync.getProgress().state === 'paused', 50);
    // Five more seconds paused: nothing else is read.
    await advanceWithRealTurns(5_000, 100);
    expect(sync.getProgress()).toMatchObject({ state: 'paused', cachedCount: 1 });
    expect(finished).toBe(false);
    sync.onSampleCached = undefined;
    sync.resume();
    await advanceUntil(() => finished, 50);
    await done;
    expect(sync.getProgress()).toMatchObject({ state: 'complete', cachedCount: 2 });
  });

  it('is started by the timer only after three idle seconds, and resumes afterwards', async () => {
    vi.useFakeTimers();
    let lastUsed = Date.now();
    let progress: SyncProgress['state'] = 'idle';
    const start = vi.fn(() => {
      progress = 'syncing';
    });
    const resume = vi.fn();
    const timer = new CacheSyncTimer({
      suppressed: () => false,
      dataAccess: () => true,
      lastUsedAt: () => lastUsed,
      now: () => Date.now(),
      start,
      sync: () =>
        ({ getProgress: () => ({ state: progress }), resume }) as unknown as SampleCacheSync,
    });
    timer.begin();
    await vi.advanceTimersByTimeAsync(2_000);
    expect(start).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1_000);
    expect(start).toHaveBeenCalledOnce();
    lastUsed = Date.now();
    await vi.advanceTimersByTimeAsync(3_000);
    expect(resume).toHaveBeenCalledOnce();
    progress = 'complete';
    await vi.advanceTimersByTimeAsync(1_000);
    expect(timer.running).toBe(false);
  });
});
