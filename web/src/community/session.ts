// The sign-in session, one per page: the held token, a pending sign-in and its generation (only
// the newest sign-in may apply a token; an older one that ends late revokes what it got).
import { log } from '../platform/log';
import { tokenRecordOf, VantorelError, type TokenRecord, type VantorelClient } from './client';
import { makeProofKey, type ProofKey } from './proofKey';
import type { TokenStore } from './tokenStore';

export type AuthStatus = 'unknown' | 'signed-out' | 'signing-in' | 'signed-in';

export interface AuthState {
  status: AuthStatus;
  me: Record<string, unknown> | null;
  error: string | null;
}

export const SIGN_IN_TTL_MS = 600_000;
export const REFRESH_WHEN_LEFT_MS = 2_592_000_000;
export const DEFAULT_SCOPES = ['read', 'account', 'publish'];

export class SignInError extends Error {
  constructor(message: string) {
    super(message);
    this.name = 'SignInError';
  }
}

export interface SessionDeps {
  client: VantorelClient;
  store: TokenStore;
  now?: () => number;
  proofKey?: () => Promise<ProofKey>;
}

interface Pending {
  key: ProofKey;
  createdAt: number;
  generation: number;
}

export function createSignInSession(deps: SessionDeps) {
  const now = deps.now ?? (() => Date.now());
  const proofKey = deps.proofKey ?? (() => makeProofKey());
  let state: AuthState = { status: 'unknown', me: null, error: null };
  let held: TokenRecord | null = null;
  let pending: Pending | null = null;
  let generation = 0;
  let refreshing: Promise<void> | null = null;
  const listeners = new Set<(s: AuthState) => void>();

  const set = (p: Partial<AuthState>) => {
    state = { ...state, ...p };
    listeners.forEach((l) => l(state));
  };
  const settledStatus = (): AuthStatus => (held ? 'signed-in' : 'signed-out');

  async function save(record: TokenRecord) {
    try {
      await deps.store.save(record);
    } catch (e) {
      log('warn', `[vantorel] could not persist token: ${String(e)}`);
    }
  }
  const clearStore = () => deps.store.clear().catch(() => {});

  async function loadProfile(): Promise<void> {
    const token = held?.token;
    if (!token) {
      set({ status: 'signed-out', me: null });
      return;
    }
    try {
      const me = await deps.client.me();
      if (held?.token !== token) return;
      set({
        status: 'signed-in',
        me: me && typeof me === 'object' ? (me as Record<string, unknown>) : null,
        error: null,
      });
    } catch (e) {
      if (held?.token !== token) return;
      if (e instanceof VantorelError && (e.status === 401 || e.status === 403)) {
        held = null;
        await clearStore();
        set({ status: 'signed-out', me: null });
      } else {
        set({
          status: 'signed-in',
          error: 'Could not load your profile. You are still signed in.',
        });
      }
    }
  }

  function refreshDue(record: TokenRecord): boolean {
    const expires = Date.parse(record.expiresAt);
    if (!Number.isFinite(expires)) return true;
    return expires - now() <= REFRESH_WHEN_LEFT_MS;
  }

  const session = {
    getAuthState: () => state,
    token: () => held?.token ?? null,
    subscribe(listener: (s: AuthState) => void): () => void {
      listeners.add(listener);
      listener(state);
      return () => listeners.delete(listener);
    },
    async initAuth(): Promise<void> {
      const record = await deps.store.load().catch(() => null);
      if (!record) {
        set({ status: 'signed-out' });
        return;
      }
      held = record;
      await session.ensureFreshToken();
      await loadProfile();
    },
    ensureFreshToken(): Promise<void> {
      if (refreshing) return refreshing;
      const record = held;
      if (!record || !refreshDue(record)) return Promise.resolve();
      refreshing = (async () => {
        try {
          const fresh = await deps.client.refresh(record.token);
          if (fresh && held?.token === record.token) {
            held = fresh;
            await save(fresh);
          }
        } catch {
          // A refresh that fails leaves the current token; the next publish tries again.
        } finally {
          refreshing = null;
        }
      })();
      return refreshing;
    },
    async startSignIn(scopes: string[] = DEFAULT_SCOPES): Promise<string> {
      const key = await proofKey();
      generation += 1;
      pending = { key, createdAt: now(), generation };
      set({ status: 'signing-in', error: null });
      return deps.client.signInUrl(key, scopes);
    },
    cancelSignIn(): void {
      pending = null;
      generation += 1;
      set({ status: settledStatus() });
    },
    async completeSignIn(code: string, stateParam: string): Promise<'applied' | 'superseded'> {
      const p = pending;
      if (!p) throw new SignInError('No sign-in is in progress.');
      // Any page or program can open a link with our scheme: one that does not carry this
      // sign-in's state is not its answer and leaves it, and everything else, as it was.
      if (stateParam !== p.key.state) throw new SignInError('Sign-in could not be verified.');
      pending = null;
      const fail = (message: string): never => {
        set({ status: settledStatus(), error: message });
        throw new SignInError(message);
      };
      if (now() - p.createdAt > SIGN_IN_TTL_MS) fail('Sign-in expired. Please try again.');
      let record: TokenRecord | null = null;
      let failure = '';
      try {
        const reply = await deps.client.exchangeCode(code, p.key.verifier);
        if (reply.status < 200 || reply.status >= 300) {
          reply.cancel();
          failure = `Token exchange failed (${reply.status}).`;
        } else {
          record = tokenRecordOf(await deps.client.readJson(reply).catch(() => null));
          if (!record) failure = 'Token exchange returned an unexpected body.';
        }
      } catch (e) {
        failure = e instanceof Error ? e.message : String(e);
      }
      if (generation !== p.generation) {
        if (record) await deps.client.revoke(record.token);
        return 'superseded';
      }
      if (!record) {
        if (held) {
          set({ status: 'signed-in', error: 'Sign-in failed. You are still signed in as before.' });
        } else {
          await clearStore();
          set({ status: 'signed-out', error: 'Sign-in failed. Please try again.' });
        }
        throw new SignInError(failure);
      }
      held = record;
      await save(record);
      await loadProfile();
      return held?.token === record.token ? 'applied' : 'superseded';
    },
    async signOut(): Promise<void> {
      const old = held;
      held = null;
      pending = null;
      generation += 1;
      await clearStore();
      set({ status: 'signed-out', me: null, error: null });
      if (old) await deps.client.revoke(old.token);
    },
  };
  return session;
}

export type SignInSession = ReturnType<typeof createSignInSession>;
