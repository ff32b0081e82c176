// Links of the application's scheme: the community service returns the user here after sign-in,
// and its pages open shared items. Every link text is outside input.
export type DeepLink =
  | { kind: 'auth'; code: string; state: string }
  | { kind: 'item'; slug: string }
  | { kind: 'import'; id: string }
  | { kind: 'unknown'; raw: string };

export const LINK_SCHEME = 'kestrin';
export const LINK_PART = /^[A-Za-z0-9_-]{1,128}$/;

export function parseDeepLink(raw: string): DeepLink {
  const unknown: DeepLink = { kind: 'unknown', raw };
  let url: URL;
  try {
    url = new URL(raw);
  } catch {
    return unknown;
  }
  if (url.protocol !== `${LINK_SCHEME}:`) return unknown;
  if (url.host === 'auth') {
    const code = url.searchParams.get('code') ?? '';
    const state = url.searchParams.get('state') ?? '';
    return LINK_PART.test(code) && LINK_PART.test(state) ? { kind: 'auth', code, state } : unknown;
  }
  const first = url.pathname.replace(/^\/+/, '').split('/')[0];
  let segment: string;
  try {
    segment = decodeURIComponent(first);
  } catch {
    return unknown;
  }
  if (!segment) return unknown;
  if (url.host === 'item') return { kind: 'item', slug: segment };
  if (url.host === 'import') return { kind: 'import', id: segment };
  return unknown;
}

// ---- the pending item: a link names an item before the community page is open ---------------

export interface PendingItem {
  kind: 'item';
  ref: string;
}

let pending: PendingItem | null = null;
const pendingListeners = new Set<() => void>();

export const pendingItem = {
  set(item: PendingItem): void {
    pending = item;
    pendingListeners.forEach((l) => l());
  },
  read(): PendingItem | null {
    return pending;
  },
  take(): PendingItem | null {
    const p = pending;
    pending = null;
    return p;
  },
  subscribe(listener: () => void): () => void {
    pendingListeners.add(listener);
    return () => pendingListeners.delete(listener);
  },
};
