// First-come-first-served lock for promises. A transport holds one so only one request is in
// flight; a connection holds one so file operations never interleave.
import { abortReason } from './errors';

interface Waiter {
  grant(): void;
  fail(reason: unknown): void;
}

export class AsyncMutex {
  private locked = false;
  private readonly queue: Waiter[] = [];
  private freeWaiters: (() => void)[] = [];

  get isLocked(): boolean {
    return this.locked;
  }

  get hasWaiters(): boolean {
    return this.queue.length > 0;
  }

  acquire(signal?: AbortSignal): Promise<void> {
    if (signal?.aborted) return Promise.reject(abortReason(signal));
    if (!this.locked) {
      this.locked = true;
      return Promise.resolve();
    }
    return new Promise<void>((resolve, reject) => {
      const onAbort = () => {
        const at = this.queue.indexOf(waiter);
        if (at >= 0) this.queue.splice(at, 1);
        reject(abortReason(signal!));
      };
      const waiter: Waiter = {
        grant: () => {
          signal?.removeEventListener('abort', onAbort);
          resolve();
        },
        fail: (reason) => {
          signal?.removeEventListener('abort', onAbort);
          reject(reason);
        },
      };
      signal?.addEventListener('abort', onAbort, { once: true });
      this.queue.push(waiter);
    });
  }

  release(): void {
    const next = this.queue.shift();
    if (next) {
      // The lock passes straight on: nobody can slip in between.
      next.grant();
      return;
    }
    this.locked = false;
    const waiting = this.freeWaiters;
    this.freeWaiters = [];
    for (const resolve of waiting) resolve();
  }

  whenFree(): Promise<void> {
    if (!this.locked) return Promise.resolve();
    return new Promise((resolve) => this.freeWaiters.push(resolve));
  }

  /** Lets a queued operation run between the pages of a long read. */
  async yieldIfContended(): Promise<void> {
    if (this.queue.length === 0) return;
    this.release();
    await new Promise((resolve) => setTimeout(resolve, 0));
    await this.acquire();
  }

  async execute<T>(fn: () => Promise<T> | T, signal?: AbortSignal): Promise<T> {
    await this.acquire(signal);
    try {
      return await fn();
    } finally {
      this.release();
    }
  }
}

export const SESSION_ENDED = 'The device session has ended';

/** The private lock of an exclusive session: once closed it refuses every caller. */
export class ClosableMutex extends AsyncMutex {
  private closed = false;

  get isClosed(): boolean {
    return this.closed;
  }

  close(): void {
    this.closed = true;
  }

  override async acquire(signal?: AbortSignal): Promise<void> {
    if (this.closed) throw new Error(SESSION_ENDED);
    await super.acquire(signal);
    if (this.closed) {
      // A waiter granted the lock after the close must not run against a finished session.
      super.release();
      throw new Error(SESSION_ENDED);
    }
  }
}
