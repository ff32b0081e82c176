// Where the sign-in token lives: the system keychain inside the shell (never the key-value
// store, never a log line), memory only outside it.
import { invoke, isNativeShell } from '../platform/bridge';
import { tokenRecordOf, type TokenRecord } from './client';

export interface TokenStore {
  load(): Promise<TokenRecord | null>;
  save(record: TokenRecord): Promise<void>;
  clear(): Promise<void>;
}

const ACCOUNT = 'app_token';

export const keychainTokenStore: TokenStore = {
  async load() {
    const text = await invoke<string | null>('plugin:keychain|get', { account: ACCOUNT });
    if (typeof text !== 'string' || text.length > 64 * 1024) return null;
    try {
      return tokenRecordOf(JSON.parse(text));
    } catch {
      return null;
    }
  },
  async save(record) {
    await invoke('plugin:keychain|set', {
      account: ACCOUNT,
      secret: JSON.stringify({ token: record.token, expiresAt: record.expiresAt }),
    });
  },
  async clear() {
    await invoke('plugin:keychain|delete', { account: ACCOUNT });
  },
};

export function memoryTokenStore(initial: TokenRecord | null = null): TokenStore {
  let held = initial;
  return {
    load: async () => held,
    save: async (r) => {
      held = r;
    },
    clear: async () => {
      held = null;
    },
  };
}

export const defaultTokenStore = (): TokenStore =>
  isNativeShell() ? keychainTokenStore : memoryTokenStore();
