import { afterEach, describe, expect, it } from 'vitest';
import { setBridgeTransport } from '../platform/bridge';
import { sessionLog } from '../platform/log';
import { createPreferencesStore, resetPreferencesForTests } from '../platform/preferences';
import { localStorageAccess } from '../platform/keyValueStorage';
import { isBetaMode, readBetaMode, turnOffBetaMode, turnOnBetaMode } from './betaMode';

function freshPrefs() {
  resetPreferencesForTests(
    createPreferencesStore({
      flushOnHide: false,
      access: localStorageAccess('kestrin_preferences'),
    }),
  );
}

afterEach(() => {
  window.localStorage.clear();
  sessionLog.clear();
  setBridgeTransport(null);
  resetPreferencesForTests(null);
});

describe('Beta Tester Mode', () => {
  it('stays off and clears the preference when there is no consent record', async () => {
    window.localStorage.setItem(
      'kestrin_preferences',
      JSON.stringify({ __schemaVersion: 1, betaTesterMode: true }),
    );
    freshPrefs();
    expect(await readBetaMode()).toBe(false);
    expect(JSON.parse(window.localStorage.getItem('kestrin_preferences')!).betaTesterMode).toBe(
      false,
    );
    expect(sessionLog.entries().map((e) => e.message)).toContain(
      'Beta Tester Mode left off: it was on without a consent record',
    );
  });

  it('records consent before turning on, and is read back at the next start', async () => {
    freshPrefs();
    const events: string[] = [];
    window.addEventListener('beta-tester-mode-changed', () => events.push('changed'));
    await turnOnBetaMode('1.9.0', new Date('2026-01-02T03:04:05Z'));
    expect(isBetaMode()).toBe(true);
    expect(JSON.parse(window.localStorage.getItem('ks_beta_consent')!)).toEqual({
      acceptedAt: '2026-01-02T03:04:05.000Z',
      appVersion: '1.9.0',
      consentVersion: 1,
    });
    freshPrefs();
    expect(await readBetaMode()).toBe(true);
    await turnOffBetaMode();
    expect(isBetaMode()).toBe(false);
    expect(events.length).toBeGreaterThanOrEqual(3);
  });
});
