// @vitest-environment node
import { describe, expect, it } from 'vitest';
import type { HttpRequest, HttpResponse } from '../platform/http';
import {
  checkDeviceFirmware,
  deviceTypeOf,
  DOWNLOAD_PAGES,
  FIRMWARE_CACHE_MS,
  isUpdate,
  versionFromPage,
  type FirmwareDeps,
} from './firmware';
import { deviceNickname, setDeviceNickname } from './nicknames';
import { relativeAge } from './backups/ages';
import { roomForSamples, storageFigures } from '../pages/device-info/storageFigures';

function createMemoryStorage() {
  const m = new Map<string, string>();
  return {
    getItem: (k: string) => m.get(k) ?? null,
    setItem: (k: string, v: string) => void m.set(k, v),
  };
}

function page(html: string, status = 200) {
  const requests: HttpRequest[] = [];
  let now = 1_000_000;
  const deps: FirmwareDeps & { requests: HttpRequest[]; advance(ms: number): void } = {
    requests,
    advance: (ms) => (now += ms),
    storage: createMemoryStorage(),
    now: () => now,
    platform: async () => 'linux',
    request: async (req): Promise<HttpResponse> => {
      requests.push(req);
      return { status, ok: status < 300, headers: {}, body: new TextEncoder().encode(html) };
    },
  };
  return deps;
}

const LISTING = (v: string) =>
  `<html><script>var v = "9.9.9 2030.01.01";</script><style>.x{}</style><div><b>${v}</b> <i>2026.02.17</i></div></html>`;

describe('the firmware check', () => {
  it.each([
    ['1.4.0', LISTING('1.4.1'), true, '1.4.1'],
    ['1.4.0', LISTING('1.4.0'), false, '1.4.0'],
    ['1.4.0b', LISTING('1.4.1'), false, '1.4.1'],
    ['1.4.0', '<p>no version here 1.5.0</p>', false, null],
    ['1.4.0', LISTING('1000.0.0'), false, '1000.0.0'],
  ])('on %s with %j', async (current, html, update, latest) => {
    const deps = page(html);
    const r = await checkDeviceFirmware('EP-133 K.O. II', current, deps);
    expect(r).toEqual({ updateAvailable: update, latestVersion: latest, deviceType: 'ep-133' });
    expect(deps.requests[0].url).toBe(DOWNLOAD_PAGES['ep-133']);
    expect(deps.requests[0].headers).toMatchObject({ Accept: 'text/html' });
    expect(deps.requests[0].headers!['User-Agent']).toMatch(/\(linux; firmware-check; \+https:/);
  });

  it('asks once a day', async () => {
    const deps = page(LISTING('2.0.1'));
    await checkDeviceFirmware('EP-40 Riddim', '2.0.0', deps);
    deps.advance(FIRMWARE_CACHE_MS - 1);
    expect((await checkDeviceFirmware('EP-40', '2.0.0', deps))?.latestVersion).toBe('2.0.1');
    expect(deps.requests.length).toBe(1);
    deps.advance(1);
    await checkDeviceFirmware('EP-40', '2.0.0', deps);
    expect(deps.requests.length).toBe(2);
  });

  it('knows nothing for an unknown model or a failed request', async () => {
    expect(await checkDeviceFirmware('OP-1', '1.0', page(''))).toBeNull();
    expect(await checkDeviceFirmware('EP-1320', '1.0', page(LISTING('2.0'), 503))).toEqual({
      updateAvailable: false,
      latestVersion: null,
      deviceType: 'ep-1320',
    });
  });

  it.each([
    ['EP-1320 Medieval', 'ep-1320'],
    ['medieval', 'ep-1320'],
    ['ko ii', 'ep-133'],
    ['EP40', 'ep-40'],
    ['EP-2350', null],
  ])('%s is %s', (name, type) => expect(deviceTypeOf(name)).toBe(type));

  it('takes only the version out of a hostile page', () => {
    expect(versionFromPage('<a title="<img src=x onerror=alert(1)>">1.2.3</a>  2026.01.02')).toBe(
      '1.2.3',
    );
    expect(isUpdate('1.2', '1.2.1')).toBe(true);
  });
});

describe('nicknames', () => {
  it('an empty nickname removes it', () => {
    const store = createMemoryStorage();
    setDeviceNickname(' K1 ', '  Main EP  ', store);
    expect(deviceNickname('K1', store)).toBe('Main EP');
    setDeviceNickname('K1', '   ', store);
    expect(deviceNickname('K1', store)).toBeNull();
    expect(store.getItem('kestrin_device_prefs_v1')).toBe('{}');
  });
});

describe('ages and storage', () => {
  const DAY = 86_400_000;
  it.each([
    [-5000, 'just now'],
    [59_000, 'just now'],
    [60_000, '1 minute ago'],
    [2 * 3_600_000, '2 hours ago'],
    [DAY, '1 day ago'],
    [30 * DAY, '1 month ago'],
    [362 * DAY, '12 months ago'],
    [365 * DAY, '1 year ago'],
    [800 * DAY, '2 years ago'],
  ])('%d ms ago is %s', (d, text) => expect(relativeAge(1e12 - d, 1e12)).toBe(text));

  it('100 samples using 50 of 64 MB leave room for around 28', () => {
    const MB = 1_048_576;
    expect(roomForSamples(50 * MB, 14 * MB, 100)).toBe(28);
    expect(
      storageFigures({
        storageUsed: 50 * MB,
        storageCapacity: 64 * MB,
        storageFree: null,
        sampleCount: 100,
      }),
    ).toMatchObject({
      room: 28,
      colour: 'yellow',
      usedText: '50 MB used / 64 MB total',
      freeText: '14 MB free',
      countText: '100 of 999 samples',
      warning: 'Storage is filling up.',
    });
  });
});
