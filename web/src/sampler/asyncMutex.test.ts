// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { AsyncMutex, ClosableMutex, SESSION_ENDED } from './asyncMutex';

describe('AsyncMutex', () => {
  it('grants the lock first come, first served', async () => {
    const mutex = new AsyncMutex();
    const order: number[] = [];
    await Promise.all(
      [1, 2, 3].map((n) =>
        mutex.execute(async () => {
          order.push(n);
          await Promise.resolve();
          order.push(-n);
        }),
      ),
    );
    expect(order).toEqual([1, -1, 2, -2, 3, -3]);
  });

  it('releases whatever the function does', async () => {
    const mutex = new AsyncMutex();
    await expect(mutex.execute(() => Promise.reject(new Error('boom')))).rejects.toThrow('boom');
    expect(mutex.isLocked).toBe(false);
  });

  it('takes a queued waiter out when its signal fires and passes the lock to the next', async () => {
    const mutex = new AsyncMutex();
    await mutex.acquire();
    const controller = new AbortController();
    const aborted = mutex.acquire(controller.signal);
    let nextGot = false;
    const next = mutex.acquire().then(() => (nextGot = true));
    controller.abort(new Error('stop'));
    await expect(aborted).rejects.toThrow('stop');
    mutex.release();
    await next;
    expect(nextGot).toBe(true);
    expect(mutex.isLocked).toBe(true);
  });

  it('refuses an already fired signal at once, with an AbortError when it carries no reason', async () => {
    const mutex = new AsyncMutex();
    const signal = { aborted: true, reason: undefined } as unknown as AbortSignal;
    const error = await mutex.acquire(signal).catch((e: DOMException) => e);
    expect(error).toMatchObject({ name: 'AbortError', message: 'The operation was aborted.' });
    expect(mutex.isLocked).toBe(false);
  });

  it('resolves whenFree only once nobody holds or waits for the lock', async () => {
    const mutex = new AsyncMutex();
    await mutex.whenFree();
    await mutex.acquire();
    const queued = mutex.acquire();
    let free = false;
    const whenFree = mutex.whenFree().then(() => (free = true));
    mutex.release(); // straight to the queued waiter
    await queued;
    await Promise.resolve();
    expect(free).toBe(false);
    mutex.release();
    await whenFree;
    expect(free).toBe(true);
  });

  it('lets a waiter in between pages when contended', async () => {
    const mutex = new AsyncMutex();
    const order: string[] = [];
    await mutex.acquire();
    await mutex.yieldIfContended(); // nobody waits: keeps the lock
    expect(mutex.isLocked).toBe(true);
    const other = mutex.execute(async () => order.push('other'));
    await mutex.yieldIfContended();
    order.push('reader again');
    mutex.release();
    await other;
    expect(order).toEqual(['other', 'reader again']);
  });
});

describe('ClosableMutex', () => {
  it('refuses every caller after the close, also a waiter granted the lock afterwards', async () => {
    const mutex = new ClosableMutex();
    await mutex.acquire();
    const waiting = mutex.acquire();
    mutex.close();
    mutex.release();
    await expect(waiting).rejects.toThrow(SESSION_ENDED);
    await expect(mutex.execute(async () => 1)).rejects.toThrow(SESSION_ENDED);
    expect(mutex.isLocked).toBe(false);
  });
});
