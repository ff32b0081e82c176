// Wires usage analytics, the welcome, recovery of unsaved work, the update check, What's New,
// the shortcut reference and the review bookkeeping into the page's start-up and frame.
import { analytics, startAnalytics } from '../analytics';
import { welcomeAccepted } from '../analytics/welcome';
import { getAppVersion, getPlatform } from '../platform/appInfo';
import { flowRuns } from '../platform/automation';
import { isNativeShell } from '../platform/bridge';
import { UPDATE_PUBLIC_KEY } from '../platform/buildSettings';
import { BusyHolds } from '../platform/frame/busyHolds';
import { httpRequest } from '../platform/http';
import { openExternal } from '../platform/links';
import { log } from '../platform/log';
import { BaseDirectory, fs, openPath, os, resolveDirectory } from '../platform/native';
import { preferences } from '../platform/preferences';
import { settingsServices, type UpdateCheckResult } from '../pages/settings/settingsServices';
import { startReviewBookkeeping } from '../review';
import { setRecoveryPending } from '../unsavedWork/sessionPersistence';
import { findRecoverableSession } from '../unsavedWork/recovery';
import { sessionStore } from '../unsavedWork/sessionStore';
import {
  checkForUpdates,
  clearUpdateCache,
  downloadFor,
  isStoreBuild,
  shouldOfferUpdate,
  updateChecksOffered,
  type UpdateEnv,
} from '../updates/updateCheck';
import type { DownloadEnv } from '../updates/updateDownload';
import { runWhatsNew } from '../updates/whatsNew';
import { flushAnalytics, track } from '../platform/analytics';
import { CloseFlushers } from '../platform/frame/closeFlushers';
import {
  createLaunchHealth,
  reportStartupHazardsSettled,
  reportStartupPhase,
} from './launchHealth/launchHealth';
import { prompts, promptsStore, welcomeSettled, whenPrompts } from './prompts';
import { afterIntroSlots, frameSlots, startupSlots } from './slots';

export const WELCOME_DELAY_MS = 100;
export const UPDATE_DIALOG_DELAY_MS = 1000;

export const updateEnv: UpdateEnv = {
  request: httpRequest,
  storage: window.localStorage,
  now: () => Date.now(),
  appVersion: getAppVersion,
  platform: getPlatform,
  arch: () => (isNativeShell() ? os.arch() : Promise.resolve('unknown')),
  storeBuild: () => getPlatform().then(isStoreBuild),
};

export const downloadEnv: DownloadEnv = {
  get nativeShell() {
    return isNativeShell();
  },
  request: httpRequest,
  async writeDownload(name, bytes) {
    await fs.writeFile(name, bytes, BaseDirectory.Download);
    return resolveDirectory(BaseDirectory.Download, name);
  },
  openInBrowser: openExternal,
  openFile: (path) => openPath(path).then(() => undefined),
  publicKey: UPDATE_PUBLIC_KEY,
  appVersion: getAppVersion,
};

const delay = (ms: number) => new Promise<void>((r) => setTimeout(r, ms));

/** What runs after the intro, in parallel; each settles its prompt flag whatever happens. */
export const shellFlows = {
  async analyticsAndWelcome(): Promise<void> {
    try {
      await analytics.initialize();
    } catch (e) {
      log('error', `Analytics initialization failed: ${String(e)}`);
      prompts.welcomeChecked(false);
      return;
    }
    try {
      startupSlots.forwardLaunchReports();
    } catch {
      // Launch reports never hold the start.
    }
    analytics.trackAppOpened(!analytics.hasAskedConsent());
    if ((await welcomeAccepted()) || !flowRuns('welcome')) {
      prompts.welcomeChecked(false);
      return;
    }
    await delay(WELCOME_DELAY_MS);
    prompts.welcomeChecked(true);
  },

  async sessionRecovery(): Promise<void> {
    if (!flowRuns('session-recovery')) return prompts.recoveryChecked(null);
    await whenPrompts(welcomeSettled);
    // A store that fails never blocks the start: no session.
    const found = await findRecoverableSession().catch(() => null);
    if (found) setRecoveryPending(true);
    prompts.recoveryChecked(found);
  },

  async updateCheck(): Promise<void> {
    if (!flowRuns('update-check') || !isNativeShell()) return;
    const platform = await getPlatform();
    if (!updateChecksOffered(platform, true)) return;
    try {
      const p = preferences();
      await p.init();
      if (!p.get('autoCheckForUpdates')) return;
      const info = await checkForUpdates(updateEnv, true);
      const entry = downloadFor(info, platform, await updateEnv.arch());
      if (!shouldOfferUpdate(updateEnv, info) || !entry) return;
      await whenPrompts(welcomeSettled);
      BusyHolds.deferUntilIdle(UPDATE_DIALOG_DELAY_MS, () => prompts.openUpdate(info, entry));
    } catch (e) {
      log('error', `Auto-update check failed: ${String(e)}`);
    }
  },

  async whatsNew(): Promise<void> {
    if (!flowRuns('whats-new')) return prompts.whatsNewSettled();
    const running = await getAppVersion();
    for (;;) {
      await whenPrompts(welcomeSettled);
      let entries = null;
      const outcome = await runWhatsNew({
        storage: window.localStorage,
        running,
        request: httpRequest,
        // The wait ends early when the welcome opens again; the check then runs later.
        wait: (ms) =>
          new Promise<void>((resolve, reject) => {
            const timer = setTimeout(() => {
              off();
              resolve();
            }, ms);
            const off = promptsStore.subscribe((s) => {
              if (welcomeSettled(s)) return;
              clearTimeout(timer);
              off();
              reject(new Error('left'));
            });
          }),
        whenIdle: () => BusyHolds.whenIdle(),
        open: (found) => (entries = found),
      }).catch(() => 'no-answer' as const);
      if (outcome === 'cancelled') continue;
      prompts.whatsNewSettled(entries);
      return;
    }
  },
};

let lastUpdateCheck: Date | null = null;

/** The Settings page's "Check Now". */
export async function checkFromSettings(): Promise<UpdateCheckResult> {
  clearUpdateCache(updateEnv);
  const info = await checkForUpdates(updateEnv, true);
  lastUpdateCheck = new Date();
  if (!info.updateAvailable) return { kind: 'none' };
  const entry = downloadFor(info, await updateEnv.platform(), await updateEnv.arch());
  if (!entry) return { kind: 'no-download', version: info.latestVersion };
  prompts.openUpdate(info, entry);
  return { kind: 'available', version: info.latestVersion };
}

const pageStart = Date.now();
let appClosedSent = false;

/** "app_closed", once per page, and the queue sent with it. */
function sendAppClosed(): Promise<void> {
  if (appClosedSent) return Promise.resolve();
  appClosedSent = true;
  track('app_closed', {
    session_duration_seconds: Math.round((Date.now() - pageStart) / 1000),
  });
  // The client sends on an interval; a window that closes first would take the queue with it.
  return flushAnalytics();
}

/** Fills the slots; called once before the page starts. */
export function installShellFlows(): void {
  const launchHealth = createLaunchHealth();
  startupSlots.reportPhase = async (phase) => reportStartupPhase(phase);
  startupSlots.hazardsOver = async () => reportStartupHazardsSettled();
  startupSlots.forwardLaunchReports = () => {
    void launchHealth.forwardNativePanics();
    void launchHealth.reportLaunchRecovery();
  };
  startupSlots.initAnalytics = startAnalytics;
  startupSlots.startReviewBookkeeping = () => {
    void getPlatform().then(startReviewBookkeeping);
  };
  startupSlots.cleanupRecoverySessions = () => sessionStore.cleanup().then(() => undefined);

  afterIntroSlots.analyticsAndWelcome = shellFlows.analyticsAndWelcome;
  afterIntroSlots.sessionRecovery = shellFlows.sessionRecovery;
  afterIntroSlots.updateCheck = shellFlows.updateCheck;
  afterIntroSlots.whatsNew = shellFlows.whatsNew;

  frameSlots.openShortcutReference = () => {
    if (promptsStore.getState().shortcutsOpen) return;
    prompts.openShortcuts();
    track('keyboard_shortcuts_opened');
  };

  settingsServices.telemetry = {
    get: async () => (await analytics.settings()).enabled,
    async set(on) {
      // The last event before sending stops, the first after it starts.
      if (!on) analytics.track('telemetry_consent', { granted: false });
      await analytics.setEnabled(on);
      if (on) analytics.track('telemetry_consent', { granted: true });
    },
  };
  settingsServices.checkForUpdates = checkFromSettings;
  settingsServices.lastUpdateCheck = () => lastUpdateCheck;

  CloseFlushers.register('analytics', sendAppClosed);
  window.addEventListener('pagehide', () => void sendAppClosed());
}
