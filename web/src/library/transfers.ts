// How bytes cross the bridge: the transport choice, base64 of pieces, and the limiter that keeps
// at most two piecewise transfers running.
import { MAX_PIECE_TRANSFERS } from './constants';

export type BinaryTransport = 'raw' | 'pieces';

/** The phone and tablet build: the user agent names Android as a whole word. */
export function isAndroidAgent(userAgent: string): boolean {
  return /\bandroid\b/i.test(userAgent);
}

export function currentUserAgent(): string {
  return typeof navigator === 'undefined' ? '' : (navigator.userAgent ?? '');
}

export { toBase64 as bytesToBase64, fromBase64 as base64ToBytes } from '../platform/base64';

/** Bytes from any byte-like answer; nothing when the answer is not bytes. */
export function asBytes(v: unknown): Uint8Array | undefined {
  // Checked by shape: bytes made in another realm fail `instanceof`.
  if (ArrayBuffer.isView(v)) return new Uint8Array(v.buffer, v.byteOffset, v.byteLength);
  if (Object.prototype.toString.call(v) === '[object ArrayBuffer]')
    return new Uint8Array(v as ArrayBuffer);
  if (Array.isArray(v) && v.every((n) => Number.isInteger(n) && n >= 0 && n <= 255))
    return Uint8Array.from(v as number[]);
  return undefined;
}

/** A counting gate: a transfer that finds the limit reached waits its turn, first come first. */
export class TransferLimiter {
  private running = 0;
  private readonly waiters: (() => void)[] = [];

  constructor(private readonly limit = MAX_PIECE_TRANSFERS) {}

  get active(): number {
    return this.running;
  }

  get waiting(): number {
    return this.waiters.length;
  }

  private acquire(): Promise<void> {
    if (this.running < this.limit) {
      this.running++;
      return Promise.resolve();
    }
    return new Promise((resolve) => this.waiters.push(resolve));
  }

  private release(): void {
    const next = this.waiters.shift();
    // The place passes straight to the longest waiter; the count stays.
    if (next) next();
    else this.running--;
  }

  async run<T>(work: () => Promise<T>): Promise<T> {
    await this.acquire();
    try {
      return await work();
    } finally {
      this.release();
    }
  }
}
