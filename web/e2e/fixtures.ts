// End-to-end fixture: the real kestrin-headless in a temporary HOME, driven by Debian's chromium.
import { spawn, type ChildProcess } from 'node:child_process';
import { mkdtempSync, rmSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { createInterface } from 'node:readline';
import { chromium, type Browser, type Page } from 'playwright-core';
import { headlessTransport, setBridgeTransport } from '../src/platform/bridge';
import { encodeWav16 } from '../src/audio/wav';
import { afterAll, beforeAll } from 'vitest';
import { bundleScript, type PageEntry } from './pageBundles';

export { bundleScript };

export const headlessBinary =
  process.env.KESTRIN_HEADLESS ??
  resolve(__dirname, '../../build/release/platform/headless/kestrin-headless');

export interface HeadlessApp {
  url: string;
  origin: string;
  token: string;
  home: string;
  process: ChildProcess;
  stop(): Promise<void>;
}

export async function startHeadless(
  home?: string,
  args: string[] = [],
  env: Record<string, string> = {},
): Promise<HeadlessApp> {
  if (!existsSync(headlessBinary))
    throw new Error(`build kestrin-headless first: ${headlessBinary}`);
  const dir = home ?? mkdtempSync(join(tmpdir(), 'kestrin-e2e-'));
  const child = spawn(headlessBinary, args, {
    env: {
      PATH: process.env.PATH ?? '/usr/bin:/bin',
      HOME: dir,
      XDG_DATA_HOME: join(dir, '.local/share'),
      XDG_CACHE_HOME: join(dir, '.cache'),
      XDG_CONFIG_HOME: join(dir, '.config'),
      ...env,
    },
    stdio: ['pipe', 'pipe', 'inherit'],
  });
  const url = await new Promise<string>((ok, fail) => {
    const lines = createInterface({ input: child.stdout! });
    lines.once('line', (line) => ok(line.trim()));
    child.once('exit', (code) => fail(new Error(`kestrin-headless exited with ${code}`)));
  });
  const parsed = new URL(url);
  return {
    url,
    origin: parsed.origin,
    token: parsed.searchParams.get('token') ?? '',
    home: dir,
    process: child,
    async stop() {
      if (child.exitCode === null) {
        const exited = new Promise((r) => child.once('exit', r));
        child.stdin?.end();
        await exited;
      }
      if (!home) rmSync(dir, { recursive: true, force: true });
    },
  };
}

export async function launchBrowser(extraArgs: string[] = []): Promise<Browser> {
  // Playwright gives every launch a fresh temporary profile.
  return chromium.launch({
    executablePath: process.env.KESTRIN_CHROMIUM ?? '/usr/bin/chromium',
    headless: true,
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
      '--no-first-run',
      ...extraArgs,
    ],
  });
}

/**
 * Context options for a page whose animations are not under test: the page is told its user
 * prefers reduced motion, so the app skips its transitions instead of playing them out in real
 * time (and a control is not clicked while it still slides into place).
 */
export const withoutMotion = { reducedMotion: 'reduce' } as const;

/** The page's own bridge (exposed to automation only). */
export interface PageBridge {
  invoke(command: string, payload?: unknown, args?: unknown): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): Promise<() => void>;
  isNativeShell(): boolean;
}

export async function openApp(browser: Browser, app: HeadlessApp): Promise<Page> {
  const page = await browser.newPage();
  await page.goto(app.url);
  await page.waitForFunction(() => '__kestrinBridge' in window);
  return page;
}

/** What a test file shares: one kestrin-headless, one browser and, unless asked not to, one page
 * on the app. Filled in before the file's tests run; both processes end after them. */
export interface HeadlessSuite {
  app: HeadlessApp;
  browser: Browser;
  page: Page;
}

export function headlessSuite(
  options: { openPage?: boolean; args?: () => Promise<string[]> } = {},
): HeadlessSuite {
  const suite = {} as HeadlessSuite;
  beforeAll(async () => {
    suite.app = await startHeadless(undefined, (await options.args?.()) ?? []);
    suite.browser = await launchBrowser();
    if (options.openPage ?? true) suite.page = await openApp(suite.browser, suite.app);
  });
  afterAll(async () => {
    await suite.browser?.close();
    await suite.app?.stop();
  });
  return suite;
}

/**
 * kestrin-headless with this Node process's own bridge on it, no page: the interface's modules run
 * here and call the host over the same transport the page uses (they listen to no events).
 * `stop` takes the bridge down and ends the host.
 */
export async function startNodeBridge(
  args: string[] = [],
): Promise<{ app: HeadlessApp; stop: () => Promise<void> }> {
  const app = await startHeadless(undefined, args);
  setBridgeTransport(
    headlessTransport(app.origin, app.token, () => {
      throw new Error('a Node bridge listens to no events');
    }),
  );
  return {
    app,
    stop: async () => {
      setBridgeTransport(null);
      await app.stop();
    },
  };
}

/**
 * A Node bridge (`startNodeBridge`) for a file's tests: the host starts before them, with the
 * arguments `args` gives (it may start what they name), and ends after them.
 */
export function nodeBridgeSuite(options: { args?: () => Promise<string[]> } = {}): {
  app: HeadlessApp;
} {
  const suite = {} as { app: HeadlessApp };
  let stop: (() => Promise<void>) | undefined;
  beforeAll(async () => {
    ({ app: suite.app, stop } = await startNodeBridge((await options.args?.()) ?? []));
  });
  afterAll(async () => {
    await stop?.();
  });
  return suite;
}

/**
 * A new page (in a context of its own) whose web MIDI is the simulated sampler's, pinned so the
 * app cannot swap it for the browser's own.
 */
export async function simulatedMidiPage(browser: Browser): Promise<Page> {
  const init = await bundleScript('pages/simulatedMidiInit.ts');
  const context = await browser.newContext();
  await context.addInitScript({
    content: `${init}
Object.defineProperty(navigator, 'requestMIDIAccess', {
  configurable: false, writable: false, value: navigator.requestMIDIAccess });`,
  });
  const page = await context.newPage();
  // A newly connected EP brings up the backup reminder, which covers the corner where dialogs
  // keep their buttons for twelve seconds: when it is in the way, it is closed as a user would.
  const reminder = page.getByRole('alert').filter({ hasText: 'Back up your device' });
  await page.addLocatorHandler(reminder, () => reminder.getByRole('button').dispatchEvent('click'));
  return page;
}

/**
 * A page of its own origin whose one script is the bundle of `entry`, opened in a new browser;
 * it is ready once the script has set `#status` to "ready".
 */
export async function openScriptPage(
  entry: PageEntry,
  origin: string,
  title: string,
): Promise<{ browser: Browser; page: Page }> {
  const script = await bundleScript(entry);
  const html = `<!doctype html><html><head><meta charset="utf-8"><title>${title}</title></head>
<body><p id="status">loading</p><script src="/page.js"></script></body></html>`;
  const browser = await launchBrowser();
  const page = await browser.newPage();
  await page.route(`${origin}/**`, (route) =>
    new URL(route.request().url()).pathname === '/page.js'
      ? route.fulfill({ body: script, contentType: 'text/javascript' })
      : route.fulfill({ body: html, contentType: 'text/html' }),
  );
  await page.goto(`${origin}/`);
  await page.waitForFunction(() => document.getElementById('status')?.textContent === 'ready');
  return { browser, page };
}

/**
 * Every record in one object store of the page's IndexedDB database; none while the database or
 * the store does not exist yet. It creates nothing and closes its connection at once: a
 * connection left open blocks the app's own open of a newer version until it is collected.
 */
export function storedRecords<T>(page: Page, database: string, store: string): Promise<T[]> {
  return page.evaluate(
    ([name, storeName]) =>
      new Promise<T[]>((resolve) => {
        const open = indexedDB.open(name);
        open.onupgradeneeded = () => open.transaction?.abort();
        open.onerror = () => resolve([]);
        open.onsuccess = () => {
          const db = open.result;
          const done = (rows: T[]) => {
            db.close();
            resolve(rows);
          };
          if (!db.objectStoreNames.contains(storeName)) return done([]);
          const all = db.transaction(storeName).objectStore(storeName).getAll();
          all.onsuccess = () => done(all.result as T[]);
          all.onerror = () => done([]);
        };
      }),
    [database, store] as const,
  );
}

/** Captures what the page saves: the save dialog answers a path, the write is kept here. */
export async function captureSaves(page: Page): Promise<Map<string, Uint8Array>> {
  const saved = new Map<string, Uint8Array>();
  await page.route('**/ipc/plugin%3Adialog%7Csave', (route) => {
    const body = JSON.parse(route.request().postData() ?? '{}') as {
      options: { defaultPath?: string };
    };
    const name = (body.options.defaultPath ?? 'out').split('/').pop();
    return route.fulfill({
      status: 200,
      contentType: 'application/json',
      body: JSON.stringify(`/captured/${name}`),
    });
  });
  // The bytes are the raw body; the path travels beside them in the URL's query.
  await page.route(/\/ipc\/plugin%3Afs%7Cwrite_file(\?|$)/, (route) => {
    const { path } = JSON.parse(
      new URL(route.request().url()).searchParams.get('args') ?? '{}',
    ) as { path?: string };
    // The pack store's own folder writes go through; only the saved copy is captured.
    if (!path?.startsWith('/captured/')) return route.continue();
    saved.set(path, new Uint8Array(route.request().postDataBuffer() ?? []));
    return route.fulfill({ status: 200, contentType: 'application/json', body: 'null' });
  });
  return saved;
}

/** A sine WAV at the samplers' rate, as bytes a test hands to its page. */
export function wavFixture(seconds: number, hz: number, rate = 46_875): number[] {
  const samples = new Int16Array(Math.round(rate * seconds));
  for (let i = 0; i < samples.length; i++)
    samples[i] = Math.round(8000 * Math.sin((2 * Math.PI * hz * i) / rate));
  return [...encodeWav16(samples, rate, 1)];
}

/** Drops audio files on the element with that test id, as a drag from outside the page would. */
export async function dropFiles(
  page: Page,
  testId: string,
  files: { name: string; bytes: number[] }[],
): Promise<void> {
  await page.evaluate(
    ([id, list]) => {
      const data = new DataTransfer();
      for (const f of list)
        data.items.add(new File([Uint8Array.from(f.bytes)], f.name, { type: 'audio/wav' }));
      const target = document.querySelector(`[data-testid="${id}"]`)!;
      target.dispatchEvent(
        new DragEvent('drop', { dataTransfer: data, bubbles: true, cancelable: true }),
      );
    },
    [testId, files] as const,
  );
}

/** A notification the page showed: its title and, last seen, its message. */
export interface ShownNotice {
  title: string;
  message: string;
}

function keepNotices() {
  const w = window as unknown as { __kestrinNotices?: Set<string> };
  if (w.__kestrinNotices) return;
  // Each title and message seen, as "title\nmessage".
  const seen = new Set<string>();
  w.__kestrinNotices = seen;
  // Observer callbacks run before the page's next task, so no notice is gone before it is read.
  const look = () => {
    for (const el of document.querySelectorAll('.mantine-Notification-root')) {
      const title = el.querySelector('.mantine-Notification-title')?.textContent ?? '';
      const message = el.querySelector('.mantine-Notification-description')?.textContent ?? '';
      if (title) seen.add(`${title}\n${message}`);
    }
  };
  new MutationObserver(look).observe(document, {
    childList: true,
    subtree: true,
    characterData: true,
  });
  look();
}

/**
 * Keeps every notification the page shows from now on, so a test can check one after it has
 * closed itself: on a loaded machine a notice that stays a few seconds can come and go between
 * two looks. Watch before the action that brings the notice up; each document the page loads
 * later keeps its own record from its start. `shown` waits for a notice with that title and, if
 * given, a message that `message` matches; it answers the last such notice seen.
 */
export async function watchNotices(page: Page): Promise<{
  shown(title: string, options?: { message?: RegExp; timeout?: number }): Promise<ShownNotice>;
}> {
  await page.addInitScript(keepNotices);
  await page.evaluate(keepNotices);
  return {
    async shown(title, options = {}) {
      const found = await page.waitForFunction(
        ([wanted, pattern]) => {
          const seen = (window as unknown as { __kestrinNotices?: Set<string> }).__kestrinNotices;
          const matches = pattern && new RegExp(pattern[0], pattern[1]);
          const hits = [...(seen ?? [])]
            .map((n) => n.split('\n'))
            .filter(([t, ...m]) => t === wanted && (!matches || matches.test(m.join('\n'))));
          const last = hits.at(-1);
          return last && { title: wanted, message: last.slice(1).join('\n') };
        },
        [
          title,
          options.message ? ([options.message.source, options.message.flags] as const) : null,
        ] as const,
        { polling: 100, timeout: options.timeout },
      );
      return (await found.jsonValue()) as ShownNotice;
    },
  };
}
