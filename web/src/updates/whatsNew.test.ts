import { afterEach, describe, expect, it } from 'vitest';
import type { HttpRequest, HttpResponse } from '../platform/http';
import {
  SEEN_KEY,
  categoryStyle,
  compareVersions,
  entryFromFeed,
  fetchChanges,
  runWhatsNew,
  type WhatsNewEnv,
} from './whatsNew';

afterEach(() => window.localStorage.clear());

const ok = (body: unknown): HttpResponse => ({
  status: 200,
  ok: true,
  headers: {},
  body: new TextEncoder().encode(typeof body === 'string' ? body : JSON.stringify(body)),
});

const entry = (version: string) => ({ version, date: '1 May', changes: [] });

describe('versions', () => {
  it.each([
    ['1.10.0', '1.9.3', 1],
    ['1.9.0', '1.9', 0],
    ['1.9.0.7', '1.9.0', 0],
    ['2', '1.99.99', 1],
    ['1.x.0', '1.0.0', 0],
    ['1.9.0', '1.9.1', -1],
    ['', '0.0.0', 0],
  ])('%s against %s is %i', (a, b, order) => {
    expect(compareVersions(a, b)).toBe(order);
  });
});

function flow(running: string, answer: () => Promise<HttpResponse>) {
  const requests: HttpRequest[] = [];
  const opened: string[][] = [];
  const waits: number[] = [];
  const env: WhatsNewEnv = {
    storage: window.localStorage,
    running,
    request: (r) => {
      requests.push(r);
      return answer();
    },
    wait: async (ms) => void waits.push(ms),
    whenIdle: async () => {},
    open: (entries) => void opened.push(entries.map((e) => e.version)),
  };
  return { env, requests, opened, waits };
}

describe('the check at start', () => {
  it('the first start stores the running version and makes no request', async () => {
    const f = flow('1.9.0', async () => ok([entry('1.9.0')]));
    expect(await runWhatsNew(f.env)).toBe('up-to-date');
    expect(window.localStorage.getItem(SEEN_KEY)).toBe('1.9.0');
    expect(f.requests).toEqual([]);
    expect(await runWhatsNew(f.env)).toBe('up-to-date');
    expect(f.requests).toEqual([]);
  });

  it('after an update from 1.8.9 to 1.9.0 it waits 6 s and opens only 1.9.0', async () => {
    window.localStorage.setItem(SEEN_KEY, '1.8.9');
    const f = flow('1.9.0', async () => ok([entry('1.9.0'), entry('1.8.9')]));
    expect(await runWhatsNew(f.env)).toBe('opened');
    expect(f.waits).toEqual([6000]);
    expect(f.opened).toEqual([['1.9.0']]);
    // The dialog marks the version seen when it closes, not before.
    expect(window.localStorage.getItem(SEEN_KEY)).toBe('1.8.9');
  });

  it('an unreachable feed shows nothing and asks again at the next start', async () => {
    window.localStorage.setItem(SEEN_KEY, '1.8.9');
    const f = flow('1.9.0', () => Promise.reject(new Error('offline')));
    expect(await runWhatsNew(f.env)).toBe('no-answer');
    expect(f.opened).toEqual([]);
    expect(window.localStorage.getItem(SEEN_KEY)).toBe('1.8.9');
  });

  it('a feed with nothing newer marks the version seen without a dialog', async () => {
    window.localStorage.setItem(SEEN_KEY, '1.8.9');
    const f = flow('1.9.0', async () => ok([entry('1.8.9')]));
    expect(await runWhatsNew(f.env)).toBe('nothing-new');
    expect(window.localStorage.getItem(SEEN_KEY)).toBe('1.9.0');
  });

  it('a wait cancelled by the page makes no request', async () => {
    window.localStorage.setItem(SEEN_KEY, '1.8.9');
    const f = flow('1.9.0', async () => ok([entry('1.9.0')]));
    f.env.wait = () => Promise.reject(new Error('left'));
    expect(await runWhatsNew(f.env)).toBe('cancelled');
    expect(f.requests).toEqual([]);
  });
});

describe('fetchChanges', () => {
  it('keeps only the entries later than the seen version, in feed order', async () => {
    const requests: HttpRequest[] = [];
    const got = await fetchChanges(async (r) => {
      requests.push(r);
      return ok([entry('1.9.0'), entry('1.8.9'), entry('1.9.1')]);
    }, '1.8.9');
    expect(got?.map((e) => e.version)).toEqual(['1.9.0', '1.9.1']);
    expect(requests[0]).toMatchObject({
      url: 'https://kestrin.app/changelog.json',
      timeoutMs: 8000,
    });
  });

  it('gives every entry when nothing was seen', async () => {
    const got = await fetchChanges(async () => ok([entry('1.0.0')]), null);
    expect(got?.map((e) => e.version)).toEqual(['1.0.0']);
  });

  it.each([
    ['a failed request', async () => Promise.reject(new Error('offline'))],
    ['a status', async () => ({ ...ok([]), status: 404, ok: false })],
    ['an object', async () => ok({ entries: [] })],
    ['not JSON', async () => ok('<html>')],
  ])('%s gives no answer', async (_n, request) => {
    expect(await fetchChanges(request as never, '1.0.0')).toBeNull();
  });

  it('keeps feed texts as plain strings and drops malformed parts', () => {
    expect(
      entryFromFeed({
        version: '1.9.0',
        date: 3,
        highlight: '<img src=x onerror=alert(1)>',
        changes: [{ category: 'new', items: ['a', 5] }, { items: [] }, 'x'],
        youtubeUrl: 7,
      }),
    ).toEqual({
      version: '1.9.0',
      date: '',
      highlight: '<img src=x onerror=alert(1)>',
      changes: [{ category: 'new', items: ['a'] }],
    });
    expect(entryFromFeed({ version: 1, changes: [] })).toBeNull();
  });

  it.each([
    ['new', 'Added', 'teal'],
    ['security', 'Security', 'grape'],
    ['docs', 'docs', 'gray'],
  ])('category %s shows as %s in %s', (c, label, color) => {
    expect(categoryStyle(c)).toEqual({ label, color });
  });
});
