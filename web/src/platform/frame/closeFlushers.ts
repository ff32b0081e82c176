// Work that must finish before the window closes (project drafts): callbacks run at close and
// operations already pending. The close waits for all of them or the time limit, whichever is
// first, and names what was still pending when it gave up.
export const CLOSE_FLUSH_LIMIT_MS = 2000;

type Flusher = () => Promise<unknown> | unknown;

const flushers = new Map<string, Flusher>();
const pending = new Map<string, Promise<unknown>>();
let seq = 0;

export interface FlushOutcome {
  /** Names still running when the limit was reached (empty when everything settled). */
  unfinished: string[];
  /** Names that failed, with their errors. */
  failed: { name: string; error: unknown }[];
}

export const CloseFlushers = {
  /** A callback run when the window closes. Returns its removal. */
  register(name: string, flush: Flusher): () => void {
    const key = `${name}#${++seq}`;
    flushers.set(key, flush);
    return () => flushers.delete(key);
  },

  /** An operation already running that the close must wait for; removed when it settles. */
  track<T>(name: string, op: Promise<T>): Promise<T> {
    const key = `${name}#${++seq}`;
    pending.set(key, op);
    const done = () => pending.delete(key);
    op.then(done, done);
    return op;
  },

  get size(): number {
    return flushers.size + pending.size;
  },

  /** Runs every flusher and waits for them and the pending operations, at most `limitMs`. */
  async flushAll(
    limitMs = CLOSE_FLUSH_LIMIT_MS,
    setTimer: (f: () => void, ms: number) => unknown = setTimeout,
  ): Promise<FlushOutcome> {
    const running = new Map<string, Promise<unknown>>();
    const failed: FlushOutcome['failed'] = [];
    const label = (key: string) => key.slice(0, key.lastIndexOf('#'));
    for (const [key, flush] of flushers) {
      let p: Promise<unknown>;
      try {
        p = Promise.resolve(flush());
      } catch (e) {
        p = Promise.reject(e);
      }
      running.set(key, p);
    }
    for (const [key, p] of pending) running.set(key, p);
    const unsettled = new Set(running.keys());
    const all = Promise.all(
      [...running].map(([key, p]) =>
        p.then(
          () => unsettled.delete(key),
          (error) => {
            unsettled.delete(key);
            failed.push({ name: label(key), error });
          },
        ),
      ),
    );
    let timedOut = false;
    await Promise.race([
      all,
      new Promise<void>((resolve) =>
        setTimer(() => {
          timedOut = true;
          resolve();
        }, limitMs),
      ),
    ]);
    return { unfinished: timedOut ? [...unsettled].map(label) : [], failed };
  },
};
