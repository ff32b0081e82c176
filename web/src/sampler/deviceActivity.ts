// Device activity: a generation that moves at every change of the connected device, the jobs
// running under it, and two busy trackers (foreground work, background reads). A job that began
// before a change makes every later request fail, so a multi-step write never lands half on one
// EP and half on another.
import { DeviceChangedError, StaleConfirmError } from './errors';

export const BUSY_COOL_DOWN_MS = 1_500;

const WRITE_STOPPED = 'the device changed while a job was running, so nothing more was written';
const JOB_STOPPED = 'the device changed while a job was running, so the job stopped';

/** A count of running activities that reports idle only after a quiet cool-down. */
export class BusyTracker {
  private count = 0;
  private busy = false;
  private timer: ReturnType<typeof setTimeout> | null = null;

  constructor(private readonly onChange: (busy: boolean) => void) {}

  get isBusy(): boolean {
    return this.busy;
  }

  /** Resolves once no activity runs (the cool-down does not count). */
  whenQuiet(): Promise<void> {
    if (this.count === 0) return Promise.resolve();
    return new Promise((resolve) => this.quietWaiters.push(resolve));
  }

  private quietWaiters: (() => void)[] = [];

  begin(): () => void {
    this.count++;
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
    this.set(true);
    let ended = false;
    return () => {
      if (ended) return;
      ended = true;
      this.count--;
      if (this.count > 0) return;
      const waiting = this.quietWaiters;
      this.quietWaiters = [];
      for (const resolve of waiting) resolve();
      this.timer = setTimeout(() => {
        this.timer = null;
        if (this.count === 0) this.set(false);
      }, BUSY_COOL_DOWN_MS);
    };
  }

  private set(busy: boolean): void {
    if (busy === this.busy) return;
    this.busy = busy;
    this.onChange(busy);
  }

  dispose(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
  }
}

export interface RequestOptions {
  write?: boolean;
  background?: boolean;
  /** Which failures mean the connection itself broke. */
  isBroken?: (error: unknown) => boolean;
  /** Told a broken failure of a request whose generation is still the current one. */
  onBroken?: (error: unknown) => void;
}

interface Job {
  generation: number;
}

export class DeviceActivity {
  private current = 0;
  private readonly jobs = new Set<Job>();
  private readonly listeners = new Set<() => void>();
  readonly foreground: BusyTracker;
  readonly background: BusyTracker;

  constructor(
    hooks: {
      onForeground?: (busy: boolean) => void;
      onBackground?: (busy: boolean) => void;
      warn?: (message: string, error: unknown) => void;
    } = {},
  ) {
    this.foreground = new BusyTracker((b) => hooks.onForeground?.(b));
    this.background = new BusyTracker((b) => hooks.onBackground?.(b));
    this.warn = hooks.warn ?? ((m, e) => console.error(m, e));
  }

  private readonly warn: (message: string, error: unknown) => void;

  get generation(): number {
    return this.current;
  }

  connectionChanged(): void {
    this.current++;
    for (const listener of [...this.listeners]) {
      try {
        listener();
      } catch (e) {
        this.warn('[deviceActivity] a connection listener failed:', e);
      }
    }
  }

  onChange(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  async request<T>(fn: () => Promise<T>, options: RequestOptions = {}): Promise<T> {
    for (const job of this.jobs)
      if (job.generation < this.current)
        throw new DeviceChangedError(options.write ? WRITE_STOPPED : JOB_STOPPED, 'main');
    const generation = this.current;
    const end = (options.background ? this.background : this.foreground).begin();
    try {
      return await fn();
    } catch (e) {
      if (options.isBroken?.(e) && generation === this.current) options.onBroken?.(e);
      throw e;
    } finally {
      end();
    }
  }

  beginJob(): () => void {
    return this.beginJobOn(this.current);
  }

  beginJobOn(generation: number): () => void {
    if (generation !== this.current) throw new StaleConfirmError('main');
    const job: Job = { generation };
    this.jobs.add(job);
    const endBusy = this.foreground.begin();
    let ended = false;
    return () => {
      if (ended) return;
      ended = true;
      this.jobs.delete(job);
      endBusy();
    };
  }

  beginBackground(): () => void {
    return this.background.begin();
  }

  async withJob<T>(fn: () => Promise<T>): Promise<T> {
    const end = this.beginJob();
    try {
      return await fn();
    } finally {
      end();
    }
  }

  dispose(): void {
    this.foreground.dispose();
    this.background.dispose();
  }
}
