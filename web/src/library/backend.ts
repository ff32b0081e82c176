// The one library backend of the page: inside the native shell the client of the native library,
// with the device kinds registered once; outside it nothing, and every library feature is off.
import { isNativeShell } from '../platform/bridge';
import { log } from '../platform/log';
import {
  createLibraryClient,
  type BridgeInvoke,
  type BridgeListen,
  type LibraryClient,
} from './client';
import { toLibraryError } from './errors';
import { createKindRegistry, type DeviceProfileSpec, type KindRegistry } from './kindRegistry';

export interface LibraryBackendConfig {
  /** The device profiles whose kinds are registered with the library. */
  deviceProfiles?: () => readonly DeviceProfileSpec[];
  /** Whether a library is there (the native-shell test by default). */
  available?: () => boolean;
  /** The bridge call the client uses (the webview shell's by default). */
  invoke?: BridgeInvoke;
  /** Where the library's change events come from (the webview shell's by default). */
  listen?: BridgeListen;
}

let config: LibraryBackendConfig = {};
let client: LibraryClient | null = null;
let registry: KindRegistry | null = null;
let pending: Promise<LibraryClient | undefined> | null = null;

/** Set once by the app before the first use (device profiles, tests' seams). */
export function configureLibraryBackend(c: LibraryBackendConfig): void {
  config = { ...config, ...c };
}

/** The page's kind registry, filled with the device profiles on first use. */
export function libraryKinds(): KindRegistry {
  if (!registry) {
    const r = createKindRegistry();
    for (const profile of config.deviceProfiles?.() ?? []) r.registerDevice(profile);
    registry = r;
  }
  return registry;
}

async function start(): Promise<LibraryClient | undefined> {
  try {
    client ??= createLibraryClient({ invoke: config.invoke, listen: config.listen });
    await client.registerKinds(libraryKinds().nativeKinds());
    return client;
  } catch (e) {
    log('error', `[RecycleBin] The store could not start: ${toLibraryError(e).message}`);
    return undefined;
  }
}

/** The shared client, or nothing outside the native shell or while it cannot start. */
export function libraryBackend(): Promise<LibraryClient | undefined> {
  if (!(config.available ?? isNativeShell)()) return Promise.resolve(undefined);
  if (!pending) {
    const attempt = start();
    pending = attempt;
    // Nothing is remembered after a failed start: the next request tries again.
    void attempt.then((c) => {
      if (!c && pending === attempt) pending = null;
    });
  }
  return pending;
}

/** Tests start from a page that has not opened its library yet. */
export function resetLibraryBackendForTests(): void {
  config = {};
  client = null;
  registry = null;
  pending = null;
}
