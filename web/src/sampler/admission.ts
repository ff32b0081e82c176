// Free-space admission: before a page writes to a device it books the bytes it needs, so two
// transfers that each fit on their own cannot together overfill it. Admissions to one device run
// one after another; a device whose free space cannot be read is never blocked, only booked.
import { checkDeviceSpace, type DeviceSpaceCheck } from './deviceSpace';

export const STORAGE_READ_TIMEOUT_MS = 5_000;

export interface SpaceHold {
  /** What the hold still reserves. */
  readonly heldBytes: number;
  /** Bytes written so far; the reservation shrinks by them. */
  written(bytes: number): void;
  release(): void;
}

export interface Admission {
  check: DeviceSpaceCheck;
  reservedBytes: number;
  hold?: SpaceHold;
}

export interface AdmissionOptions {
  /** Space the device keeps for its own files. */
  headroomBytes?: number;
}

/** The device's free bytes now, or nothing when they cannot be read. */
export type FreeBytes = () => Promise<number | undefined>;

class Hold implements SpaceHold {
  heldBytes: number;
  constructor(
    readonly book: ReservationBook,
    readonly neededBytes: number,
  ) {
    this.heldBytes = neededBytes;
  }
  written(bytes: number): void {
    if (!this.book.holds.has(this)) return;
    this.heldBytes = Math.max(0, this.neededBytes - Math.floor(Math.max(0, bytes)));
  }
  release(): void {
    this.book.holds.delete(this);
  }
}

/** One device's bookings. */
export class ReservationBook {
  readonly holds = new Set<Hold>();
  private chain: Promise<unknown> = Promise.resolve();

  get reservedBytes(): number {
    let total = 0;
    for (const h of this.holds) total += h.heldBytes;
    return total;
  }

  owns(hold: SpaceHold | null | undefined): hold is Hold {
    return hold instanceof Hold && this.holds.has(hold);
  }

  /** Books `neededBytes` when they fit (or when free space is unknown). */
  admit(
    freeBytes: FreeBytes,
    neededBytes: number,
    earlier?: SpaceHold | null,
    options: AdmissionOptions = {},
  ): Promise<Admission> {
    const run = this.chain.then(() => this.admitNow(freeBytes, neededBytes, earlier, options));
    this.chain = run.catch(() => undefined);
    return run;
  }

  private async checkNow(
    freeBytes: FreeBytes,
    neededBytes: number,
    earlier: SpaceHold | null | undefined,
    options: AdmissionOptions,
  ): Promise<{ check: DeviceSpaceCheck; reserved: number }> {
    let free = await freeBytes();
    if (free !== undefined && this.owns(earlier)) free += earlier.heldBytes;
    const reserved = this.reservedBytes;
    return {
      check: checkDeviceSpace(neededBytes, free ?? null, reserved, options.headroomBytes ?? null),
      reserved,
    };
  }

  private async admitNow(
    freeBytes: FreeBytes,
    neededBytes: number,
    earlier: SpaceHold | null | undefined,
    options: AdmissionOptions,
  ): Promise<Admission> {
    const reservedAtStart = this.reservedBytes;
    let { check, reserved } = await this.checkNow(freeBytes, neededBytes, earlier, options);
    // A transfer that finished while free space was read leaves room it no longer books.
    if (check.status === 'doesNotFit' && this.reservedBytes < reservedAtStart) {
      const again = await this.checkNow(freeBytes, neededBytes, earlier, options);
      if (again.check.status !== 'unknown') ({ check, reserved } = again);
    }
    if (check.status === 'doesNotFit') return { check, reservedBytes: reserved };
    const hold = new Hold(this, check.neededBytes);
    this.holds.add(hold);
    return { check, reservedBytes: reserved, hold };
  }
}

/** Free bytes read with a time limit; a failure or a timeout is "unknown". */
export function timedFreeBytes(
  read: () => Promise<{ freeSpace: number } | undefined | null>,
  timeoutMs = STORAGE_READ_TIMEOUT_MS,
): FreeBytes {
  return () =>
    new Promise<number | undefined>((resolve) => {
      const timer = setTimeout(() => resolve(undefined), timeoutMs);
      read().then(
        (info) => {
          clearTimeout(timer);
          resolve(info?.freeSpace ?? undefined);
        },
        () => {
          clearTimeout(timer);
          resolve(undefined);
        },
      );
    });
}

/** The reservation books of every device by serial, for the life of the device context. */
export class DeviceReservations {
  private readonly books = new Map<string, ReservationBook>();

  book(serial: string): ReservationBook {
    let book = this.books.get(serial);
    if (!book) {
      book = new ReservationBook();
      this.books.set(serial, book);
    }
    return book;
  }

  /** `admitDeviceWrite` of the device context: free space read within 5 s, then booked. */
  admitDeviceWrite(
    serial: string,
    readStorage: () => Promise<{ freeSpace: number } | undefined | null>,
    neededBytes: number,
    earlier?: SpaceHold | null,
    options: AdmissionOptions = {},
  ): Promise<Admission> {
    return this.book(serial).admit(timedFreeBytes(readStorage), neededBytes, earlier, options);
  }
}

// ---- the peak of a batch of writes ----------------------------------------------------------------

export interface PlannedWrite {
  bytes: number;
  replacedBytes: number;
}

/**
 * The most space a batch of writes takes at any moment: sent in order, each adds its bytes
 * before it frees what it replaced; in an unknown order, the worst write last.
 */
export function peakSpace(writes: readonly PlannedWrite[], ordered: boolean): number {
  if (ordered) {
    let total = 0;
    let peak = 0;
    for (const w of writes) {
      peak = Math.max(peak, total + w.bytes);
      total += w.bytes - w.replacedBytes;
    }
    return peak;
  }
  const growth = (w: PlannedWrite) => Math.max(0, w.bytes - w.replacedBytes);
  const all = writes.reduce((n, w) => n + growth(w), 0);
  return writes.reduce((peak, w) => Math.max(peak, all - growth(w) + w.bytes), 0);
}
