import 'fake-indexeddb/auto';
import { IDBFactory } from 'fake-indexeddb';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { memoryRecord, recordingService, testWrapper } from '../../test-support/recordingAnalytics';
import { setAnalyticsClient } from '../platform/analytics';
import { AppModalHolds } from '../platform/frame/appModalHolds';
import { CloseFlushers } from '../platform/frame/closeFlushers';
import type { HttpResponse } from '../platform/http';
import { settingsServices } from '../pages/settings/settingsServices';
import { createSessionPersistence } from '../unsavedWork/sessionPersistence';
import { sessionStore } from '../unsavedWork/sessionStore';
import { prompts, promptsStore, resetPromptsForTests } from './prompts';
import { checkFromSettings, installShellFlows, shellFlows, updateEnv } from './shellFlows';
import { frameSlots, startupSlots } from './slots';
import { createFakeBridge } from '../../test-support/fakeBridge';
import { setBridgeTransport } from '../platform/bridge';

const saved = { ...updateEnv };

beforeEach(() => {
  globalThis.indexedDB = new IDBFactory();
  resetPromptsForTests();
});

afterEach(async () => {
  vi.useRealTimers();
  Object.assign(updateEnv, saved);
  window.localStorage.clear();
  setAnalyticsClient(null);
  await sessionStore.close();
});

const state = () => promptsStore.getState();
/** Lets queued work run (a yield, not a wait for time to pass). */
const nextTask = () => new Promise((r) => setTimeout(r, 0));

describe('after the intro', () => {
  it('opens the welcome 100 ms after the check when the terms were never accepted', async () => {
    vi.useFakeTimers();
    const run = shellFlows.analyticsAndWelcome();
    await vi.advanceTimersByTimeAsync(99);
    expect(state().welcomeOpen).toBe(false);
    expect(AppModalHolds.has('app-modal')).toBe(true);
    await vi.advanceTimersByTimeAsync(1);
    await run;
    expect(state()).toMatchObject({ welcomeChecked: true, welcomeOpen: true });
  });

  it('does not open the welcome once it was accepted', async () => {
    window.localStorage.setItem('kestrin_tos_accepted', 'true');
    await shellFlows.analyticsAndWelcome();
    expect(state()).toMatchObject({ welcomeChecked: true, welcomeOpen: false });
  });

  it('offers unsaved work only once the welcome is closed, and holds tours until all settle', async () => {
    await createSessionPersistence('multisample').saveCurrentSession({}, 4, 'Added zones');
    prompts.welcomeChecked(true);
    const recovery = shellFlows.sessionRecovery();
    await nextTask();
    expect(state().recoveryChecked).toBe(false);
    prompts.closeWelcome();
    await recovery;
    expect(state().recovery?.metadata).toMatchObject({ type: 'multisample', itemCount: 4 });
    prompts.whatsNewSettled();
    expect(AppModalHolds.has('app-modal')).toBe(true);
    prompts.closeRecovery();
    expect(AppModalHolds.has('app-modal')).toBe(false);
  });
});

describe('Settings', () => {
  const reply = (body: unknown): HttpResponse => ({
    status: 200,
    ok: true,
    headers: {},
    body: new TextEncoder().encode(JSON.stringify(body)),
  });
  const info = {
    updateAvailable: true,
    latestVersion: '1.10.0',
    currentVersion: '1.9.0',
    downloads: {
      linux: {
        x64: { url: 'https://downloads.kestrin.app/k.AppImage', sha256: 'ab', size: 10 },
      },
    },
  };

  it.each([
    ['linux', 'x86_64', { kind: 'available', version: '1.10.0' }, true],
    ['linux', 'aarch64', { kind: 'no-download', version: '1.10.0' }, false],
  ])('"Check Now" on %s/%s answers %j', async (platform, arch, result, dialog) => {
    const asked: string[] = [];
    Object.assign(updateEnv, {
      platform: async () => platform,
      arch: async () => arch,
      storeBuild: async () => false,
      request: async (r: { url: string }) => {
        asked.push(r.url);
        return reply(info);
      },
    });
    await checkFromSettings();
    expect(await checkFromSettings()).toEqual(result);
    expect(asked).toHaveLength(2);
    expect(state().update !== null).toBe(dialog);
  });

  it('"Check Now" with no update opens nothing', async () => {
    Object.assign(updateEnv, {
      storeBuild: async () => false,
      request: async () => reply({ ...info, updateAvailable: false }),
    });
    expect(await checkFromSettings()).toEqual({ kind: 'none' });
    expect(state().update).toBeNull();
  });
});

describe('the shortcut reference', () => {
  it('opens once per press and records each opening', async () => {
    installShellFlows();
    const service = recordingService();
    const a = testWrapper(
      memoryRecord({ enabled: true, consentAskedAt: '2026-01-01T00:00:00Z', machineId: 'm' }),
      service,
    );
    await a.initialize();
    setAnalyticsClient(a);
    frameSlots.openShortcutReference();
    frameSlots.openShortcutReference();
    expect(state().shortcutsOpen).toBe(true);
    prompts.closeShortcuts();
    frameSlots.openShortcutReference();
    expect(service.names()).toEqual(['keyboard_shortcuts_opened', 'keyboard_shortcuts_opened']);
    expect(settingsServices.telemetry).not.toBeNull();
  });
});

describe('closing the window', () => {
  it('records app_closed once and sends the queue before the window goes', async () => {
    installShellFlows();
    const service = recordingService();
    const a = testWrapper(
      memoryRecord({ enabled: true, consentAskedAt: '2026-01-01T00:00:00Z', machineId: 'm' }),
      service,
    );
    await a.initialize();
    setAnalyticsClient(a);
    const outcome = await CloseFlushers.flushAll();
    expect(outcome).toEqual({ unfinished: [], failed: [] });
    expect(service.names()).toEqual(['app_closed']);
    expect(service.sent[0].properties).toHaveProperty('session_duration_seconds');
    expect(service.flushes).toBe(1);
    window.dispatchEvent(new Event('pagehide'));
    expect(service.names()).toEqual(['app_closed']);
  });
});

describe('launch health', () => {
  it('sends the crash log and the heal report once analytics is up, and clears the log', async () => {
    installShellFlows();
    const bridge = createFakeBridge({
      read_native_panics: () => [{ message: 'boom', thread: 'main', ts: 1 }],
      clear_native_panics: () => null,
      take_recovery_report: () => ({ healRung: 1, outcome: 'reloaded', phaseSchemaVersion: 1 }),
      report_startup_phase: () => null,
    });
    setBridgeTransport(bridge);
    try {
      const service = recordingService();
      const a = testWrapper(
        memoryRecord({ enabled: true, consentAskedAt: '2026-01-01T00:00:00Z', machineId: 'm' }),
        service,
      );
      await a.initialize();
      setAnalyticsClient(a);
      startupSlots.forwardLaunchReports();
      await vi.waitFor(() => expect(service.sent).toHaveLength(2));
      expect(service.sent.map((s) => s.kind + ':' + s.name).sort()).toEqual([
        'event:launch_recovery',
        'exception:NativePanic',
      ]);
      await vi.waitFor(() =>
        expect(bridge.calls.map((c) => c.command)).toContain('clear_native_panics'),
      );
      await startupSlots.reportPhase('main.started');
      expect(bridge.calls.at(-1)).toEqual({
        command: 'report_startup_phase',
        payload: { phase: 'main.started' },
      });
    } finally {
      setBridgeTransport(null);
    }
  });
});
