// The store-review prompt of phones and tablets: counts starts and successes in `review.dat` and
// asks the platform for its review prompt once the fixed rules hold. Off on the desktop.
import { log } from '../platform/log';

export const KEY_PREFIX = 'vantorel-review.';
export type ReviewField =
  | 'launchCount'
  | 'successCount'
  | 'firstLaunchAt'
  | 'lastLaunchVersion'
  | 'lastPromptedVersion'
  | 'lastPromptedAt';

export type ReviewRecord = Partial<Record<ReviewField, string>>;
export type SuccessKind = 'send' | 'export' | 'stems';

const DAY = 86_400_000;
export const RULES = {
  minLaunches: 2,
  minSuccesses: 3,
  minDaysSinceFirstLaunch: 3,
  minDaysBetweenPrompts: 90,
};
export const IDLE_WAIT_MS = 1_800_000;

/** A counter that is missing or not a positive integer reads as 0. */
export function counter(text: string | undefined): number {
  return text !== undefined && /^[1-9]\d*$/.test(text) && Number.isSafeInteger(Number(text))
    ? Number(text)
    : 0;
}

export interface RuleFacts {
  record: ReviewRecord;
  now: number;
  version: string;
  /** The first start after the version changed. */
  updateStart: boolean;
}

/** Whether the prompt may be asked for now. */
export function rulesPass({ record, now, version, updateStart }: RuleFacts): boolean {
  if (updateStart) return false;
  if (counter(record.launchCount) < RULES.minLaunches) return false;
  if (counter(record.successCount) < RULES.minSuccesses) return false;
  if (now - counter(record.firstLaunchAt) < RULES.minDaysSinceFirstLaunch * DAY) return false;
  if (record.lastPromptedVersion === version) return false;
  const last = counter(record.lastPromptedAt);
  if (last > 0 && now - last < RULES.minDaysBetweenPrompts * DAY) return false;
  return true;
}

export interface ReviewStorage {
  read(): Promise<ReviewRecord>;
  write(changes: ReviewRecord): Promise<void>;
}

export interface ReviewEnv {
  storage: ReviewStorage;
  appVersion: () => Promise<string>;
  now: () => number;
  /** Resolves true once no busy hold is active, false when the wait fails or times out. */
  whenIdle: (timeoutMs: number) => Promise<boolean>;
  /** The platform's review prompt; answers whether it was requested. */
  requestReview: () => Promise<{ requested?: boolean } | null>;
}

export class ReviewPrompt {
  private on = false;
  private version = '';
  private updateStart = false;
  private shown = false;
  private inProgress = false;
  private queue: Promise<void> = Promise.resolve();
  private queued = 0;
  private readonly listeners = new Set<(pending: number) => void>();

  constructor(private readonly env: ReviewEnv) {}

  /** Records this start; the feature stays off when it fails. */
  async init(): Promise<void> {
    let record: ReviewRecord;
    try {
      this.version = await this.env.appVersion();
      record = await this.env.storage.read();
    } catch (e) {
      log('warn', `review prompt unavailable: ${String(e)}`);
      return;
    }
    try {
      const changes: ReviewRecord = {
        launchCount: String(counter(record.launchCount) + 1),
      };
      this.updateStart = record.lastLaunchVersion !== this.version;
      if (this.updateStart) changes.lastLaunchVersion = this.version;
      if (counter(record.firstLaunchAt) === 0) changes.firstLaunchAt = String(this.env.now());
      await this.env.storage.write(changes);
      this.on = true;
    } catch (e) {
      log('warn', `review prompt launch record failed: ${String(e)}`);
    }
  }

  get pending(): number {
    return this.queued;
  }

  get askedSoFar(): boolean {
    return this.shown;
  }

  onPendingChange(l: (pending: number) => void): () => void {
    this.listeners.add(l);
    return () => this.listeners.delete(l);
  }

  private setPending(delta: number) {
    this.queued += delta;
    for (const l of [...this.listeners]) {
      try {
        l(this.queued);
      } catch {
        // One failing listener must not keep the count from the others.
      }
    }
  }

  /** A page reports a success; requests run one after another. */
  requestAfterSuccess(_kind: SuccessKind): Promise<void> {
    this.setPending(1);
    const run = this.queue.then(() => this.afterSuccess());
    this.queue = run.finally(() => this.setPending(-1));
    return this.queue;
  }

  private async afterSuccess(): Promise<void> {
    if (!this.on) return;
    try {
      const record = await this.env.storage.read();
      const successes = counter(record.successCount) + 1;
      await this.env.storage.write({ successCount: String(successes) });
      if (this.inProgress || this.shown) return;
      const facts: RuleFacts = {
        record: { ...record, successCount: String(successes) },
        now: this.env.now(),
        version: this.version,
        updateStart: this.updateStart,
      };
      if (!rulesPass(facts)) return;
      this.inProgress = true;
      if (!(await this.env.whenIdle(IDLE_WAIT_MS))) return;
      const reply = await this.env.requestReview();
      if (reply?.requested !== true) return;
      this.shown = true;
      await this.env.storage.write({
        lastPromptedVersion: this.version,
        lastPromptedAt: String(this.env.now()),
      });
    } catch {
      // Every failure counts as not shown; the next success tries again.
    } finally {
      this.inProgress = false;
    }
  }

  /** After the queued requests: whether a prompt was shown in this page session. */
  async askedThisSession(): Promise<boolean> {
    await this.queue;
    return this.shown;
  }
}
