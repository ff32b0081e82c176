// The number of entries in the bin for the navigation: read when the navigation starts and again
// on each bin change the client announces; a failed read leaves the count as it was.
import { valueStore } from '../platform/valueStore';
import { libraryBackend } from './backend';

let count = valueStore<number | undefined>(undefined);
let started = false;
let newest = 0;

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
        if (seq === newest) count.set(entries.length);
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
  return count.get();
}

export function subscribeBinCount(listener: () => void): () => void {
  const off = count.subscribe(listener);
  if (!started) {
    started = true;
    void start();
  }
  return off;
}

/** Tests start from a page whose navigation has not counted yet. */
export function resetBinCountForTests(): void {
  count = valueStore<number | undefined>(undefined);
  started = false;
  newest = 0;
}
