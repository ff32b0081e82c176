import { afterEach, describe, expect, it, vi } from 'vitest';
import { createFakeBridge } from '../../test-support/fakeBridge';
import { setBridgeTransport } from '../platform/bridge';
import { HttpTimeout, httpRequest, type HttpRequest, type HttpResponse } from '../platform/http';
import { sessionLog } from '../platform/log';
import {
  CACHE_KEY,
  checkForUpdates,
  clearUpdateCache,
  dismissUpdate,
  downloadFor,
  shouldOfferUpdate,
  updateDialogMode,
  type UpdateEnv,
  type UpdateInfo,
} from './updateCheck';

const DAY = 86_400_000;

function reply(status: number, body: unknown): HttpResponse {
  return {
    status,
    ok: status >= 200 && status < 300,
    headers: {},
    body: new TextEncoder().encode(typeof body === 'string' ? body : JSON.stringify(body)),
  };
}

function env(answer: () => HttpResponse, over: Partial<UpdateEnv> = {}) {
  const requests: HttpRequest[] = [];
  let now = 1_000_000_000;
  const e: UpdateEnv & { requests: HttpRequest[]; advance(ms: number): void } = {
    requests,
    advance: (ms) => (now += ms),
    request: async (r) => {
      requests.push(r);
      return answer();
    },
    storage: window.localStorage,
    now: () => now,
    appVersion: async () => '1.9.0',
    platform: async () => 'linux',
    arch: async () => 'x86_64',
    storeBuild: async () => false,
    ...over,
  };
  return e;
}

const AVAILABLE: UpdateInfo = {
  updateAvailable: true,
  latestVersion: '1.10.0',
  currentVersion: '1.9.0',
  severity: 'recommended',
};

afterEach(() => {
  window.localStorage.clear();
  sessionLog.clear();
});

const messages = () => sessionLog.entries().map((e) => e.message);

describe('checkForUpdates', () => {
  it('asks the service with the version, platform and architecture, then answers from the cache for 300 s', async () => {
    const e = env(() => reply(200, AVAILABLE));
    expect(await checkForUpdates(e, false)).toEqual(AVAILABLE);
    e.advance(299_000);
    expect(await checkForUpdates(e, false)).toEqual(AVAILABLE);
    expect(e.requests).toHaveLength(1);
    const url = new URL(e.requests[0].url);
    expect(url.pathname).toBe('/api/updates/kestrin');
    expect(Object.fromEntries(url.searchParams)).toEqual({
      current_version: '1.9.0',
      platform: 'linux',
      arch: 'x86_64',
    });
    expect(e.requests[0].headers).toEqual({ Accept: 'application/json' });
    expect(messages()).toContain(
      '[Update] Update check succeeded: currentVersion=1.9.0, latestVersion=1.10.0, updateAvailable=true, severity=recommended',
    );
    e.advance(2_000);
    await checkForUpdates(e, false);
    expect(e.requests).toHaveLength(2);
  });

  it('gives up on a service that does not answer within 15 s', async () => {
    vi.useFakeTimers();
    try {
      setBridgeTransport(
        createFakeBridge({
          'plugin:http|fetch': () => 3,
          'plugin:http|fetch_send': () => new Promise(() => {}),
          'plugin:http|fetch_cancel': () => null,
        }),
      );
      const check = checkForUpdates(
        env(() => reply(200, AVAILABLE), { request: httpRequest }),
        true,
      );
      const failed = expect(check).rejects.toBeInstanceOf(HttpTimeout);
      await vi.advanceTimersByTimeAsync(14_999);
      expect(messages().some((m) => m.startsWith('[Update] Update check failed'))).toBe(false);
      await vi.advanceTimersByTimeAsync(1);
      await failed;
      expect(messages().some((m) => m.startsWith('[Update] Update check failed'))).toBe(true);
    } finally {
      setBridgeTransport(null);
      vi.useRealTimers();
    }
  });

  it('skipping the cache asks again', async () => {
    const e = env(() => reply(200, AVAILABLE));
    await checkForUpdates(e, false);
    await checkForUpdates(e, true);
    expect(e.requests).toHaveLength(2);
  });

  it.each([
    [
      reply(503, 'busy'),
      'Update check failed: 503',
      '[Update] Update check HTTP error: status=503',
    ],
    [
      reply(200, '<html>'),
      'Invalid update API response',
      '[Update] Invalid update API response format',
    ],
    [
      reply(200, { updateAvailable: 'yes', latestVersion: '1', currentVersion: '1' }),
      'Invalid update API response',
      '[Update] Invalid update API response format',
    ],
    [
      reply(200, { updateAvailable: false, currentVersion: '1' }),
      'Invalid update API response',
      '[Update] Invalid update API response format',
    ],
  ])('a bad answer fails and is not cached (%#)', async (r, error, line) => {
    const e = env(() => r);
    await expect(checkForUpdates(e, false)).rejects.toThrow(error);
    expect(messages()).toContain(line);
    expect(messages()).toContain(`[Update] Update check failed: ${error}`);
    expect(window.localStorage.getItem(CACHE_KEY)).toBeNull();
  });

  it('drops optional fields of the wrong type', async () => {
    const e = env(() =>
      reply(200, { ...AVAILABLE, message: { html: '<b>' }, releaseNotes: 5, downloads: [] }),
    );
    expect(await checkForUpdates(e, true)).toEqual(AVAILABLE);
  });

  it('a damaged cache is a miss', async () => {
    window.localStorage.setItem(CACHE_KEY, '{not json');
    const e = env(() => reply(200, AVAILABLE));
    await checkForUpdates(e, false);
    expect(e.requests).toHaveLength(1);
    expect(messages().some((m) => m.startsWith('[Update] Failed to read update cache:'))).toBe(
      true,
    );
  });

  it('clearUpdateCache makes the next check ask', async () => {
    const e = env(() => reply(200, AVAILABLE));
    await checkForUpdates(e, false);
    clearUpdateCache(e);
    await checkForUpdates(e, false);
    expect(e.requests).toHaveLength(2);
  });

  it('a store build reports no update without asking', async () => {
    const e = env(() => reply(200, AVAILABLE), { storeBuild: async () => true });
    expect(await checkForUpdates(e, true)).toEqual({
      updateAvailable: false,
      latestVersion: '1.9.0',
      currentVersion: '1.9.0',
    });
    expect(e.requests).toEqual([]);
  });
});

describe('updateDialogMode', () => {
  it.each([
    ['linux', true, 'ab'.repeat(32), 'download'],
    ['linux', true, '', 'browser'],
    ['web', false, 'ab'.repeat(32), 'browser'],
    ['android', true, 'ab'.repeat(32), 'browser'],
    ['ios', true, 'ab'.repeat(32), 'store'],
  ])('%s, inside the shell %s, key %j: %s', (platform, shell, key, mode) => {
    expect(updateDialogMode(platform, shell, key)).toBe(mode);
  });
});

describe('shouldOfferUpdate', () => {
  it('a recommended update dismissed 6 days ago stays hidden; a newer version is offered', () => {
    const e = env(() => reply(200, {}));
    dismissUpdate(e, '1.10.0');
    e.advance(6 * DAY);
    expect(shouldOfferUpdate(e, AVAILABLE)).toBe(false);
    expect(shouldOfferUpdate(e, { ...AVAILABLE, latestVersion: '1.10.1' })).toBe(true);
    e.advance(DAY);
    expect(shouldOfferUpdate(e, AVAILABLE)).toBe(true);
  });

  it.each([
    [{ updateAvailable: false, severity: 'critical' }, false],
    [{ severity: 'critical' }, true],
    [{ severity: 'recommended' }, true],
    [{ severity: undefined }, false],
    [{ severity: 'optional' }, false],
    [{ severity: 'whatever' }, false],
  ])('%j offered: %s', (over, offered) => {
    const e = env(() => reply(200, {}));
    expect(shouldOfferUpdate(e, { ...AVAILABLE, ...over } as UpdateInfo)).toBe(offered);
  });

  it('a dismissed critical update is still offered', () => {
    const e = env(() => reply(200, {}));
    dismissUpdate(e, '1.10.0');
    expect(shouldOfferUpdate(e, { ...AVAILABLE, severity: 'critical' })).toBe(true);
  });
});

describe('downloadFor', () => {
  const entry = (name: string) => ({
    url: `https://downloads.kestrin.app/${name}`,
    sha256: 'ab',
    size: 1,
  });
  const info: UpdateInfo = {
    ...AVAILABLE,
    downloads: {
      linux: { x64: entry('k.AppImage') },
      darwin: { arm64: entry('k.dmg'), x64: entry('k-intel.dmg') },
      win32: { x64: entry('k.msi') },
      android: { arm64: entry('k-arm.apk'), universal: entry('k.apk') },
    },
  };
  it.each([
    ['linux', 'x86_64', 'k.AppImage'],
    ['linux', 'aarch64', null],
    ['macos', 'aarch64', 'k.dmg'],
    ['macos', 'x86_64', 'k-intel.dmg'],
    ['windows', 'x86_64', 'k.msi'],
    ['android', 'aarch64', 'k.apk'],
    ['ios', 'aarch64', null],
  ])('%s/%s → %s', (platform, arch, file) => {
    const d = downloadFor(info, platform, arch);
    expect(d ? d.url.split('/').pop() : null).toBe(file);
  });

  it('prefers the architecture on Android when there is no universal build, and skips bad entries', () => {
    expect(
      downloadFor(
        {
          ...AVAILABLE,
          downloads: { android: { arm64: entry('a.apk'), universal: { url: 1 } as never } },
        },
        'android',
        'aarch64',
      )?.url,
    ).toBe('https://downloads.kestrin.app/a.apk');
    expect(
      downloadFor({ ...AVAILABLE, downloads: { linux: 'x' as never } }, 'linux', 'x86_64'),
    ).toBeNull();
    expect(downloadFor(AVAILABLE, 'linux', 'x86_64')).toBeNull();
  });
});
