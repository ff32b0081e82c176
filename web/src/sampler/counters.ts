// Message counters pair a reply with its request. One table serves the whole page, every
// transport and every connection, and is never cleared: a counter handed out and not answered
// stays owed until a late reply frees it or it expires, so a late reply can never be taken for
// the answer to a newer request.
import { NoFreeCounterError } from './errors';
import { SESSION1, SESSION2, type SysexHeader } from './sysex';

export const COUNTER_LIMIT = 128;
/** Twice the request time-out. */
export const OWED_EXPIRY_MS = 120_000;

export class CounterTable {
  next = 0;
  readonly owed = new Map<number, number>();

  constructor(private readonly now: () => number = () => performance.now()) {}

  allocate(): number {
    const now = this.now();
    for (const [counter, at] of this.owed) {
      if (now - at >= OWED_EXPIRY_MS) this.owed.delete(counter);
    }
    if (this.owed.size >= COUNTER_LIMIT) throw new NoFreeCounterError();
    let counter = this.next;
    while (this.owed.has(counter)) counter = (counter + 1) % COUNTER_LIMIT;
    this.owed.set(counter, now);
    this.next = (counter + 1) % COUNTER_LIMIT;
    return counter;
  }

  free(counter: number): void {
    this.owed.delete(counter);
  }
}

let pageTable: CounterTable | null = null;

/** The page-wide table shared by every transport. */
export function sharedCounterTable(): CounterTable {
  pageTable ??= new CounterTable();
  return pageTable;
}

export class SysexSession {
  readonly session1 = SESSION1;
  readonly session2 = SESSION2;
  messageCounter = 0;

  constructor(private readonly table: CounterTable = sharedCounterTable()) {}

  getHeaderBytes(): SysexHeader {
    this.messageCounter = this.table.allocate();
    return {
      session1: this.session1,
      session2: this.session2,
      messageCounter: this.messageCounter,
    };
  }

  matchesResponse(
    session1: number,
    session2: number,
    counter: number,
    session2Override?: number,
    expected: number = this.messageCounter,
  ): boolean {
    const sent = session2Override ?? this.session2;
    return session1 === this.session1 && session2 === ((sent ^ 64) & 0x7f) && counter === expected;
  }

  answered(counter: number): void {
    this.table.free(counter);
  }

  lateReply(session1: number, counter: number): void {
    if (session1 === this.session1) this.table.free(counter);
  }

  /** Called on every connect. Owed counters of an earlier connection deliberately stay owed. */
  reset(): void {}
}
