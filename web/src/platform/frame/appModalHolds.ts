// Names of open app-level prompts; guided tours and their offers wait while any is held.
import { valueStore } from '../valueStore';

const holds = valueStore<ReadonlySet<string>>(new Set());

export const AppModalHolds = {
  set(name: string, on: boolean): void {
    const now = holds.get();
    if (now.has(name) === on) return;
    const next = new Set(now);
    if (on) next.add(name);
    else next.delete(name);
    holds.set(next);
  },
  has(name: string): boolean {
    return holds.get().has(name);
  },
  get empty(): boolean {
    return holds.get().size === 0;
  },
  names(): string[] {
    return [...holds.get()];
  },
  subscribe: holds.subscribe,
};
