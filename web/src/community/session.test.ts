// @vitest-environment node
import { describe, expect, it, vi } from 'vitest';
import { createMockService, mockNet } from '../../test-support/community/mockService';
import { createVantorelClient, type TokenRecord } from './client';
import { makeProofKey } from './proofKey';
import { createSignInSession, REFRESH_WHEN_LEFT_MS, SIGN_IN_TTL_MS } from './session';
import { memoryTokenStore, type TokenStore } from './tokenStore';

const ORIGIN = 'https://community.test';
const DAY = 86_400_000;

function setup(stored: TokenRecord | null = null, storeOverride?: TokenStore) {
  const service = createMockService();
  let clock = Date.parse('2026-06-01T00:00:00Z');
  const store = storeOverride ?? memoryTokenStore(stored);
  let token: () => string | null = () => null;
  const client = createVantorelClient({
    baseUrl: ORIGIN,
    net: mockNet(service, ORIGIN),
    token: () => token(),
  });
  const session = createSignInSession({ client, store, now: () => clock });
  token = session.token;
  return {
    service,
    session,
    store,
    advance: (ms: number) => (clock += ms),
    now: () => clock,
    /** The browser half: the service approves the challenge of the sign-in URL. */
    approve: (url: string) => {
      const q = new URL(url).searchParams;
      return { code: service.approve(q.get('challenge')!), state: q.get('state')! };
    },
  };
}

describe('sign-in', () => {
  it('applies a token, keeps it in the store and loads the profile', async () => {
    const t = setup();
    await t.session.initAuth();
    expect(t.session.getAuthState().status).toBe('signed-out');
    const { code, state } = t.approve(await t.session.startSignIn());
    expect(t.session.getAuthState().status).toBe('signing-in');
    expect(await t.session.completeSignIn(code, state)).toBe('applied');
    expect(t.session.getAuthState()).toEqual({
      status: 'signed-in',
      me: { handle: 'mock-user' },
      error: null,
    });
    expect((await t.store.load())?.token).toBe(t.session.token());
  });

  it.each([
    [SIGN_IN_TTL_MS, 'applied'],
    [SIGN_IN_TTL_MS + 1, 'Sign-in expired. Please try again.'],
  ])('after %i ms: %s', async (ms, outcome) => {
    const t = setup();
    const { code, state } = t.approve(await t.session.startSignIn());
    t.advance(ms);
    const r = await t.session.completeSignIn(code, state).catch((e: Error) => e.message);
    expect(r).toBe(outcome);
    if (outcome !== 'applied') expect(t.session.getAuthState().error).toBe(outcome);
  });

  it.each([
    ['another state', 'other'],
    ['an empty state', ''],
  ])('refuses a link with %s and leaves the sign-in in progress', async (_, badState) => {
    const t = setup();
    await t.session.initAuth();
    const { code, state } = t.approve(await t.session.startSignIn());
    await expect(t.session.completeSignIn(code, badState)).rejects.toThrow(
      'Sign-in could not be verified.',
    );
    expect(t.service.requests).toEqual([]);
    expect(t.session.getAuthState()).toMatchObject({ status: 'signing-in', error: null });
    expect(await t.session.completeSignIn(code, state)).toBe('applied');
  });

  it.each([
    ['signed out', null, 'signed-out', 'Sign-in failed. Please try again.'],
    [
      'signed in before',
      { token: 'old', expiresAt: '2099-01-01T00:00:00Z' },
      'signed-in',
      'Sign-in failed. You are still signed in as before.',
    ],
  ])('a refused exchange while %s keeps the previous state', async (_, stored, status, error) => {
    const t = setup(stored);
    t.service.tokens.set('old', { expiresAt: '2099-01-01T00:00:00Z', handle: 'old-user' });
    await t.session.initAuth();
    const { state } = t.approve(await t.session.startSignIn());
    await expect(t.session.completeSignIn('not-a-code', state)).rejects.toThrow(
      'Token exchange failed (400).',
    );
    expect(t.session.getAuthState()).toMatchObject({ status, error });
    expect(t.session.token()).toBe(stored?.token ?? null);
  });

  it.each([
    ['signing out', (s: ReturnType<typeof setup>['session']) => s.signOut()],
    ['cancelling', (s: ReturnType<typeof setup>['session']) => s.cancelSignIn()],
    ['starting again', (s: ReturnType<typeof setup>['session']) => s.startSignIn()],
  ])('%s during the exchange revokes the token it returns', async (_, interrupt) => {
    const t = setup();
    const { code, state } = t.approve(await t.session.startSignIn());
    const release = t.service.hold('POST /api/v1/auth/app/token');
    const done = t.session.completeSignIn(code, state);
    await vi.waitFor(() => expect(t.service.requests.length).toBe(1));
    await interrupt(t.session);
    release();
    expect(await done).toBe('superseded');
    expect(t.service.revoked).toEqual(['tok-1']);
    expect(t.session.token()).toBeNull();
    expect(await t.store.load()).toBeNull();
  });

  it('signing out forgets and revokes the token', async () => {
    const t = setup();
    const { code, state } = t.approve(await t.session.startSignIn());
    await t.session.completeSignIn(code, state);
    await t.session.signOut();
    expect(t.session.getAuthState()).toEqual({ status: 'signed-out', me: null, error: null });
    expect(t.service.revoked).toEqual(['tok-1']);
    expect(await t.store.load()).toBeNull();
  });

  it('a token the service refuses signs out; another profile failure keeps it', async () => {
    const t = setup({ token: 'gone', expiresAt: '2099-01-01T00:00:00Z' });
    await t.session.initAuth();
    expect(t.session.getAuthState().status).toBe('signed-out');
    expect(await t.store.load()).toBeNull();

    const u = setup({ token: 'kept', expiresAt: '2099-01-01T00:00:00Z' });
    u.service.script('GET /api/v1/me', { status: 500, body: {} });
    await u.session.initAuth();
    expect(u.session.getAuthState()).toMatchObject({
      status: 'signed-in',
      error: 'Could not load your profile. You are still signed in.',
    });
  });

  it('a token that cannot be saved is kept for this run', async () => {
    const failing: TokenStore = {
      load: async () => null,
      save: async () => {
        throw new Error('locked');
      },
      clear: async () => {},
    };
    const t = setup(null, failing);
    const { code, state } = t.approve(await t.session.startSignIn());
    expect(await t.session.completeSignIn(code, state)).toBe('applied');
    expect(t.session.token()).toBe('tok-1');
  });
});

describe('refresh', () => {
  it.each([
    [31 * DAY, 0],
    [29 * DAY, 1],
    [-DAY, 1],
  ])('with %i ms left: %i refreshes, however many ask at once', async (left, refreshes) => {
    const t = setup();
    const expiresAt = new Date(t.now() + left).toISOString();
    t.service.tokens.set('t0', { expiresAt, handle: 'me' });
    await t.store.save({ token: 't0', expiresAt });
    await t.session.initAuth();
    await Promise.all([
      t.session.ensureFreshToken(),
      t.session.ensureFreshToken(),
      t.session.ensureFreshToken(),
    ]);
    const count = t.service.requests.filter((r) => r.path.endsWith('/refresh')).length;
    expect(count).toBe(refreshes);
    expect(t.session.token()).toBe(refreshes ? 'tok-1' : 't0');
    expect((await t.store.load())?.token).toBe(t.session.token());
  });

  it('an unreadable expiry is due; a failed refresh keeps the token', async () => {
    const t = setup({ token: 't0', expiresAt: 'soon' });
    t.service.tokens.set('t0', { expiresAt: 'soon', handle: 'me' });
    t.service.script('POST /api/v1/auth/app/refresh', { status: 500, body: {} });
    await t.session.initAuth();
    expect(t.service.requests[0].path).toBe('/api/v1/auth/app/refresh');
    expect(t.session.token()).toBe('t0');
    expect(REFRESH_WHEN_LEFT_MS).toBe(30 * DAY);
  });
});

it('makes a fresh proof key each time', async () => {
  const [a, b] = [await makeProofKey(), await makeProofKey()];
  expect(a.verifier).toMatch(/^[A-Za-z0-9_-]{43}$/);
  expect(a.state).toMatch(/^[A-Za-z0-9_-]{22}$/);
  expect(a.verifier).not.toBe(b.verifier);
});
