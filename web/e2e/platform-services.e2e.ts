import { spawn } from 'node:child_process';
import { mkdtempSync, mkdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Browser, Page } from 'playwright-core';
import {
  headlessBinary,
  launchBrowser,
  openApp,
  startHeadless,
  type HeadlessApp,
  type PageBridge,
} from './fixtures';

declare const window: { __kestrinBridge: PageBridge };

let home: string;
let browser: Browser;

beforeAll(async () => {
  home = mkdtempSync(join(tmpdir(), 'kestrin-e2e-services-'));
  browser = await launchBrowser();
});

afterAll(async () => {
  await browser?.close();
  rmSync(home, { recursive: true, force: true });
});

async function withApp<T>(run: (page: Page, app: HeadlessApp) => Promise<T>): Promise<T> {
  const app = await startHeadless(home);
  const page = await openApp(browser, app);
  try {
    return await run(page, app);
  } finally {
    // Closing the page first ends its kept-alive connections, so the host stops at once.
    await page.close();
    await app.stop();
  }
}

const invoke = (page: Page, command: string, args: Record<string, unknown> = {}) =>
  page.evaluate(
    ([c, a]) =>
      window.__kestrinBridge.invoke(c as string, a as Record<string, unknown>).then(
        // Raw bytes (text files) come back as text.
        (value) => ({
          ok: true,
          value: value instanceof Uint8Array ? new TextDecoder().decode(value) : value,
        }),
        (error: unknown) => ({ ok: false, value: error }),
      ),
    [command, args] as const,
  );

describe('platform services through the bridge', () => {
  it('keeps a store across runs', async () => {
    await withApp(async (page) => {
      const rid = await invoke(page, 'plugin:store|load', {
        path: 'preferences.dat',
        options: { autoSave: false },
      });
      expect(rid.ok).toBe(true);
      await invoke(page, 'plugin:store|set', { rid: rid.value, key: 'theme', value: 'dark' });
      expect((await invoke(page, 'plugin:store|save', { rid: rid.value })).ok).toBe(true);
    });
    await withApp(async (page) => {
      const rid = await invoke(page, 'plugin:store|load', { path: 'preferences.dat' });
      expect(await invoke(page, 'plugin:store|get', { rid: rid.value, key: 'theme' })).toEqual({
        ok: true,
        value: ['dark', true],
      });
    });
  });

  it("answers the app's facts to the page", async () => {
    await withApp(async (page) => {
      const facts = await page.evaluate(async () => {
        const b = window.__kestrinBridge;
        const names = ['version', 'name', 'identifier', 'bundle_type', 'supports_multiple_windows'];
        const out: Record<string, unknown> = {};
        for (const n of names) out[n] = await b.invoke(`plugin:app|${n}`, {});
        return out;
      });
      expect(facts).toEqual({
        version: '1.9.0',
        name: 'Kestrin',
        identifier: 'app.kestrin.desktop',
        bundle_type: null,
        supports_multiple_windows: true,
      });
    });
  });

  it('reads Documents at the top level only and refuses the rest by the ACL', async () => {
    mkdirSync(join(home, 'Documents/sub'), { recursive: true });
    writeFileSync(join(home, 'Documents/a.txt'), 'top');
    writeFileSync(join(home, 'Documents/sub/a.txt'), 'nested');
    await withApp(async (page) => {
      expect(
        await invoke(page, 'plugin:fs|read_text_file', { path: 'a.txt', options: { baseDir: 6 } }),
      ).toEqual({ ok: true, value: 'top' });
      expect(
        await invoke(page, 'plugin:fs|read_text_file', {
          path: 'sub/a.txt',
          options: { baseDir: 6 },
        }),
      ).toEqual({ ok: false, value: `forbidden path: ${join(home, 'Documents/sub/a.txt')}` });
      expect(await invoke(page, 'plugin:deep-link|register', { protocol: 'kestrin' })).toEqual({
        ok: false,
        value: 'Command register not allowed by ACL',
      });
    });
  });

  it('hands a second launch to the running instance', async () => {
    await withApp(async (page) => {
      const received = page.evaluate(
        () =>
          new Promise((resolve) => {
            void window.__kestrinBridge.listen('newInstance', resolve);
          }),
      );
      // The listener is live once the event stream is open; the launch follows it.
      await page.evaluate(() => window.__kestrinBridge.listen('newInstance', () => {}));
      const cwd = mkdtempSync(join(tmpdir(), 'kestrin-e2e-cwd-'));
      const code = await new Promise<number | null>((resolve) => {
        const second = spawn(headlessBinary, ['kestrin://import/42'], {
          cwd,
          env: {
            PATH: process.env.PATH ?? '/usr/bin:/bin',
            HOME: home,
            XDG_DATA_HOME: join(home, '.local/share'),
            XDG_CACHE_HOME: join(home, '.cache'),
            XDG_CONFIG_HOME: join(home, '.config'),
          },
          stdio: ['pipe', 'pipe', 'inherit'],
        });
        second.once('exit', resolve);
      });
      expect(code).toBe(0);
      expect(await received).toEqual({ args: [headlessBinary, 'kestrin://import/42'], cwd });
      rmSync(cwd, { recursive: true, force: true });
    });
  });
});
