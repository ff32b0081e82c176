// The safety gate of one connection: once a device stops answering, reports an internal error
// or breaks off a transfer, no further traffic is sent until it has been turned off and on —
// a wedged sampler that keeps receiving writes can lose what it holds.
import { errorMessage } from '../platform/errors';
import {
  DeviceCheckingError,
  DeviceNeedsPowerCycleError,
  isAbortError,
  isDeviceNeedsPowerCycleError,
} from './errors';
import { sessionLog } from './log';

export const NO_REPLY_REASON = 'it stopped answering after a request got no reply';
export const INTERNAL_ERROR_REASON = 'it reported an internal error';
export const ANSWER_CHECK_MS = 3_000;

export function partWayReason(label: string): string {
  const article = /^[aeiou]/i.test(label) ? 'an' : 'a';
  return `${article} ${label} stopped part way`;
}

interface RunningCheck {
  promise: Promise<boolean | null>;
  settle(result: boolean | null): void;
  cancelled: boolean;
}

export class DeviceSafety {
  reason: string | null = null;
  writeHolds = 0;
  droppedRead: string | null = null;
  checks = 0;
  private check: RunningCheck | null = null;
  private inconclusiveHold = false;
  private readonly stopWaiting = new Set<(error: Error) => void>();

  get needsPowerCycle(): string | null {
    return this.reason;
  }

  get writeWaiting(): boolean {
    return this.writeHolds > 0;
  }

  get lastDroppedRead(): string | null {
    return this.droppedRead;
  }

  assertSafe(): void {
    if (this.reason !== null) throw new DeviceNeedsPowerCycleError(this.reason);
    if (this.checks > 0 || this.inconclusiveHold) throw new DeviceCheckingError();
  }

  async guard<T>(request: () => Promise<T>): Promise<T> {
    this.assertSafe();
    let stop!: (error: Error) => void;
    const stopped = new Promise<never>((_, reject) => {
      stop = reject;
    });
    this.stopWaiting.add(stop);
    try {
      return await Promise.race([request(), stopped]);
    } finally {
      this.stopWaiting.delete(stop);
    }
  }

  markNeedsPowerCycle(reason: string, detail?: string): void {
    if (this.reason !== null) return;
    this.reason = reason;
    sessionLog(
      'error',
      `[Device] Stopping all file traffic until the device is power-cycled: ${reason}${detail ? ` (${detail})` : ''}`,
    );
    const error = new DeviceNeedsPowerCycleError(reason);
    const waiting = [...this.stopWaiting];
    this.stopWaiting.clear();
    for (const stop of waiting) stop(error);
  }

  /**
   * Asks the device whether it still answers. True: it does; false: no reply, so the gate
   * stops; null: the check could not decide and traffic stays held until the next connect.
   */
  checkAnswering(inquire: (timeoutMs: number) => Promise<number | null>): Promise<boolean | null> {
    if (this.reason !== null) return Promise.resolve(false);
    if (this.check) return this.check.promise;
    if (this.inconclusiveHold) return Promise.resolve(null);

    this.checks++;
    let settle!: (result: boolean | null) => void;
    const check: RunningCheck = {
      promise: new Promise((resolve) => (settle = resolve)),
      settle: (result) => settle(result),
      cancelled: false,
    };
    this.check = check;
    inquire(ANSWER_CHECK_MS).then(
      (id) => {
        if (check.cancelled) return;
        this.check = null;
        if (id !== null) {
          this.checks--;
          check.settle(true);
          return;
        }
        this.markNeedsPowerCycle(
          NO_REPLY_REASON,
          `no reply to a device inquiry within ${ANSWER_CHECK_MS} ms`,
        );
        this.checks--;
        check.settle(false);
      },
      () => {
        if (check.cancelled) return;
        this.keepInconclusive(check);
      },
    );
    return check.promise;
  }

  private keepInconclusive(check: RunningCheck): void {
    this.check = null;
    this.checks--;
    this.inconclusiveHold = true;
    check.settle(null);
  }

  /** New ports under the connection: a running check can no longer tell anything. */
  portsReplaced(): void {
    const check = this.check;
    if (!check) return;
    check.cancelled = true;
    this.keepInconclusive(check);
  }

  /** At every connect. */
  reset(): void {
    this.reason = null;
    this.droppedRead = null;
    const check = this.check;
    if (check) {
      check.cancelled = true;
      this.check = null;
      this.checks--;
      check.settle(null);
    }
    this.inconclusiveHold = false;
  }

  /** Runs a paged transfer; a failure part way (not an abort) stops all traffic. */
  async transferPages<T>(label: string, fn: () => Promise<T>): Promise<T> {
    try {
      return await fn();
    } catch (e) {
      if (isAbortError(e) || isDeviceNeedsPowerCycleError(e)) throw e;
      this.markNeedsPowerCycle(partWayReason(label), errorMessage(e));
      throw new DeviceNeedsPowerCycleError(this.reason!);
    }
  }
}
