// @vitest-environment node
import { afterEach, describe, expect, it, vi } from 'vitest';
import { BusyHolds } from './busyHolds';
import { CloseFlushers } from './closeFlushers';
import { NavigationGuard } from './navigationGuard';

afterEach(() => {
  vi.useRealTimers();
  for (const n of BusyHolds.names()) BusyHolds.remove(n);
});

describe('CloseFlushers', () => {
  it('waits for every flusher and pending operation when they finish in time', async () => {
    vi.useFakeTimers();
    const order: string[] = [];
    const offA = CloseFlushers.register('draft-a', async () => {
      await new Promise((r) => setTimeout(r, 500));
      order.push('a');
    });
    let finishB!: () => void;
    CloseFlushers.track(
      'upload-b',
      new Promise<void>((r) => (finishB = r)).then(() => order.push('b')),
    );
    const outcome = CloseFlushers.flushAll();
    await vi.advanceTimersByTimeAsync(600);
    finishB();
    await expect(outcome).resolves.toEqual({ unfinished: [], failed: [] });
    expect(order).toEqual(['a', 'b']);
    expect(CloseFlushers.size).toBe(1);
    offA();
    expect(CloseFlushers.size).toBe(0);
  });

  it('cuts off at 2,000 ms and names what was still pending', async () => {
    vi.useFakeTimers();
    const off = [
      CloseFlushers.register('project-draft', () => new Promise(() => {})),
      CloseFlushers.register('quick', () => undefined),
      CloseFlushers.register('broken', () => {
        throw new Error('no disk');
      }),
    ];
    let settled = false;
    const outcome = CloseFlushers.flushAll().then((o) => {
      settled = true;
      return o;
    });
    await vi.advanceTimersByTimeAsync(1999);
    expect(settled).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    const o = await outcome;
    expect(o.unfinished).toEqual(['project-draft']);
    expect(o.failed.map((f) => f.name)).toEqual(['broken']);
    off.forEach((f) => f());
  });
});

describe('BusyHolds', () => {
  it('resolves whenIdle at once when empty, else when the last hold goes', async () => {
    await BusyHolds.whenIdle();
    BusyHolds.add('device-transfer');
    BusyHolds.add('recording');
    let idle = false;
    const p = BusyHolds.whenIdle().then(() => (idle = true));
    BusyHolds.remove('recording');
    await Promise.resolve();
    expect(idle).toBe(false);
    BusyHolds.remove('device-transfer');
    await p;
    expect(idle).toBe(true);
  });

  it('defers an action past the delay and the holds, and can cancel it', async () => {
    vi.useFakeTimers();
    const ran: string[] = [];
    BusyHolds.add('recording');
    BusyHolds.deferUntilIdle(100, () => ran.push('first'));
    const cancel = BusyHolds.deferUntilIdle(100, () => ran.push('cancelled'));
    await vi.advanceTimersByTimeAsync(150);
    cancel();
    expect(ran).toEqual([]);
    BusyHolds.remove('recording');
    await vi.advanceTimersByTimeAsync(0);
    expect(ran).toEqual(['first']);
  });
});

it('NavigationGuard hands navigations to the registered guard only', () => {
  const done: string[] = [];
  NavigationGuard.run(() => done.push('direct'));
  let held: (() => void) | null = null;
  const off = NavigationGuard.register((proceed) => (held = proceed));
  NavigationGuard.run(() => done.push('guarded'));
  expect(done).toEqual(['direct']);
  held!();
  off();
  NavigationGuard.run(() => done.push('after'));
  expect(done).toEqual(['direct', 'guarded', 'after']);
});
