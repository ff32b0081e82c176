// What changed since the version the user last saw, from the product's change feed.
import type { HttpRequest, HttpResponse } from '../platform/http';
import { responseJson } from '../platform/http';
import { log } from '../platform/log';
import { PRODUCT_SITE } from '../platform/links';

export const SEEN_KEY = 'kestrin_whats_new_seen';
export const FEED_TIMEOUT_MS = 8000;
export const WHATS_NEW_DELAY_MS = 6000;

export interface ChangeGroup {
  category: string;
  items: string[];
}

export interface ChangelogEntry {
  version: string;
  date: string;
  highlight?: string;
  changes: ChangeGroup[];
  youtubeUrl?: string;
  youtubeLabel?: string;
}

/** Major, minor and patch compared as numbers; unreadable pieces are 0, further pieces ignored. */
export function compareVersions(a: string, b: string): number {
  const parts = (v: string) => {
    const p = v.split('.').map((s) => {
      const n = /^\s*\d+\s*$/.test(s) ? parseInt(s, 10) : 0;
      return Number.isFinite(n) ? n : 0;
    });
    while (p.length < 3) p.push(0);
    return p.slice(0, 3);
  };
  const x = parts(a);
  const y = parts(b);
  for (let i = 0; i < 3; i++) if (x[i] !== y[i]) return x[i] < y[i] ? -1 : 1;
  return 0;
}

export const CATEGORY_STYLE: Record<string, { label: string; color: string }> = {
  new: { label: 'Added', color: 'teal' },
  improved: { label: 'Improved', color: 'blue' },
  fixed: { label: 'Fixed', color: 'orange' },
  removed: { label: 'Removed', color: 'red' },
  security: { label: 'Security', color: 'grape' },
};

export function categoryStyle(category: string): { label: string; color: string } {
  return CATEGORY_STYLE[category] ?? { label: category, color: 'gray' };
}

type Store = Pick<Storage, 'getItem' | 'setItem'>;

function readSeen(storage: Store): string | null {
  try {
    return storage.getItem(SEEN_KEY);
  } catch {
    return null;
  }
}

export function markSeen(storage: Store, running: string): void {
  try {
    storage.setItem(SEEN_KEY, running);
  } catch {
    // Asked again at the next start.
  }
}

/** On a fresh install stores the running version and answers false. */
export function isNewerThanSeen(storage: Store, running: string): boolean {
  const seen = readSeen(storage);
  if (seen === null) {
    markSeen(storage, running);
    return false;
  }
  return compareVersions(running, seen) > 0;
}

function text(v: unknown): string | undefined {
  return typeof v === 'string' ? v : undefined;
}

/** One feed element, kept to plain texts; null when it is not an entry. */
export function entryFromFeed(v: unknown): ChangelogEntry | null {
  if (typeof v !== 'object' || v === null) return null;
  const r = v as Record<string, unknown>;
  if (typeof r.version !== 'string' || !Array.isArray(r.changes)) return null;
  const changes: ChangeGroup[] = [];
  for (const c of r.changes) {
    if (typeof c !== 'object' || c === null) continue;
    const g = c as Record<string, unknown>;
    if (typeof g.category !== 'string' || !Array.isArray(g.items)) continue;
    changes.push({ category: g.category, items: g.items.filter((i) => typeof i === 'string') });
  }
  const e: ChangelogEntry = { version: r.version, date: text(r.date) ?? '', changes };
  if (text(r.highlight)) e.highlight = text(r.highlight);
  if (text(r.youtubeUrl)) e.youtubeUrl = text(r.youtubeUrl);
  if (text(r.youtubeLabel)) e.youtubeLabel = text(r.youtubeLabel);
  return e;
}

/** The entries later than the seen version, in feed order; null when the feed gave no answer. */
export async function fetchChanges(
  request: (r: HttpRequest) => Promise<HttpResponse>,
  seen: string | null,
  base = PRODUCT_SITE,
): Promise<ChangelogEntry[] | null> {
  try {
    const r = await request({ url: `${base}/changelog.json`, timeoutMs: FEED_TIMEOUT_MS });
    if (!r.ok) return null;
    const feed = responseJson(r);
    if (!Array.isArray(feed)) return null;
    return feed
      .map(entryFromFeed)
      .filter((e): e is ChangelogEntry => e !== null)
      .filter((e) => seen === null || compareVersions(e.version, seen) > 0);
  } catch (e) {
    log('warn', `[WhatsNew] The change feed could not be read: ${String(e)}`);
    return null;
  }
}

export function readSeenVersion(storage: Store): string | null {
  return readSeen(storage);
}

export interface WhatsNewEnv {
  storage: Store;
  running: string;
  request: (r: HttpRequest) => Promise<HttpResponse>;
  /** Resolves after the delay; rejects when the page leaves the state that allowed the check. */
  wait: (ms: number) => Promise<void>;
  whenIdle: () => Promise<void>;
  /** Opens the dialog; closing it marks the running version seen. */
  open: (entries: ChangelogEntry[]) => void;
}

export type WhatsNewOutcome = 'up-to-date' | 'opened' | 'nothing-new' | 'no-answer' | 'cancelled';

/** The check of one page; every outcome but "cancelled" settles the prompt. */
export async function runWhatsNew(env: WhatsNewEnv): Promise<WhatsNewOutcome> {
  if (!isNewerThanSeen(env.storage, env.running)) return 'up-to-date';
  try {
    await env.wait(WHATS_NEW_DELAY_MS);
  } catch {
    return 'cancelled';
  }
  const entries = await fetchChanges(env.request, readSeen(env.storage));
  await env.whenIdle();
  // No answer leaves the seen version as it was, so the next start asks again.
  if (entries === null) return 'no-answer';
  if (entries.length === 0) {
    markSeen(env.storage, env.running);
    return 'nothing-new';
  }
  env.open(entries);
  return 'opened';
}
