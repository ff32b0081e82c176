// Named holds set while work must not be interrupted ("device-transfer", "recording"); prompts
// and deferred background work wait for the set to empty.
import { valueStore } from '../valueStore';

type Listener = () => void;

class BusyHoldsRegistry {
  private readonly holds = valueStore<ReadonlySet<string>>(new Set());
  private waiters: Listener[] = [];

  add(name: string): void {
    const now = this.holds.get();
    if (now.has(name)) return;
    this.holds.set(new Set(now).add(name));
  }

  remove(name: string): void {
    const now = this.holds.get();
    if (!now.has(name)) return;
    const next = new Set(now);
    next.delete(name);
    if (next.size === 0) {
      const w = this.waiters;
      this.waiters = [];
      for (const resolve of w) resolve();
    }
    this.holds.set(next);
  }

  /** Sets or clears a hold in one call. */
  set(name: string, on: boolean): void {
    if (on) this.add(name);
    else this.remove(name);
  }

  has(name: string): boolean {
    return this.holds.get().has(name);
  }

  names(): string[] {
    return [...this.holds.get()];
  }

  get idle(): boolean {
    return this.holds.get().size === 0;
  }

  whenIdle(): Promise<void> {
    if (this.idle) return Promise.resolve();
    return new Promise((resolve) => this.waiters.push(resolve));
  }

  /** Waits `delayMs`, then until idle, then runs `action` unless cancelled. Returns the cancel. */
  deferUntilIdle(delayMs: number, action: () => void): () => void {
    let cancelled = false;
    const timer = setTimeout(() => {
      void this.whenIdle().then(() => {
        if (!cancelled) action();
      });
    }, delayMs);
    return () => {
      cancelled = true;
      clearTimeout(timer);
    };
  }

  subscribe(listener: Listener): () => void {
    return this.holds.subscribe(listener);
  }
}

export const BusyHolds = new BusyHoldsRegistry();
export type { BusyHoldsRegistry };
