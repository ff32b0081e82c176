// The EP-2350 page's saved state: a key-to-JSON store kept by the native side, loaded once when
// the page opens. Writes go one after another so a later value never lands before an earlier
// one; when the native store cannot be read the page falls back to local storage and remembers
// the failure, because writing records that may not survive a restart would be unsafe.
import { invoke, isNativeShell } from '../platform/bridge';
import { isObject } from './presetDoc';

export interface NativeState {
  load(): Promise<Record<string, unknown>>;
  set(key: string, value: unknown): Promise<void>;
}

export interface LocalStore {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
  removeItem(key: string): void;
  readonly length: number;
  key(index: number): string | null;
}

export interface PageStore {
  /** Whether the native store failed to load (or there is none in the shell). */
  readonly failed: boolean;
  get(key: string): unknown;
  /** Sets (or deletes, with null) without waiting for the native answer. */
  set(key: string, value: unknown): void;
  /** Sets after every earlier write; answers whether it was stored. */
  setWaiting(key: string, value: unknown): Promise<boolean>;
}

export const nativeState: NativeState = {
  async load() {
    const r = await invoke('ep2350_state_load', {});
    if (!isObject(r)) throw new Error('ep2350_state_load answered an unexpected reply');
    return r;
  },
  async set(key, value) {
    await invoke('ep2350_state_set', { key, value });
  },
};

const LOCAL_PREFIX = 'ep2350-store:';
const OLD_DRAFT_PREFIX = 'ep2350-preset-draft:';

function readLocal(local: LocalStore): Record<string, unknown> {
  const out: Record<string, unknown> = {};
  for (let i = 0; i < local.length; i++) {
    const k = local.key(i);
    if (!k?.startsWith(LOCAL_PREFIX)) continue;
    try {
      out[k.slice(LOCAL_PREFIX.length)] = JSON.parse(local.getItem(k) ?? 'null');
    } catch {
      // A damaged entry is skipped: it is only ever a draft or a record copy.
    }
  }
  return out;
}

export async function loadPageStore(
  native: NativeState | null,
  local: LocalStore | undefined,
): Promise<PageStore> {
  let values: Record<string, unknown> = {};
  let failed = false;
  let useNative = native !== null;
  if (native) {
    try {
      values = { ...(await native.load()) };
    } catch {
      failed = true;
      useNative = false;
    }
  }
  if (!useNative && local) values = readLocal(local);

  let queue: Promise<unknown> = Promise.resolve();
  const persist = (key: string, value: unknown): Promise<boolean> => {
    if (!useNative) {
      try {
        if (value === null) local?.removeItem(LOCAL_PREFIX + key);
        else local?.setItem(LOCAL_PREFIX + key, JSON.stringify(value));
        return Promise.resolve(true);
      } catch {
        return Promise.resolve(false);
      }
    }
    const next = queue
      .then(() => native!.set(key, value))
      .then(
        () => true,
        () => false,
      );
    queue = next;
    return next;
  };
  const store: PageStore = {
    failed,
    get: (key) => values[key],
    set(key, value) {
      if (value === null) delete values[key];
      else values[key] = value;
      void persist(key, value);
    },
    setWaiting(key, value) {
      if (value === null) delete values[key];
      else values[key] = value;
      return persist(key, value);
    },
  };

  if (local) {
    const old: string[] = [];
    for (let i = 0; i < local.length; i++) {
      const k = local.key(i);
      if (k?.startsWith(OLD_DRAFT_PREFIX)) old.push(k);
    }
    for (const k of old) {
      const key = `draft:${k.slice(OLD_DRAFT_PREFIX.length)}`;
      try {
        if (store.get(key) === undefined) store.set(key, JSON.parse(local.getItem(k) ?? 'null'));
      } catch {
        // An unreadable old draft is dropped with the rest.
      }
      local.removeItem(k);
    }
  }
  return store;
}

export function openPageStore(): Promise<PageStore> {
  const local = typeof localStorage === 'undefined' ? undefined : localStorage;
  return loadPageStore(isNativeShell() ? nativeState : null, local);
}
