// Named holds set while work must not be interrupted ("device-transfer", "recording"); prompts
// and deferred background work wait for the set to empty.
type Listener = () => void;

class BusyHoldsRegistry {
  private readonly holds = new Set<string>();
  private waiters: Listener[] = [];
  private readonly listeners = new Set<Listener>();

  add(name: string): void {
    this.holds.add(name);
    this.changed();
  }

  remove(name: string): void {
    if (!this.holds.delete(name)) return;
    if (this.holds.size === 0) {
      const w = this.waiters;
      this.waiters = [];
      for (const resolve of w) resolve();
    }
    this.changed();
  }

  /** Sets or clears a hold in one call. */
  set(name: string, on: boolean): void {
    if (on) this.add(name);
    else this.remove(name);
  }

  has(name: string): boolean {
    return this.holds.has(name);
  }

  names(): string[] {
    return [...this.holds];
  }

  get idle(): boolean {
    return this.holds.size === 0;
  }

  whenIdle(): Promise<void> {
    if (this.holds.size === 0) return Promise.resolve();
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
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  private changed() {
    for (const l of this.listeners) l();
  }
}

export const BusyHolds = new BusyHoldsRegistry();
export type { BusyHoldsRegistry };
