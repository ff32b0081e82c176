// The page's review prompt over `review.dat` and the platform's review command.
import { getAppVersion } from '../platform/appInfo';
import { isNativeShell } from '../platform/bridge';
import { BusyHolds } from '../platform/frame/busyHolds';
import { requestReview } from '../platform/native';
import { readRecords, writeRecords } from '../platform/keyValueStorage';
import {
  KEY_PREFIX,
  ReviewPrompt,
  type ReviewField,
  type ReviewRecord,
  type ReviewStorage,
} from './reviewPrompt';

const FILE = 'review.dat';
const FIELDS: ReviewField[] = [
  'launchCount',
  'successCount',
  'firstLaunchAt',
  'lastLaunchVersion',
  'lastPromptedVersion',
  'lastPromptedAt',
];

export const reviewStorage: ReviewStorage = {
  async read() {
    const raw = await readRecords(
      FILE,
      FIELDS.map((f) => [KEY_PREFIX + f]),
    );
    const r: ReviewRecord = {};
    for (const f of FIELDS) {
      const v = raw[KEY_PREFIX + f];
      if (typeof v === 'string') r[f] = v;
    }
    return r;
  },
  async write(changes) {
    await writeRecords(
      FILE,
      Object.entries(changes).map(([f, v]) => [KEY_PREFIX + f, v] as [string, unknown]),
    );
  },
};

function whenIdle(timeoutMs: number): Promise<boolean> {
  return new Promise((resolve) => {
    const timer = setTimeout(() => resolve(false), timeoutMs);
    BusyHolds.whenIdle().then(
      () => {
        clearTimeout(timer);
        resolve(true);
      },
      () => {
        clearTimeout(timer);
        resolve(false);
      },
    );
  });
}

export const reviewPrompt = new ReviewPrompt({
  storage: reviewStorage,
  appVersion: getAppVersion,
  now: Date.now,
  whenIdle,
  requestReview,
});

/** Page start: only phones and tablets inside the native shell count anything. */
export function startReviewBookkeeping(platform: string): void {
  if (!isNativeShell() || (platform !== 'ios' && platform !== 'android')) return;
  void reviewPrompt.init();
}

export { ReviewPrompt, rulesPass } from './reviewPrompt';
export type { SuccessKind } from './reviewPrompt';
