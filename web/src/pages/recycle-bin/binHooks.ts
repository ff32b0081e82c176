// The page's live data: the bin's entries (only the newest read counts), the device names, the
// journal snapshot and a clock that moves on every minute.
import {
  createContext,
  useContext,
  useEffect,
  useRef,
  useState,
  useSyncExternalStore,
} from 'react';
import type { LibraryClient } from '../../library/client';
import { toLibraryError, type LibraryError } from '../../library/errors';
import type { JournalSnapshot, JournalStore } from '../../library/journalStore';
import type { RecycleEntry } from '../../library/types';

export interface LibraryContextValue {
  client: LibraryClient;
  journal: JournalStore;
}

export const LibraryContext = createContext<LibraryContextValue | null>(null);

export function useLibrary(): LibraryContextValue {
  const v = useContext(LibraryContext);
  if (!v) throw new Error('the Recycle Bin page needs its library');
  return v;
}

export interface EntriesState {
  entries: RecycleEntry[];
  loading: boolean;
  loaded: boolean;
  error: LibraryError | undefined;
  reload: () => void;
}

/** All bin entries, re-read on every bin change; a slow earlier answer never wins. */
export function useBinEntries(client: LibraryClient): EntriesState {
  const [state, setState] = useState<Omit<EntriesState, 'reload'>>({
    entries: [],
    loading: true,
    loaded: false,
    error: undefined,
  });
  const seq = useRef(0);
  const reloadRef = useRef<() => void>(() => {});

  useEffect(() => {
    let live = true;
    const read = () => {
      const n = ++seq.current;
      setState((s) => ({ ...s, loading: true }));
      client.recycleList().then(
        (entries) => {
          if (live && n === seq.current)
            setState({ entries, loading: false, loaded: true, error: undefined });
        },
        (e) => {
          if (live && n === seq.current)
            setState((s) => ({ ...s, loading: false, error: toLibraryError(e) }));
        },
      );
    };
    reloadRef.current = read;
    read();
    const off = client.subscribe((event) => {
      if (event.type === 'recycle-changed') read();
    });
    return () => {
      live = false;
      off();
    };
  }, [client]);

  return { ...state, reload: () => reloadRef.current() };
}

/**
 * Device-instance id to name, read at open, whenever the entries change and on every device
 * change (a rename leaves the bin as it is); none on failure. Only the newest read counts.
 */
export function useDeviceNames(
  client: LibraryClient,
  entries: unknown,
): ReadonlyMap<string, string> {
  const [names, setNames] = useState<ReadonlyMap<string, string>>(new Map());
  const seq = useRef(0);
  useEffect(() => {
    let live = true;
    const read = () => {
      const n = ++seq.current;
      const fresh = () => live && n === seq.current;
      client.devicesList().then(
        (devices) => fresh() && setNames(new Map(devices.map((d) => [d.id, d.name]))),
        () => fresh() && setNames(new Map()),
      );
    };
    read();
    const off = client.subscribe((event) => {
      if (event.type === 'devices-changed') read();
    });
    return () => {
      live = false;
      off();
    };
  }, [client, entries]);
  return names;
}

const loadedJournals = new WeakSet<JournalStore>();

/** The journal snapshot, and whether it has been read once (later reads keep their lists). */
export function useJournal(journal: JournalStore): JournalSnapshot & { ready: boolean } {
  const snap = useSyncExternalStore(journal.subscribe, journal.getSnapshot);
  if (!snap.loading && !snap.error) loadedJournals.add(journal);
  return { ...snap, ready: loadedJournals.has(journal) };
}

export const CLOCK_STEP_MS = 60_000;

export function useClock(now: () => number = Date.now): number {
  const [t, setT] = useState(now);
  useEffect(() => {
    const timer = window.setInterval(() => setT(now()), CLOCK_STEP_MS);
    return () => window.clearInterval(timer);
  }, [now]);
  return t;
}

export const LIST_LAYOUT_UP_TO = 991;

export function useWindowWidth(): number {
  const [w, setW] = useState(() => window.innerWidth);
  useEffect(() => {
    const on = () => setW(window.innerWidth);
    window.addEventListener('resize', on);
    return () => window.removeEventListener('resize', on);
  }, []);
  return w;
}
