// @vitest-environment node
import { afterEach, describe, expect, it, vi } from 'vitest';
import { createMockService, mockNet } from '../../test-support/community/mockService';
import { createVantorelClient, TIMEOUT_MESSAGE, VantorelError } from './client';
import { challengeFor, makeProofKey } from './proofKey';

const ORIGIN = 'https://community.test';

function setup(token: string | null = null) {
  const service = createMockService();
  const client = createVantorelClient({
    baseUrl: `${ORIGIN}/`,
    net: mockNet(service, ORIGIN),
    token: () => token,
  });
  return { service, client };
}

afterEach(() => vi.useRealTimers());

describe('proof key', () => {
  // The worked example of the proof-key standard (RFC 7636, appendix B).
  const OCTETS = [
    116, 24, 223, 180, 151, 153, 224, 37, 79, 250, 96, 125, 216, 173, 187, 186, 22, 212, 37, 77,
    105, 214, 191, 240, 91, 88, 5, 88, 83, 132, 141, 121,
  ];
  it('renders the verifier, its challenge and the state in unpadded base64url', async () => {
    const key = await makeProofKey((n) =>
      n === 32 ? Uint8Array.from(OCTETS) : new Uint8Array(n).fill(0xfb),
    );
    expect(key.verifier).toBe('dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk');
    expect(key.challenge).toBe('E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM');
    expect(key.state).toBe('-_v7-_v7-_v7-_v7-_v7-w');
    expect(await challengeFor('')).toBe('47DEQpj8HBSa-_TImW-5JCeuQeRkm5NMpJWZG3hSuFU');
  });
});

describe('the client', () => {
  it('sends browse options in their order, only when set, with the token', async () => {
    const { service, client } = setup('t1');
    await client.browse({ limit: 24, sort: 'popular', device: 'ep-40', tag: '' });
    const r = service.requests[0];
    expect(r.path).toBe('/api/v1/items?device=ep-40&sort=popular&limit=24');
    expect(r.headers).toMatchObject({ accept: 'application/json', authorization: 'Bearer t1' });
    await client.search('a b/c');
    expect(service.requests[1].path).toBe('/api/v1/search?q=a%20b%2Fc');
  });

  it.each([
    [
      'header wins',
      { 'retry-after': '30' },
      { error: 'rate_limited', message: 'Slow down', retryAfter: 5 },
      429,
      'rate_limited',
      'Slow down',
      30,
    ],
    [
      'body when no header',
      { 'retry-after': '0' },
      { retryAfter: 5 },
      429,
      'http_error',
      'http_error (429)',
      5,
    ],
    ['not JSON', {}, 'oops', 500, 'http_error', 'http_error (500)', undefined],
  ])('reads error replies: %s', async (_, headers, body, status, code, message, retryAfter) => {
    const { service, client } = setup();
    service.script('GET /api/v1/items', { status, headers, body });
    const e = await client.browse().catch((x: unknown) => x);
    expect(e).toBeInstanceOf(VantorelError);
    expect(e).toMatchObject({ status, code, message, retryAfter });
  });

  it('refuses calls that need a token before any traffic', async () => {
    const { service, client } = setup(null);
    await expect(client.me()).rejects.toMatchObject({
      status: 401,
      code: 'unauthorized',
      message: 'Sign in required.',
    });
    await expect(
      client.publish({
        bytes: new Uint8Array(1),
        filename: 'a.wav',
        contentType: 'audio/wav',
        meta: {},
      }),
    ).rejects.toMatchObject({ status: 401 });
    expect(service.requests).toEqual([]);
  });

  it('uploads with the metadata headers and checks the reply', async () => {
    const { service, client } = setup('t1');
    service.tokens.set('t1', { expiresAt: '2099-01-01', handle: 'me' });
    const meta = { title: 'Kick & snare', tags: ['x'] };
    expect(
      await client.publish({
        bytes: new Uint8Array([1, 2]),
        filename: 'k.wav',
        contentType: 'audio/wav',
        meta,
      }),
    ).toEqual({ slug: expect.any(String), held: false });
    expect(service.requests[0].headers).toMatchObject({
      'content-type': 'application/octet-stream',
      'x-vt-filename': 'k.wav',
      'x-vt-content-type': 'audio/wav',
      'x-vt-meta': encodeURIComponent(JSON.stringify(meta)),
    });
    service.script('POST /api/v1/items', { status: 200, body: { held: 'yes' } });
    await expect(
      client.publish({ bytes: new Uint8Array(1), filename: 'a', contentType: 'audio/wav', meta }),
    ).rejects.toMatchObject({
      status: 200,
      code: 'bad_response',
      message: 'Publish succeeded but returned no slug.',
    });
  });

  it('gives up after 12 seconds with status 0', async () => {
    vi.useFakeTimers();
    const { service, client } = setup();
    service.hold('GET /api/v1/items');
    const result = client.browse().catch((x: unknown) => x);
    await vi.advanceTimersByTimeAsync(11_999);
    let settled = false;
    void result.then(() => (settled = true));
    await Promise.resolve();
    expect(settled).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(await result).toMatchObject({ status: 0, code: 'timeout', message: TIMEOUT_MESSAGE });
  });

  it('builds the sign-in and web addresses', () => {
    const { client } = setup();
    const url = new URL(
      client.signInUrl({ verifier: 'v', challenge: 'c', state: 's' }, ['read', 'publish']),
    );
    expect(url.origin + url.pathname).toBe(`${ORIGIN}/app-auth`);
    expect(Object.fromEntries(url.searchParams)).toEqual({
      app: 'kestrin',
      challenge: 'c',
      state: 's',
      scope: 'read publish',
      redirect: 'kestrin://auth',
    });
    expect(client.webUrl('my-kit')).toBe(`${ORIGIN}/i/my-kit`);
    expect(client.downloadUrl('a/b')).toBe(`${ORIGIN}/api/v1/items/a%2Fb/download`);
  });
});
