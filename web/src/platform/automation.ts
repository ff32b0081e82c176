// Automation (Playwright, a webdriver) skips the intro, the welcome, session recovery, the update
// check, What's New and tours. The tests of those flows turn them back on one by one with a switch that
// only a test can set before the page loads: `window.__KESTRIN_TEST_FLOWS__ = ['intro', …]`.
export type AutomatedFlow =
  | 'intro'
  | 'welcome'
  | 'session-recovery'
  | 'update-check'
  | 'whats-new'
  | 'tours'
  | 'window-close';

declare global {
  interface Window {
    __KESTRIN_TEST_FLOWS__?: AutomatedFlow[];
    __KESTRIN_TEST_DRIVER__?: unknown;
  }
}

export function isAutomation(): boolean {
  try {
    if (navigator.webdriver) return true;
    if (new URLSearchParams(window.location.search).get('skipModals') === 'true') return true;
    return window.__KESTRIN_TEST_DRIVER__ !== undefined;
  } catch {
    return false;
  }
}

/** Whether a flow that automation skips runs now. */
export function flowRuns(flow: AutomatedFlow): boolean {
  if (!isAutomation()) return true;
  try {
    return (window.__KESTRIN_TEST_FLOWS__ ?? []).includes(flow);
  } catch {
    return false;
  }
}
