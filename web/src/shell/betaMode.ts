// Beta Tester Mode: on only with the preference set and a consent record on this device.
import { log } from '../platform/log';
import { getPreference, setPreference } from '../platform/preferences';
import { readRecord, writeRecord } from '../platform/keyValueStorage';

export const BETA_EVENT = 'beta-tester-mode-changed';
const CONSENT_FILE = 'beta-consent.dat';
const CONSENT_KEY = 'ks_beta_consent';

export interface BetaConsent {
  acceptedAt: string;
  appVersion: string;
  consentVersion: number;
}

let on = false;

export function isBetaMode(): boolean {
  return on;
}

function announce() {
  window.dispatchEvent(new Event(BETA_EVENT));
}

async function consentExists(): Promise<boolean> {
  try {
    const c = await readRecord<BetaConsent>(CONSENT_FILE, CONSENT_KEY);
    return !!c && typeof c.consentVersion === 'number' && c.consentVersion >= 1;
  } catch {
    return false;
  }
}

/** Reads the mode at start. */
export async function readBetaMode(): Promise<boolean> {
  const wanted = await getPreference('betaTesterMode');
  if (!wanted) {
    on = false;
    return on;
  }
  if (await consentExists()) {
    on = true;
  } else {
    on = false;
    log('warn', 'Beta Tester Mode left off: it was on without a consent record');
    await setPreference('betaTesterMode', false).catch(() => {});
  }
  announce();
  return on;
}

/** Records consent, then the preference; throws (mode stays off) when consent is not saved. */
export async function turnOnBetaMode(appVersion: string, now = new Date()): Promise<void> {
  const consent: BetaConsent = {
    acceptedAt: now.toISOString(),
    appVersion,
    consentVersion: 1,
  };
  try {
    await writeRecord(CONSENT_FILE, CONSENT_KEY, consent);
  } catch (e) {
    log('warn', `Beta Tester Mode left off: consent not saved: ${String(e)}`);
    throw e;
  }
  log(
    'info',
    `Beta Tester Mode consent accepted at ${consent.acceptedAt} (text v1, app ${appVersion})`,
  );
  await setPreference('betaTesterMode', true).catch((e) =>
    log('warn', `Beta Tester Mode on, but the preference was not saved: ${String(e)}`),
  );
  log('info', 'Beta Tester Mode turned on');
  on = true;
  announce();
}

export async function turnOffBetaMode(): Promise<void> {
  on = false;
  announce();
  try {
    await setPreference('betaTesterMode', false);
  } catch (e) {
    log('warn', `Beta Tester Mode off, but not saved: ${String(e)}`);
  }
  log('info', 'Beta Tester Mode turned off');
}

export function setBetaModeForTests(value: boolean) {
  on = value;
}
