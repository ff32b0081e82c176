// Names of open app-level prompts; guided tours and their offers wait while any is held.
type Listener = () => void;

const holds = new Set<string>();
const listeners = new Set<Listener>();

function changed() {
  for (const l of listeners) l();
}

export const AppModalHolds = {
  set(name: string, on: boolean): void {
    const had = holds.has(name);
    if (on) holds.add(name);
    else holds.delete(name);
    if (had !== on) changed();
  },
  has(name: string): boolean {
    return holds.has(name);
  },
  get empty(): boolean {
    return holds.size === 0;
  },
  names(): string[] {
    return [...holds];
  },
  subscribe(l: Listener): () => void {
    listeners.add(l);
    return () => listeners.delete(l);
  },
};
