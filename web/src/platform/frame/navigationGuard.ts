// The one guard of a page with unsaved work: every navigation the frame starts is handed to it
// as a continuation (the page asks first), or performed at once when none is registered.
export type Guard = (proceed: () => void) => void;

let current: Guard | null = null;

export const NavigationGuard = {
  /** Registers the guard; returns its removal (which only removes this guard). */
  register(guard: Guard): () => void {
    current = guard;
    return () => {
      if (current === guard) current = null;
    };
  },
  get active(): boolean {
    return current !== null;
  },
  run(proceed: () => void): void {
    if (current) current(proceed);
    else proceed();
  },
};
