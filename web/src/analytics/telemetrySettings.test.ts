import { afterEach, describe, expect, it } from 'vitest';
import { createFakeBridge } from '../../test-support/fakeBridge';
import { installFakeStore } from '../../test-support/fakeNativeStore';
import { setBridgeTransport } from '../platform/bridge';
import { sessionLog } from '../platform/log';
import { recordStorage, settingsFromStored } from './telemetrySettings';

afterEach(() => {
  setBridgeTransport(null);
  window.localStorage.clear();
  sessionLog.clear();
});

const RECORD = { enabled: true, consentAskedAt: '2026-01-01T00:00:00.000Z', machineId: 'abc' };

describe('the consent record', () => {
  it('lives in telemetry.dat under "settings" inside the shell', async () => {
    const bridge = createFakeBridge();
    const folder = installFakeStore(bridge);
    setBridgeTransport(bridge);
    await recordStorage.save(RECORD);
    expect(JSON.parse(folder.files.get('telemetry.dat')!)).toEqual({ settings: RECORD });
    expect(await recordStorage.load()).toEqual(RECORD);
    expect(window.localStorage.getItem('kestrin_telemetry')).toBeNull();
  });

  it('reads a damaged store file as the defaults and logs it', async () => {
    const bridge = createFakeBridge();
    installFakeStore(bridge, { 'telemetry.dat': '{"settings": ' });
    setBridgeTransport(bridge);
    expect(await recordStorage.load()).toEqual({
      enabled: false,
      consentAskedAt: null,
      machineId: '',
    });
    expect(
      sessionLog.entries().some((e) => e.message.startsWith('Failed to load telemetry settings:')),
    ).toBe(true);
  });

  it('a failed save is logged and reported to the caller', async () => {
    const bridge = createFakeBridge();
    const folder = installFakeStore(bridge);
    folder.failing.set('plugin:store|save', { code: 'io', message: 'disk full' });
    setBridgeTransport(bridge);
    await expect(recordStorage.save(RECORD)).rejects.toBeTruthy();
    expect(
      sessionLog.entries().some((e) => e.message.startsWith('Failed to save telemetry settings:')),
    ).toBe(true);
  });

  it('falls back to local storage when the host has no store plugin', async () => {
    setBridgeTransport(createFakeBridge());
    await recordStorage.save(RECORD);
    expect(JSON.parse(window.localStorage.getItem('kestrin_telemetry')!)).toEqual(RECORD);
    expect(await recordStorage.load()).toEqual(RECORD);
  });

  it('is kept in local storage outside the shell', async () => {
    await recordStorage.save(RECORD);
    expect(JSON.parse(window.localStorage.getItem('kestrin_telemetry')!)).toEqual(RECORD);
  });

  it.each([
    [null, { enabled: false, consentAskedAt: null, machineId: '' }],
    ['text', { enabled: false, consentAskedAt: null, machineId: '' }],
    [
      { enabled: 'yes', consentAskedAt: 5, machineId: 'x' },
      { enabled: false, consentAskedAt: null, machineId: 'x' },
    ],
    [
      { enabled: true, consentAskedAt: '', machineId: 7 },
      { enabled: true, consentAskedAt: null, machineId: '' },
    ],
  ])('reads %j field by field', (stored, expected) => {
    expect(settingsFromStored(stored)).toEqual(expected);
  });
});
