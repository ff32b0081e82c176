// The launch import of the older bin, over fake-indexeddb and the in-memory library.
import 'fake-indexeddb/auto';
import { IDBFactory } from 'fake-indexeddb';
import { openDB } from 'idb';
import { sessionLog } from '../platform/log';
import { resetPreferencesForTests } from '../platform/preferences';
import { configureLibraryBackend, libraryBackend, resetLibraryBackendForTests } from './backend';
import { DAY_MS } from './constants';
import { WAV_FORMAT, type DeviceProfileSpec } from './kindRegistry';
import {
  configureLaunchImport,
  legacySampleName,
  recycleLaunchImport,
  resetLaunchImportForTests,
} from './launchImport';
import {
  AUDIO_STORE,
  LEGACY_DB_NAME,
  SAMPLES_STORE,
  listLegacySamples,
  resetLegacyBinForTests,
} from './legacyBin';
import { createMemoryLibrary } from '../../test-support/library/memory/memoryLibrary';
import type { CaptureEntry } from './types';

const NOW = 1_700_000_000_000;

const PROFILE: DeviceProfileSpec = {
  familyId: 'ep',
  modelId: 'EP-133',
  formats: [WAV_FORMAT],
  kinds: [
    {
      id: 'ep:sample',
      label: 'Sample',
      category: 'sample',
      formats: ['wav'],
      naming: { pattern: '.+', describe: 'Any', caseInsensitive: false, nfc: true },
      memberRoles: ['audio'],
    },
  ],
  roots: [{ path: '/sounds', kinds: ['ep:sample'], writable: true, confidence: 'verified' }],
};

async function oldDatabase(rows: Record<string, unknown>[], audio: Record<string, unknown>[] = []) {
  const db = await openDB(LEGACY_DB_NAME, 2, {
    upgrade(d) {
      const s = d.createObjectStore(SAMPLES_STORE, { keyPath: 'key' });
      s.createIndex('serial', 'serial');
      s.createIndex('deletedAt', 'deletedAt');
      d.createObjectStore(AUDIO_STORE, { keyPath: 'key' });
    },
  });
  for (const r of rows) await db.put(SAMPLES_STORE, r);
  for (const a of audio) await db.put(AUDIO_STORE, a);
  db.close();
}

async function leftInOldDatabase(): Promise<{ samples: string[]; audio: string[] }> {
  const db = await openDB(LEGACY_DB_NAME, 2);
  const out = {
    samples: (await db.getAllKeys(SAMPLES_STORE)) as string[],
    audio: (await db.getAllKeys(AUDIO_STORE)) as string[],
  };
  db.close();
  return out;
}

const row = (key: string, over: Record<string, unknown> = {}) => ({
  key,
  serial: 'SER1',
  slot: 12,
  nodeId: 400 + key.length,
  name: `Sound ${key}`,
  metadata: { sym: 'x' },
  deletedAt: NOW - DAY_MS,
  size: 3,
  ...over,
});

let memory: ReturnType<typeof createMemoryLibrary>;

beforeEach(async () => {
  globalThis.indexedDB = new IDBFactory();
  await resetLegacyBinForTests();
  resetLibraryBackendForTests();
  resetLaunchImportForTests();
  memory = createMemoryLibrary({ now: () => NOW });
  configureLibraryBackend({
    available: () => true,
    invoke: memory.invoke,
    listen: memory.listen,
    deviceProfiles: () => [PROFILE],
  });
  configureLaunchImport({ now: () => NOW });
  sessionLog.clear();
  window.localStorage.clear();
  resetPreferencesForTests();
});

async function bin(): Promise<CaptureEntry[]> {
  const client = (await libraryBackend())!;
  return (await client.recycleList()) as CaptureEntry[];
}

describe('the launch import of the older bin', () => {
  it('imports rows with audio, keeps rows without, and empties what was imported', async () => {
    await oldDatabase(
      [
        row('a'),
        row('b', { size: 10, deletedAt: NOW - 2 * DAY_MS }),
        row('c', { name: '\u0001\u0002 ', slot: 7, deletedAt: NOW - 3 * DAY_MS }),
        row('d', { data: new Uint8Array([9, 9, 9]), deletedAt: NOW - 4 * DAY_MS }),
        row('silent'),
      ],
      [
        { key: 'a', data: new Uint8Array([1, 2, 3]) },
        { key: 'b', data: new Uint8Array([4, 5, 6]) },
        { key: 'c', data: new Uint8Array([7, 8, 9]) },
      ],
    );
    await recycleLaunchImport();
    const entries = await bin();
    const byKey = new Map(entries.map((e) => [e.legacyKey!.split('/').pop(), e]));
    expect([...byKey.keys()].sort()).toEqual(['a', 'b', 'c', 'd']);
    expect(byKey.get('a')).toMatchObject({
      kind: 'ep:sample',
      name: 'Sound a',
      legacyKey: 'kestrin-recycle-bin/deletedSamples/a',
      capture: {
        completeness: 'complete',
        restoreTarget: { slot: '12' },
        members: [{ path: '12.pcm', role: 'audio', bytes: 3 }],
        metadata: {
          serial: 'SER1',
          slot: 12,
          nodeId: 401,
          deviceName: 'Sound a',
          device: { sym: 'x' },
        },
      },
    });
    // The size it had on the device differs from the audio kept: only part of it is here.
    expect(byKey.get('b')!.capture.completeness).toBe('partial');
    expect(byKey.get('c')!.name).toBe('Slot 7');
    // Audio kept inline by older versions is found too.
    expect(byKey.get('d')!.capture.members[0].bytes).toBe(3);
    // Every import comes from the same sighted device.
    const devices = new Set(entries.map((e) => e.capture.deviceInstanceId));
    expect(devices.size).toBe(1);
    expect([...devices][0]).not.toBe('unassigned');
    expect(await leftInOldDatabase()).toEqual({ samples: ['silent'], audio: [] });
    expect(sessionLog.entries().map((e) => e.message)).toContain(
      '[RecycleBin] Old sample bin: 4 imported, 0 already in, 0 kept for next launch, 1 with no audio, 0 unread',
    );
  });

  it('keeps an entry for at least 30 days after its deletion and 7 days after the import', async () => {
    const { setPreference } = await import('../platform/preferences');
    await setPreference('recycleBinRetentionDays', 60).catch(() => {});
    await oldDatabase(
      [row('old', { deletedAt: NOW - 40 * DAY_MS }), row('future', { deletedAt: NOW + DAY_MS })],
      [
        { key: 'old', data: new Uint8Array([1, 2, 3]) },
        { key: 'future', data: new Uint8Array([1, 2, 3]) },
      ],
    );
    await recycleLaunchImport();
    const byKey = new Map((await bin()).map((e) => [e.legacyKey!.split('/').pop(), e]));
    expect(byKey.get('old')).toMatchObject({ importExpiresAt: NOW + 20 * DAY_MS });
    expect(byKey.get('future')).toMatchObject({
      deletedAt: NOW,
      importExpiresAt: NOW + 60 * DAY_MS,
    });
  });

  it('keeps the rows the library refuses for the next launch, and shares one run', async () => {
    await oldDatabase([row('a')], [{ key: 'a', data: new Uint8Array([1, 2, 3]) }]);
    // No kinds are registered on this library: every import fails with unknown-kind.
    configureLibraryBackend({ deviceProfiles: () => [] });
    const first = recycleLaunchImport();
    expect(recycleLaunchImport()).toBe(first);
    await first;
    expect(await bin()).toEqual([]);
    expect(await leftInOldDatabase()).toEqual({ samples: ['a'], audio: ['a'] });
    expect(sessionLog.entries().map((e) => e.message)).toContain(
      '[RecycleBin] Old sample bin: 0 imported, 0 already in, 1 kept for next launch, 0 with no audio, 0 unread',
    );
  });

  it('runs every step, then raises the first failure and runs again next time', async () => {
    let projects = 0;
    configureLaunchImport({
      projectLaunchStep: async () => {
        projects++;
        throw new Error('projects failed');
      },
    });
    globalThis.indexedDB = {
      open: () => {
        throw new Error('no database');
      },
    } as unknown as IDBFactory;
    await expect(recycleLaunchImport()).rejects.toThrow('no database');
    expect(projects).toBe(1);
    const messages = sessionLog.entries().map((e) => e.message);
    expect(messages.some((m) => m.startsWith('[RecycleBin] Failed to open database:'))).toBe(true);
    expect(messages).toContain('[RecycleBin] Launch import failed: no database');
    await expect(recycleLaunchImport()).rejects.toThrow();
    expect(projects).toBe(2);
  });

  it('gives a first-version database its audio store and moves inline audio into it', async () => {
    const v1 = await openDB(LEGACY_DB_NAME, 1, {
      upgrade(d) {
        d.createObjectStore(SAMPLES_STORE, { keyPath: 'key' });
      },
    });
    await v1.put(SAMPLES_STORE, row('a', { data: new Uint8Array([1, 2, 3]) }));
    await v1.put(SAMPLES_STORE, row('b', { deletedAt: NOW }));
    v1.close();
    const listed = await listLegacySamples();
    expect(listed.map((r) => r.key)).toEqual(['b', 'a']);
    expect(listed.every((r) => !('data' in r))).toBe(true);
    await resetLegacyBinForTests();
    const db = await openDB(LEGACY_DB_NAME, 2);
    expect(await db.get(SAMPLES_STORE, 'a')).not.toHaveProperty('data');
    const moved = (await db.get(AUDIO_STORE, 'a')) as { key: string; data: Uint8Array };
    expect([...moved.data]).toEqual([1, 2, 3]);
    expect(await db.get(AUDIO_STORE, 'b')).toBeUndefined();
    db.close();
  });

  it('imports a row whose name holds C1 controls instead of keeping it for ever', async () => {
    // An em dash read as Latin-1: "\u00e2\u0080\u0094".
    await oldDatabase(
      [row('a', { name: 'Pad \u00e2\u0080\u0094 Hit' })],
      [{ key: 'a', data: new Uint8Array([1, 2, 3]) }],
    );
    await recycleLaunchImport();
    expect((await bin()).map((e) => e.name)).toEqual(['Pad \u00e2 Hit']);
    expect((await leftInOldDatabase()).samples).toEqual([]);
  });

  it('does nothing outside the native shell', async () => {
    configureLibraryBackend({ available: () => false });
    const projects = vi.fn();
    configureLaunchImport({ projectLaunchStep: projects });
    await recycleLaunchImport();
    expect(projects).not.toHaveBeenCalled();
  });

  it.each([
    ['Kick', 1, 'Kick'],
    ['a/b\\c', 1, 'a-b-c'],
    ['\u0000\u007f  ', 42, 'Slot 42'],
    ['Tab\there', 1, 'Tabhere'],
    [undefined, 3, 'Slot 3'],
    ['Pad \u00e2\u0080\u0094 Hit', 1, 'Pad \u00e2 Hit'],
    ['\u0085\u009f', 5, 'Slot 5'],
  ])('names %j from slot %d as %j', (name, slot, expected) => {
    expect(legacySampleName(name, slot)).toBe(expected);
  });
});
