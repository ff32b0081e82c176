// Plugs the sampler protocol into the interface: its "[Device]", "[Transport]" … lines go to the
// session log (and on to the native log), the debug switches reach its console traces, and
// Settings and the support ZIP see the connected EP and the device sample cache.
import { setSessionLogSink, setDebugLogging as setProtocolDebug } from '../sampler/log';
import { deviceListingCache } from '../sampler/listingCache';
import { sampleDataCache } from '../sampler/sampleCache';
import { log, type LogLevelName } from '../platform/log';
import { settingsServices } from '../pages/settings/settingsServices';
import { diagnosticSources } from '../shell/diagnostics';
import { pageDeviceConnection } from '../shell/device/DeviceConnectionProvider';

/** The real EP connected to the page (the demo device is none). */
function connectedEp() {
  const s = pageDeviceConnection.get()?.state;
  return s?.isConnected && !s.isMockMode ? s.currentDevice : null;
}

const cacheStats = async () => {
  const s = await sampleDataCache().statsAll();
  return { count: s.cachedCount, bytes: s.cachedSize };
};

/** Listens to whichever connection the page has, and to the page getting another. */
function subscribeConnection(listener: () => void): () => void {
  let off = pageDeviceConnection.get()?.store.subscribe(listener);
  const offPage = pageDeviceConnection.subscribe(() => {
    off?.();
    off = pageDeviceConnection.get()?.store.subscribe(listener);
    listener();
  });
  return () => {
    off?.();
    offPage();
  };
}

let installed = false;

export function installSamplerArea(): void {
  if (installed) return;
  installed = true;
  // Debug lines are kept at the session log's plain level, which the native log files as Debug.
  setSessionLogSink((level, message) =>
    log(level === 'debug' ? 'log' : (level satisfies LogLevelName), message),
  );
  // Settings' debug logging switch also turns the protocol's frame dumps and traces on or off.
  settingsServices.setProtocolDebug = (on) => setProtocolDebug(on);
  settingsServices.deviceCache = {
    connected: () => connectedEp() !== null,
    caching: () => {
      const sync = pageDeviceConnection.get()?.state.cacheSync;
      if (!connectedEp() || !sync || !['scanning', 'syncing', 'paused'].includes(sync.state))
        return null;
      return { cached: sync.cachedCount, total: sync.totalCount, paused: sync.state === 'paused' };
    },
    subscribe: subscribeConnection,
    stats: cacheStats,
    // The page then fires "force-cache-sync", which reads the listing again.
    syncNow: async () => {
      const serial = connectedEp()?.serial;
      if (!serial) throw new Error('No EP is connected');
      await deviceListingCache().clear(serial);
    },
    clearAll: async () => {
      await sampleDataCache().clearAll();
      await deviceListingCache().clearAll();
    },
  };
  diagnosticSources.device = () => {
    const d = connectedEp();
    return d
      ? {
          product: d.product ?? d.name,
          serial: d.serial,
          osVersion: d.os_version,
          softwareVersion: d.sw_version,
          sku: d.sku,
        }
      : null;
  };
  diagnosticSources.cache = cacheStats;
  // The console switches a support conversation may ask the user to type.
  const w = window as unknown as Record<string, unknown>;
  w.enableDebug = () => setProtocolDebug(true);
  w.disableDebug = () => setProtocolDebug(false);
}

/** Tests start from a page whose sampler area is not installed. */
export function resetSamplerAreaForTests(): void {
  installed = false;
  setSessionLogSink(null);
  setProtocolDebug(null);
}
