// @vitest-environment node
// Free-space admission and the peak space of a batch of writes.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { DeviceReservations, STORAGE_READ_TIMEOUT_MS, peakSpace } from './admission';
import { deviceSpaceMessage } from './deviceSpace';

const MB = 1_000_000;
const free = (bytes: number) => async () => ({ freeSpace: bytes });

afterEach(() => vi.useRealTimers());

describe('admitting a write', () => {
  it('books what fits and names another transfer when its booking is what stops a write', async () => {
    const books = new DeviceReservations();
    const first = await books.admitDeviceWrite('A', free(12 * MB), 5 * MB);
    expect(first).toMatchObject({ check: { status: 'fits' }, reservedBytes: 0 });
    const second = await books.admitDeviceWrite('A', free(12 * MB), 10 * MB);
    expect(second.hold).toBeUndefined();
    expect(second.check).toMatchObject({ status: 'doesNotFit', reservedBytes: 5 * MB });
    expect(deviceSpaceMessage(second.check)).toBe(
      "Another transfer is using 5\u00a0MB of the device's space. Nothing was sent. Try again when it finishes.",
    );
    // Another device's book is its own.
    expect((await books.admitDeviceWrite('B', free(12 * MB), 10 * MB)).hold).toBeDefined();
    // Written bytes shrink the hold; a released hold books nothing.
    first.hold!.written(4 * MB);
    expect(books.book('A').reservedBytes).toBe(MB);
    expect((await books.admitDeviceWrite('A', free(12 * MB), 10 * MB)).hold).toBeDefined();
    first.hold!.release();
    first.hold!.written(0);
    expect(books.book('A').reservedBytes).toBe(10 * MB);
  });

  it('counts the caller’s own earlier hold as free', async () => {
    const books = new DeviceReservations();
    const earlier = await books.admitDeviceWrite('A', free(10 * MB), 8 * MB);
    const again = await books.admitDeviceWrite('A', free(10 * MB), 9 * MB, earlier.hold);
    expect(again.check.status).toBe('fits');
  });

  it.each([
    ['fails', () => Promise.reject(new Error('gone'))],
    ['answers nothing', async () => undefined],
  ])('grants a hold when reading the free space %s', async (_what, read) => {
    const books = new DeviceReservations();
    const admission = await books.admitDeviceWrite('A', read, 10 * MB);
    expect(admission.check).toMatchObject({ status: 'unknown', reason: 'freeSpaceUnknown' });
    expect(admission.hold?.heldBytes).toBe(10 * MB);
  });

  it('treats a storage read that takes over five seconds as unknown', async () => {
    vi.useFakeTimers();
    const books = new DeviceReservations();
    const pending = books.admitDeviceWrite('A', () => new Promise(() => {}), MB);
    await vi.advanceTimersByTimeAsync(STORAGE_READ_TIMEOUT_MS);
    expect((await pending).check.status).toBe('unknown');
  });

  it('admits one after another in call order', async () => {
    const books = new DeviceReservations();
    const order: string[] = [];
    let release: () => void = () => {};
    const slowRead = () =>
      new Promise<{ freeSpace: number }>((resolve) => {
        order.push('first read');
        release = () => resolve({ freeSpace: 10 * MB });
      });
    const running = await books.admitDeviceWrite('A', free(10 * MB), 6 * MB);
    const first = books.admitDeviceWrite('A', slowRead, 6 * MB);
    const second = books.admitDeviceWrite(
      'A',
      async () => {
        order.push('second read');
        return { freeSpace: 10 * MB };
      },
      MB,
    );
    for (let i = 0; i < 10; i++) await Promise.resolve();
    expect(order).toEqual(['first read']);
    running.hold!.release();
    release();
    expect((await first).check.status).toBe('fits');
    expect((await second).reservedBytes).toBe(6 * MB);
    expect(order).toEqual(['first read', 'second read']);
  });
});

describe('the peak space of a batch', () => {
  const writes = [
    { bytes: 100, replacedBytes: 0 },
    { bytes: 50, replacedBytes: 200 },
    { bytes: 300, replacedBytes: 100 },
  ];
  it.each([
    [writes, true, 250],
    [writes, false, 400],
    [[{ bytes: 10, replacedBytes: 10 }], true, 10],
    [[], false, 0],
  ])('of %j sent in order %s is %d', (batch, ordered, expected) => {
    expect(peakSpace(batch, ordered)).toBe(expected);
  });
});
