// The welcome screen's record and its Continue: the legal acceptance in `legal.dat` (local-storage
// keys outside the native shell), then the answer to the usage-data question.
import { log } from '../platform/log';
import { readRecord, writeRecords } from '../platform/keyValueStorage';
import type { AnalyticsWrapper } from './wrapper';

export const LEGAL_FILE = 'legal.dat';

/** Whether the welcome was accepted; an unreadable record reads as not accepted. */
export async function welcomeAccepted(): Promise<boolean> {
  try {
    const v = await readRecord<unknown>(LEGAL_FILE, 'tos_accepted', 'kestrin_tos_accepted');
    return v === true || v === 'true';
  } catch (e) {
    log('warn', `[Welcome] Could not read the legal acceptance: ${String(e)}`);
    return false;
  }
}

export async function recordAcceptance(now: Date): Promise<void> {
  await writeRecords(LEGAL_FILE, [
    ['tos_accepted', true, 'kestrin_tos_accepted'],
    ['tos_accepted_at', now.toISOString(), 'kestrin_tos_accepted_at'],
  ]);
}

/** Continue on the welcome screen; never fails, so the screen always closes. */
export async function acceptWelcome(
  shareUsage: boolean,
  analytics: Pick<AnalyticsWrapper, 'setEnabled' | 'markConsentAsked' | 'track'>,
  now = new Date(),
): Promise<void> {
  try {
    await recordAcceptance(now);
  } catch (e) {
    log('error', `[Welcome] Could not record the legal acceptance: ${String(e)}`);
  }
  try {
    await analytics.setEnabled(shareUsage);
    await analytics.markConsentAsked();
    if (shareUsage) analytics.track('first_run_completed', { analytics_enabled: true });
  } catch (e) {
    log('error', `Analytics setup failed during welcome accept: ${String(e)}`);
  }
}

export interface LegalLink {
  label: string;
  line: string;
  url: string;
}

/** The label of the first required box, naming the agreements that are linked. */
export function agreementLabel(links: readonly LegalLink[]): string {
  const names = ['Terms of Service', 'Privacy Policy', 'Licence Agreement'].filter((n) =>
    links.some((l) => l.label === n),
  );
  if (names.length === 0) return 'I have read and agree to the terms above';
  const list =
    names.length === 1
      ? names[0]
      : `${names.slice(0, -1).join(', ')} and ${names[names.length - 1]}`;
  return `I have read and agree to the ${list}`;
}
