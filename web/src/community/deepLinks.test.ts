// @vitest-environment node
import { describe, expect, it, vi } from 'vitest';
import { parseDeepLink, pendingItem } from './deepLinks';
import { createLinkHandler, type LinkSources } from './linkHandler';
import type { SignInSession } from './session';

describe('parseDeepLink', () => {
  it.each([
    ['kestrin://auth?code=abc_1&state=S-2', { kind: 'auth', code: 'abc_1', state: 'S-2' }],
    ['kestrin://auth?code=abc', { kind: 'unknown' }],
    ['kestrin://auth?code=a.b&state=s', { kind: 'unknown' }],
    [`kestrin://auth?code=${'a'.repeat(129)}&state=s`, { kind: 'unknown' }],
    ['kestrin://item/my-kit', { kind: 'item', slug: 'my-kit' }],
    ['kestrin://item//my-kit/extra', { kind: 'item', slug: 'my-kit' }],
    ['kestrin://item/a%2Fb', { kind: 'item', slug: 'a/b' }],
    ['kestrin://item/%E0', { kind: 'unknown' }],
    ['kestrin://item/', { kind: 'unknown' }],
    ['kestrin://import/42', { kind: 'import', id: '42' }],
    ['kestrin://other/42', { kind: 'unknown' }],
    ['https://item/42', { kind: 'unknown' }],
    ['not a link', { kind: 'unknown' }],
  ])('%s', (raw, expected) => {
    const link = parseDeepLink(raw);
    expect(link).toMatchObject(expected);
    if (expected.kind === 'unknown') expect(link).toEqual({ kind: 'unknown', raw });
  });
});

describe('the pending item', () => {
  it('notifies on set, and take clears it', () => {
    const seen = vi.fn();
    const off = pendingItem.subscribe(seen);
    pendingItem.set({ kind: 'item', ref: 'x' });
    expect(seen).toHaveBeenCalledTimes(1);
    expect(pendingItem.read()).toEqual({ kind: 'item', ref: 'x' });
    expect(pendingItem.take()).toEqual({ kind: 'item', ref: 'x' });
    expect(pendingItem.read()).toBeNull();
    off();
    pendingItem.set({ kind: 'item', ref: 'y' });
    expect(seen).toHaveBeenCalledTimes(1);
    pendingItem.take();
  });
});

function fakeSession(result: 'applied' | 'superseded' | Error = 'applied') {
  const completeSignIn = vi.fn(async () => {
    if (result instanceof Error) throw result;
    return result;
  });
  return {
    session: { initAuth: vi.fn(async () => {}), completeSignIn } as unknown as SignInSession,
    completeSignIn,
  };
}

function sources(current: string[] | null) {
  let onUrl: (urls: string[]) => void = () => {};
  let onInstance: (p: unknown) => void = () => {};
  const s: LinkSources = {
    nativeShell: () => true,
    loadModule: async () => ({
      getCurrent: async () => current,
      onOpenUrl: async (h) => {
        onUrl = h;
      },
    }),
    onNewInstance: async (h) => {
      onInstance = h;
    },
  };
  return { s, url: (u: string[]) => onUrl(u), instance: (p: unknown) => onInstance(p) };
}

const flush = () => new Promise((r) => setTimeout(r, 0));

describe('the link handler', () => {
  it('completes a sign-in link once, whether it came at start or by the event', async () => {
    const link = 'kestrin://auth?code=c1&state=s1';
    const { session, completeSignIn } = fakeSession();
    const src = sources([link]);
    const onEvent = vi.fn();
    await createLinkHandler(session, src.s).enable({ onLink: () => true, onEvent });
    src.url([link]);
    await flush();
    expect(completeSignIn).toHaveBeenCalledTimes(1);
    expect(completeSignIn).toHaveBeenCalledWith('c1', 's1');
    expect(onEvent).toHaveBeenCalledWith('vantorel_signin_success');
  });

  it('records a failed sign-in', async () => {
    const { session } = fakeSession(new Error('Sign-in expired. Please try again.'));
    const src = sources(['kestrin://auth?code=c&state=s']);
    const onEvent = vi.fn();
    await createLinkHandler(session, src.s).enable({ onLink: () => true, onEvent });
    expect(onEvent).toHaveBeenCalledWith('vantorel_signin_fail');
  });

  it('hands item links on, lets a declined one come again, and reads second launches', async () => {
    const { session } = fakeSession();
    const src = sources(null);
    const decisions: unknown[] = [false, { handled: false }, true];
    const onLink = vi.fn(() => decisions.shift() as boolean);
    const onEvent = vi.fn();
    await createLinkHandler(session, src.s).enable({ onLink, onEvent });
    src.url(['kestrin://item/a']);
    src.url(['kestrin://item/a']);
    src.instance({ args: ['/usr/bin/kestrin', 'kestrin://item/a', '--x', 'kestrin://nothing'] });
    src.instance({ args: ['kestrin://import/42'] });
    await flush();
    expect(onLink.mock.calls.map((c) => (c as unknown[])[0])).toEqual([
      { kind: 'item', slug: 'a' },
      { kind: 'item', slug: 'a' },
      { kind: 'item', slug: 'a' },
      { kind: 'import', id: '42' },
    ]);
    expect(onEvent.mock.calls).toEqual([
      ['vantorel_deeplink_open', { kind: 'item' }],
      ['vantorel_deeplink_open', { kind: 'import' }],
    ]);
  });

  it('outside the shell only starts the session', async () => {
    const { session } = fakeSession();
    const loadModule = vi.fn();
    await createLinkHandler(session, {
      nativeShell: () => false,
      loadModule,
      onNewInstance: vi.fn(),
    }).enable({ onLink: () => true, onEvent: () => {} });
    expect(session.initAuth).toHaveBeenCalledTimes(1);
    expect(loadModule).not.toHaveBeenCalled();
  });
});
