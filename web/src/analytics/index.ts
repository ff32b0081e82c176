// The page's one analytics wrapper, and what the start-up and other areas use of it.
import { setAnalyticsClient } from '../platform/analytics';
import { getAppVersion, getPlatform } from '../platform/appInfo';
import { postHogBackend } from './backend';
import { recordStorage } from './telemetrySettings';
import { AnalyticsWrapper } from './wrapper';

function currentView(): string {
  const h = window.location.hash.replace(/^#\/?/, '');
  return h === '' ? 'unknown' : h;
}

export const analytics = new AnalyticsWrapper({
  storage: recordStorage,
  startBackend: postHogBackend,
  osName: getPlatform,
  appVersion: getAppVersion,
  newId: () => crypto.randomUUID(),
  now: () => new Date(),
  currentView,
  uncaughtErrors: window,
});

/** Page start: every `track` goes through the wrapper from now on. */
export function startAnalytics(): Promise<void> {
  setAnalyticsClient(analytics);
  return analytics.initialize();
}

export { AnalyticsWrapper } from './wrapper';
export type { DeviceInfo } from './wrapper';
export * from './events';
