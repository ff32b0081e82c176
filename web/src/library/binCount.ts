// The number of entries in the bin for the navigation: read when the navigation starts and again
// on each bin change the client announces; a failed read leaves the count as it was.
import { libraryBackend } from './backend';

let count: number | undefined;
let started = false;
let newest = 0;
const listeners = new Set<() => void>();

function publish(n: number) {
  if (n === count) return;
  count = n;
  for (const l of [...listeners]) l();
}

async function start(): Promise<void> {
  const client = await libraryBackend();
  if (!client) {
    started = false;
    return;
  }
  const read = () => {
    const seq = ++newest;
    client.recycleList().then(
      (entries) => {
        if (seq === newest) publish(entries.length);
      },
      () => {},
    );
  };
  read();
  client.subscribe((e) => {
    if (e.type === 'recycle-changed') read();
  });
}

export function binCount(): number | undefined {
  return count;
}

export function subscribeBinCount(listener: () => void): () => void {
  listeners.add(listener);
  if (!started) {
    started = true;
    void start();
  }
  return () => {
    listeners.delete(listener);
  };
}

/** Tests start from a page whose navigation has not counted yet. */
export function resetBinCountForTests(): void {
  count = undefined;
  started = false;
  newest = 0;
  listeners.clear();
}
