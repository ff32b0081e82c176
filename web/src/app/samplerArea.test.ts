// The sampler protocol's lines and debug switch, plugged into the interface's session logger;
// the connected EP and the device sample cache, as Settings and the support ZIP see them.
import 'fake-indexeddb/auto';
import { afterEach, expect, it } from 'vitest';
import { createFakeBridge } from '../../test-support/fakeBridge';
import { setBridgeTransport } from '../platform/bridge';
import { sessionLog as pageLog, setDebugLogging } from '../platform/log';
import { settingsServices } from '../pages/settings/settingsServices';
import { isDebugLogging as protocolDebug, sessionLog } from '../sampler/log';
import { installSamplerArea, resetSamplerAreaForTests } from './samplerArea';
import type { DeviceConnectionController } from '../sampler/deviceConnectionController';
import { initialDeviceState } from '../sampler/deviceConnectionController';
import { deviceListingCache, resetListingCacheForTests } from '../sampler/listingCache';
import { resetSampleCacheForTests, sampleDataCache } from '../sampler/sampleCache';
import { pageDeviceConnection } from '../shell/device/DeviceConnectionProvider';
import { diagnosticSources, gatherSupportFacts, supportInfoText } from '../shell/diagnostics';
import { valueStore } from '../platform/valueStore';

const defaultProtocolDebug = settingsServices.setProtocolDebug;
const defaultCache = settingsServices.deviceCache;
const defaultSources = { ...diagnosticSources };

afterEach(async () => {
  resetSamplerAreaForTests();
  settingsServices.setProtocolDebug = defaultProtocolDebug;
  settingsServices.deviceCache = defaultCache;
  Object.assign(diagnosticSources, defaultSources);
  pageDeviceConnection.set(null);
  await resetSampleCacheForTests();
  await resetListingCacheForTests();
  setBridgeTransport(null);
  setDebugLogging(false);
  pageLog.clear();
  localStorage.removeItem('DEBUG');
});

it("writes the protocol's lines into the session log and on to the native log", async () => {
  const bridge = createFakeBridge({ 'plugin:log|log': () => null });
  setBridgeTransport(bridge);
  installSamplerArea();
  sessionLog('info', '[Device] connected');
  sessionLog('warn', '[Transport] slow reply');
  sessionLog('error', '[DeviceConnectionManager] gone');
  sessionLog('debug', '[Transport] frame 3');
  expect(pageLog.entries().map((e) => [e.level, e.message])).toEqual([
    ['info', '[Device] connected'],
    ['warn', '[Transport] slow reply'],
    ['error', '[DeviceConnectionManager] gone'],
    ['log', '[Transport] frame 3'],
  ]);
  await Promise.resolve();
  expect(bridge.calls.map((c) => (c.payload as { level: number }).level)).toEqual([3, 4, 5, 2]);
});

it("turns the protocol's traces on and off with Settings' switch and the console functions", () => {
  installSamplerArea();
  const w = window as unknown as { enableDebug: () => void; disableDebug: () => void };
  const cases: [string, () => void, boolean][] = [
    ['settings on', () => settingsServices.setProtocolDebug(true), true],
    ['settings off', () => settingsServices.setProtocolDebug(false), false],
    ['enableDebug', () => w.enableDebug(), true],
    ['disableDebug', () => w.disableDebug(), false],
  ];
  for (const [name, act, on] of cases) {
    act();
    expect(protocolDebug(), name).toBe(on);
  }
  // An explicit switch beats the stored key.
  localStorage.setItem('DEBUG', 'true');
  expect(protocolDebug()).toBe(false);
});

/** A connection as the page's provider publishes it, in the state given. */
function connection(over: Partial<ReturnType<typeof initialDeviceState>>) {
  const store = valueStore({ ...initialDeviceState(), ...over });
  return {
    store,
    get state() {
      return store.get();
    },
  } as unknown as DeviceConnectionController;
}

const ep133 = {
  id: 'p1',
  name: 'EP-133 MIDI',
  manufacturer: 'teenage engineering',
  product: 'EP-133',
  serial: 'K0123',
  os_version: '2.0.5',
  sku: 'TE032AS001',
};

it('shows the connected EP and the sample cache in the support ZIP and Settings', async () => {
  installSamplerArea();
  await sampleDataCache().put('K0123', 3, 30, new Uint8Array(2048), null, undefined);
  await sampleDataCache().put('K0123', 4, 31, new Uint8Array(1024), null, undefined);
  const cache = settingsServices.deviceCache;
  const changes: boolean[] = [];
  const off = cache.subscribe(() => changes.push(cache.connected()));

  expect([cache.connected(), diagnosticSources.device()]).toEqual([false, null]);
  pageDeviceConnection.set(connection({ isConnected: true, isMockMode: true }));
  expect(cache.connected()).toBe(false); // the demo device is no EP
  const live = connection({
    isConnected: true,
    currentDevice: ep133,
    cacheSync: {
      ...initialDeviceState().cacheSync,
      state: 'paused',
      cachedCount: 2,
      totalCount: 9,
    },
  });
  pageDeviceConnection.set(live);
  expect(changes).toEqual([false, true]);
  expect(cache.caching()).toEqual({ cached: 2, total: 9, paused: true });

  const text = supportInfoText(await gatherSupportFacts(new Date(0)));
  expect(text).toContain('Device: EP-133\nSerial: K0123\nFirmware: v2.0.5\nSKU: TE032AS001');
  expect(text).toContain('Cached Samples: 2\nCache Size: 3.00 KB');

  await deviceListingCache().save({
    serial: 'K0123',
    soundsFolderId: 1,
    files: [],
    lastUpdated: 1,
  });
  await deviceListingCache().save({
    serial: 'OTHER',
    soundsFolderId: 1,
    files: [],
    lastUpdated: 1,
  });
  await cache.syncNow();
  expect(await deviceListingCache().get('K0123')).toBeUndefined();
  expect(await deviceListingCache().get('OTHER')).toBeDefined();
  await cache.clearAll();
  expect(await cache.stats()).toEqual({ count: 0, bytes: 0 });
  expect(await deviceListingCache().get('OTHER')).toBeUndefined();

  live.store.set({ ...live.state, isConnected: false, currentDevice: null });
  expect(changes).toEqual([false, true, false]);
  await expect(cache.syncNow()).rejects.toThrow('No EP is connected');
  off();
});
