// The Recycle Bin through kestrin-headless with the real native library: samples go into the bin,
// are pinned, survive emptying, come back, and are saved as copies into a picked folder.
import { existsSync, mkdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import { headlessSuite, type PageBridge } from './fixtures';

declare const window: { __kestrinBridge: PageBridge };

const LIB = 'plugin:vantorel-library|';

const suite = headlessSuite();

async function call<T = unknown>(command: string, args?: unknown): Promise<T> {
  return suite.page.evaluate(
    ([c, a]) => window.__kestrinBridge.invoke(c as string, a) as Promise<unknown>,
    [command, args] as const,
  ) as Promise<T>;
}

/** Stages bytes and imports them as a sample; the asset's id. */
async function importSample(name: string, bytes: number[]): Promise<string> {
  const staged = await suite.page.evaluate(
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

describe('the Recycle Bin with the native library', () => {
  it('deletes, pins, empties around the pin, restores and saves a copy', async () => {
    // The page registers the samplers' kinds when its library opens at start.
    await suite.page.waitForFunction(async () => {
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

    await suite.page.goto(`${suite.app.url}#/recycle-bin`);
    const kickRow = suite.page.locator(`[data-row-id="${kickEntry.id}"]`);
    await kickRow.getByText('Expires in 30 days').waitFor();
    // The header's columns line up with the rows'.
    const lefts = (selector: string) =>
      suite.page.$$eval(selector, (cells) =>
        cells.map((c) => Math.round(c.getBoundingClientRect().left)),
      );
    expect(await lefts('[role=columnheader]')).toEqual(
      await lefts(`[data-row-id="${kickEntry.id}"] > [role=cell]`),
    );
    // "Save a Copy" heads its narrow column on one line, running on over the empty Restore
    // header and stopping short of the Actions one.
    const heads = await suite.page.$$eval('[role=columnheader]', (cells) =>
      cells.map((c) => {
        const text = c.firstElementChild?.getBoundingClientRect();
        return {
          label: c.textContent,
          right: c.getBoundingClientRect().right,
          lines: text
            ? Math.round(
                text.height / parseFloat(getComputedStyle(c.firstElementChild!).lineHeight),
              )
            : 0,
          textRight: text?.right ?? 0,
        };
      }),
    );
    const saveCopy = heads.findIndex((h) => h.label === 'Save a Copy');
    expect(saveCopy).toBeGreaterThan(0);
    expect(heads[saveCopy].lines).toBe(1);
    expect(heads[saveCopy + 1].label).toBe('');
    expect(heads[saveCopy].textRight).toBeLessThanOrEqual(heads[saveCopy + 1].right);

    await suite.page.getByRole('button', { name: 'Pin Kick' }).click();
    await suite.page.waitForSelector('[aria-label="Pin Kick"][aria-pressed="true"]');
    await kickRow.getByText('Pinned', { exact: true }).waitFor();

    // A deletion made outside the page shows when the page opens again.
    const snareEntry = await call<{ id: string }>(`${LIB}delete_asset`, { id: snare });
    await suite.page.reload();
    const snareRow = suite.page.locator(`[data-row-id="${snareEntry.id}"]`);
    await snareRow.getByText('Expires in 30 days').waitFor();

    await suite.page.getByRole('button', { name: 'Empty Bin' }).click();
    const confirm = suite.page.getByRole('dialog');
    await confirm.getByText('Delete 1 item for good? This can’t be undone.').waitFor();
    await confirm.getByText('1 pinned item stays in the bin.').waitFor();
    await confirm.getByRole('button', { name: 'Empty Bin' }).click();
    await snareRow.waitFor({ state: 'detached' });
    await suite.page.getByText('1 item deleted for good.').waitFor();
    await kickRow.waitFor();
    const left = await call<{ id: string }[]>(`${LIB}recycle_list`, {});
    expect(left.map((e) => e.id)).toEqual([kickEntry.id]);

    // Save a Copy of the pinned entry into the folder the test build's picker answers.
    const folder = join(suite.app.home, 'Copies');
    mkdirSync(folder, { recursive: true });
    await call('plugin:kestrin-test|queue_dialog_answers', { pick: [[folder]] });
    await suite.page.getByRole('button', { name: 'Save a copy of Kick' }).click();
    const saved = join(folder, 'Kick.wav');
    // The copy claims its name first and is written after: wait for the whole of it.
    await expect.poll(() => existsSync(saved) && [...readFileSync(saved)]).toEqual([1, 2, 3, 4]);
    expect(await call<unknown[]>('plugin:kestrin-test|dialog_requests')).toHaveLength(1);

    // A deleted library asset is named by its kind and comes back through the library.
    await kickRow.getByText('Sample', { exact: false }).first().waitFor();
    expect(await kickRow.getByText(/Project/).count()).toBe(0);
    await suite.page.getByRole('button', { name: 'Restore Kick' }).click();
    await suite.page.getByText('“Kick” is back in the library.').waitFor();
    const assets = await call<{ items: { id: string }[] }>(`${LIB}list_assets`, { query: {} });
    expect(assets.items.map((a) => a.id)).toContain(kick);
    await suite.page.reload();
    await suite.page.getByText('The Recycle Bin is empty.').waitFor();
  });
});

describe('the Recycle Bin outside the native shell', () => {
  it('shows that the bin cannot be opened, and is not offered in the navigation', async () => {
    // The page without the host's token runs as in a plain browser.
    const context = await suite.browser.newContext();
    const page = await context.newPage();
    await page.goto(`${suite.app.origin}/#/recycle-bin`);
    await page.getByText('Couldn’t Open the Recycle Bin').waitFor();
    expect(new URL(page.url()).hash).toBe('#/recycle-bin');
    await page.getByText('Your deleted items are safe. Restart the app and try again.').waitFor();
    expect(await page.locator('[data-nav-id="/recycle-bin"]').count()).toBe(0);
    expect(await page.locator('[data-nav-id="/settings"]').count()).toBeGreaterThan(0);
    await context.close();
  });
});
