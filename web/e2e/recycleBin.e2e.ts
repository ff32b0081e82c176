// The Recycle Bin through kestrin-headless with the real native library: samples go into the bin,
// are pinned, survive emptying, come back, and are saved as copies into a picked folder.
import { existsSync, mkdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Browser, Page } from 'playwright-core';
import { launchBrowser, startHeadless, type HeadlessApp, type PageBridge } from './fixtures';

declare const window: { __kestrinBridge: PageBridge };

const LIB = 'plugin:vantorel-library|';

let app: HeadlessApp;
let browser: Browser;
let page: Page;

async function call<T = unknown>(command: string, args?: unknown): Promise<T> {
  return page.evaluate(
    ([c, a]) => window.__kestrinBridge.invoke(c as string, a) as Promise<unknown>,
    [command, args] as const,
  ) as Promise<T>;
}

/** Stages bytes and imports them as a sample; the asset's id. */
async function importSample(name: string, bytes: number[]): Promise<string> {
  const staged = await page.evaluate(
    (b) => window.__kestrinBridge.invoke('plugin:vantorel-library|stage_bytes', new Uint8Array(b)),
    bytes,
  );
  const result = await call<{ asset: { id: string } }>(`${LIB}import`, {
    request: {
      kind: 'ep:sample',
      name,
      members: [
        { path: `${name}.wav`, role: 'audio', source: { staged: (staged as { id: string }).id } },
      ],
      provenance: { method: 'imported', appId: 'e2e', appVersion: '1' },
    },
  });
  return result.asset.id;
}

// Skipped until the native `vantorel-library` plugin and the test build's folder-picker hook land.
describe.skip('the Recycle Bin with the native library', () => {
  beforeAll(async () => {
    app = await startHeadless();
    browser = await launchBrowser();
    page = await browser.newPage();
    await page.goto(app.url);
    await page.waitForFunction(() => '__kestrinBridge' in window);
  });

  afterAll(async () => {
    await browser?.close();
    await app?.stop();
  });

  it('deletes, pins, empties around the pin, restores and saves a copy', async () => {
    // The page registers the samplers' kinds when its library opens at start.
    await page.waitForFunction(async () => {
      try {
        await window.__kestrinBridge.invoke('plugin:vantorel-library|list_assets', {
          query: { kind: 'ep:sample' },
        });
        return true;
      } catch {
        return false;
      }
    });
    const kick = await importSample('Kick', [1, 2, 3, 4]);
    const snare = await importSample('Snare', [5, 6, 7]);
    const kickEntry = await call<{ id: string }>(`${LIB}delete_asset`, { id: kick });

    await page.goto(`${app.url}#/recycle-bin`);
    const row = page.locator(`[data-row-id="${kickEntry.id}"]`);
    await row.getByText('Expires in 30 days').waitFor();

    await page.getByRole('button', { name: 'Pin Kick' }).click();
    await page.waitForSelector('[aria-label="Pin Kick"][aria-pressed="true"]');

    const snareEntry = await call<{ id: string }>(`${LIB}delete_asset`, { id: snare });
    await page.locator(`[data-row-id="${snareEntry.id}"]`).waitFor();
    await page.getByRole('button', { name: 'Empty Bin' }).click();
    await page.getByRole('dialog').getByRole('button', { name: 'Empty Bin' }).click();
    await page.locator(`[data-row-id="${snareEntry.id}"]`).waitFor({ state: 'detached' });
    await row.waitFor();

    // Save a Copy of the pinned entry into the folder the test build's picker answers.
    const folder = join(app.home, 'Copies');
    mkdirSync(folder, { recursive: true });
    await call('plugin:kestrin-test|queue_pick', { paths: [folder] });
    await page.getByRole('button', { name: 'Save a copy of Kick' }).click();
    const saved = join(folder, 'Kick.wav');
    await expect.poll(() => existsSync(saved)).toBe(true);
    expect([...readFileSync(saved)]).toEqual([1, 2, 3, 4]);

    // A deleted library asset comes back through the library, not the page's device restore.
    await call(`${LIB}recycle_restore`, { entryId: kickEntry.id });
    await row.waitFor({ state: 'detached' });
    const page1 = await call<{ items: { id: string }[] }>(`${LIB}list_assets`, { query: {} });
    expect(page1.items.map((a) => a.id)).toContain(kick);
  });
});
