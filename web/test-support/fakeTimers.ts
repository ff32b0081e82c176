// Driving fake timers alongside work the fakes cannot reach: fake-indexeddb finishes its
// requests on the real setImmediate, so advancing the fake clock alone leaves them pending.
import { vi } from 'vitest';

// Node's own, which the fake clock leaves alone (the interface's types know no setImmediate).
const { setImmediate: nodeSetImmediate } = globalThis as unknown as {
  setImmediate: (callback: () => void) => unknown;
};
const realTurn = () => new Promise<void>((resolve) => nodeSetImmediate(resolve));

/**
 * Lets real macrotasks run and the fake clock move on in steps until `reached()` holds; throws
 * once `limit` steps pass without it, so a stuck test fails with a reason instead of timing out.
 */
export async function advanceUntil(
  reached: () => boolean,
  stepMs: number,
  limit = 2_000,
): Promise<void> {
  for (let step = 0; step < limit; step++) {
    if (reached()) return;
    await realTurn();
    await vi.advanceTimersByTimeAsync(stepMs);
  }
  if (!reached()) throw new Error(`not reached after ${limit} steps of ${stepMs} ms`);
}

/** Moves the fake clock on by `ms` in steps, letting real macrotasks run between them. */
export async function advanceWithRealTurns(ms: number, stepMs: number): Promise<void> {
  for (let passed = 0; passed < ms; passed += stepMs) {
    await realTurn();
    await vi.advanceTimersByTimeAsync(Math.min(stepMs, ms - passed));
  }
}
