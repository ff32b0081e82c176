// The community page's results: search or browse by device and sort, newest request wins, a
// short wait while the user types, "Load more" in steps of 24 up to 240.
import { valueStore } from '../platform/valueStore';
import { VantorelError, type VantorelClient } from './client';

export const PAGE_STEP = 24;
export const PAGE_MAX = 240;
export const TYPING_WAIT_MS = 350;

export interface ItemCard {
  id: string | number;
  slug: string;
  title: string;
  description?: string;
  type_name?: string;
  device_name?: string;
  attribution_name?: string;
  like_count?: number;
  download_count?: number;
  cover_key?: string | null;
  cover_alt?: string | null;
  has_preview?: number;
}

export type LoadStatus =
  { kind: 'loading' } | { kind: 'ready' } | { kind: 'error'; message: string; retryAfter?: number };

export interface BrowseState {
  search: string;
  device: string;
  sort: string;
  pageSize: number;
  results: ItemCard[];
  status: LoadStatus;
}

export const OFFLINE_MESSAGE = 'You appear to be offline. Reconnect and try again.';
export const UNREACHABLE_MESSAGE =
  "The community service couldn't be reached. Please try again in a moment.";

export function loadErrorMessage(
  e: unknown,
  online: boolean,
): { message: string; retryAfter?: number } {
  if (e instanceof VantorelError && e.status !== 0) {
    if (e.status === 429)
      return {
        message: `Too many requests.${e.retryAfter !== undefined ? ` Try again in about ${e.retryAfter}s.` : ''}`,
        retryAfter: e.retryAfter,
      };
    return { message: e.message };
  }
  return { message: online ? UNREACHABLE_MESSAGE : OFFLINE_MESSAGE };
}

function cardsOf(list: unknown[]): ItemCard[] {
  return list.filter(
    (c): c is ItemCard =>
      !!c &&
      typeof c === 'object' &&
      typeof (c as ItemCard).slug === 'string' &&
      typeof (c as ItemCard).title === 'string',
  );
}

export interface BrowseDeps {
  client: VantorelClient;
  online?: () => boolean;
  onLoaded?: () => void;
}

export function createBrowseModel(deps: BrowseDeps) {
  const online = deps.online ?? (() => navigator.onLine);
  const state = valueStore<BrowseState>({
    search: '',
    device: '',
    sort: 'popular',
    pageSize: PAGE_STEP,
    results: [],
    status: { kind: 'loading' },
  });
  let request = 0;
  let wait: ReturnType<typeof setTimeout> | undefined;
  const patch = (p: Partial<BrowseState>) => state.set({ ...state.get(), ...p });

  async function load() {
    const n = ++request;
    const s = state.get();
    patch({ status: { kind: 'loading' } });
    const text = s.search.trim();
    try {
      const list = text
        ? await deps.client.search(text)
        : await deps.client.browse({
            ...(s.device ? { device: s.device } : {}),
            sort: s.sort,
            limit: s.pageSize,
          });
      if (n !== request) return;
      patch({ results: cardsOf(list), status: { kind: 'ready' } });
      deps.onLoaded?.();
    } catch (e) {
      if (n !== request) return;
      patch({ status: { kind: 'error', ...loadErrorMessage(e, online()) } });
    }
  }

  function schedule() {
    clearTimeout(wait);
    wait = undefined;
    if (state.get().search.trim()) wait = setTimeout(() => void load(), TYPING_WAIT_MS);
    else void load();
  }

  return {
    state,
    load,
    setSearch(search: string) {
      patch({ search, pageSize: PAGE_STEP });
      schedule();
    },
    setDevice(device: string) {
      patch({ device, pageSize: PAGE_STEP });
      schedule();
    },
    setSort(sort: string) {
      patch({ sort, pageSize: PAGE_STEP });
      schedule();
    },
    loadMore() {
      patch({ pageSize: Math.min(PAGE_MAX, state.get().pageSize + PAGE_STEP) });
      schedule();
    },
    canLoadMore(): boolean {
      const s = state.get();
      return (
        !s.search.trim() &&
        s.status.kind === 'ready' &&
        s.results.length >= s.pageSize &&
        s.pageSize < PAGE_MAX
      );
    },
    dispose() {
      clearTimeout(wait);
      request++;
    },
  };
}

export type BrowseModel = ReturnType<typeof createBrowseModel>;
