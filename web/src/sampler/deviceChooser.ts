// Which listed sampler the automatic connect tries next: devices that failed to connect sit out a
// growing cool-off, so one silent EP never starves another that would answer.
import { modelFromName } from './models';
import type { DeviceEntry } from './transport';
import { DeviceConnectCancelledError, DeviceConnectTimeoutError } from './errors';

export const COOL_OFF_BASE_MS = 30_000;
export const COOL_OFF_MAX_MS = 300_000;
export const CONNECT_TIMEOUT_MS = 10_000;
const MAX_TIMER_MS = 2 ** 31 - 1;

export interface CoolOff {
  id: string;
  reason: 'timeout' | 'error';
  failures: number;
  until: number;
}

export function coolOffMs(failures: number): number {
  const exponent = Math.min(30, Math.max(0, failures - 1));
  return Math.min(COOL_OFF_MAX_MS, COOL_OFF_BASE_MS * 2 ** exponent);
}

type Listed = Pick<DeviceEntry, 'id' | 'name'>;

export class DeviceChooser {
  private readonly records = new Map<string, CoolOff>();

  constructor(private readonly now: () => number = Date.now) {}

  recordFailure(id: string, reason: CoolOff['reason']): CoolOff {
    const failures = (this.records.get(id)?.failures ?? 0) + 1;
    const record = { id, reason, failures, until: this.now() + coolOffMs(failures) };
    this.records.set(id, record);
    return record;
  }

  clear(id: string): void {
    this.records.delete(id);
  }

  /** Drops the records of devices no longer listed. */
  keepOnly(ids: Iterable<string>): void {
    const keep = new Set(ids);
    for (const id of [...this.records.keys()]) if (!keep.has(id)) this.records.delete(id);
  }

  inCoolOff(id: string): boolean {
    const r = this.records.get(id);
    return r !== undefined && r.until > this.now();
  }

  coolingIds(): string[] {
    return [...this.records.keys()].filter((id) => this.inCoolOff(id));
  }

  /** The earliest end of a running cool-off, or null. */
  nextRetryAt(): number | null {
    const ends = [...this.records.values()].map((r) => r.until).filter((u) => u > this.now());
    return ends.length > 0 ? Math.min(...ends) : null;
  }

  choose<T extends Listed>(candidates: readonly T[], preferred: Listed | null): T | null {
    const rest = candidates.filter((d) => !this.inCoolOff(d.id));
    if (preferred) {
      const exact = rest.find((d) => d.id === preferred.id);
      if (exact) return exact;
      const sameName = candidates.filter((d) => d.name === preferred.name);
      if (sameName.length === 1 && !this.inCoolOff(sameName[0].id)) return sameName[0];
    }
    return rest.find((d) => modelFromName(d.name) !== null) ?? rest[0] ?? null;
  }
}

/**
 * Runs a connect with a time limit and an abort signal; whichever comes first settles it, and a
 * time-out or abort also aborts the signal handed to `fn` so the attempt stops sending.
 */
export function connectWithTimeout<T>(
  fn: (signal: AbortSignal) => Promise<T>,
  timeoutMs: number,
  signal?: AbortSignal,
): Promise<T> {
  const limit =
    Number.isFinite(timeoutMs) && timeoutMs > 0
      ? Math.min(timeoutMs, MAX_TIMER_MS)
      : CONNECT_TIMEOUT_MS;
  if (signal?.aborted) return Promise.reject(new DeviceConnectCancelledError());
  const inner = new AbortController();
  return new Promise<T>((resolve, reject) => {
    let done = false;
    const finish = (settle: () => void) => {
      if (done) return;
      done = true;
      clearTimeout(timer);
      signal?.removeEventListener('abort', onAbort);
      settle();
    };
    const onAbort = () =>
      finish(() => {
        inner.abort();
        reject(new DeviceConnectCancelledError());
      });
    const timer = setTimeout(
      () =>
        finish(() => {
          inner.abort();
          reject(new DeviceConnectTimeoutError(limit));
        }),
      limit,
    );
    signal?.addEventListener('abort', onAbort, { once: true });
    fn(inner.signal).then(
      (v) => finish(() => resolve(v)),
      (e) => finish(() => reject(e)),
    );
  });
}
