// The File Manager's duplicate finder and ZIP export through the real app and kestrin-headless,
// against a simulated EP-133 whose slots 1 and 2 hold the same audio under the same name.
import { describe, expect, it } from 'vitest';
import { readZip } from '../src/platform/zip';
import { captureSaves, headlessSuite, simulatedMidiPage, watchNotices } from './fixtures';

const suite = headlessSuite({ openPage: false });

interface SimulatedMidi {
  plug(name: string, options: object): void;
  soundBytes(name: string, slot: number): number[] | null;
}
declare const window: { __simulatedMidi: SimulatedMidi };

const SERIAL = 'KDUP1';
const SAME = Array.from({ length: 3_000 }, (_, i) => (i * 13) & 255);

/** Puts slots' audio into the page's sample cache, as a background read would have. */
async function cacheSlots(page: import('playwright-core').Page, slots: number[]) {
  await page.evaluate(
    async ([serial, list]) => {
      const db = await new Promise<IDBDatabase>((resolve, reject) => {
        const open = indexedDB.open('kestrin-sample-cache');
        open.onsuccess = () => resolve(open.result);
        open.onerror = () => reject(open.error);
      });
      const tx = db.transaction(['sampleData', 'sampleMeta'], 'readwrite');
      for (const slot of list) {
        const data = Uint8Array.from(window.__simulatedMidi.soundBytes('EP-133', slot) ?? []);
        const row = {
          key: `${serial}_${String(slot).padStart(3, '0')}`,
          serial,
          slot,
          nodeId: slot,
          size: data.length,
          metadata: null,
          cachedAt: Date.now(),
        };
        tx.objectStore('sampleData').put({ ...row, data });
        tx.objectStore('sampleMeta').put(row);
      }
      await new Promise((resolve) => (tx.oncomplete = resolve));
      db.close();
    },
    [SERIAL, slots] as const,
  );
}

describe('the File Manager sample tools', () => {
  it('finds two identical cached sounds, deletes the ticked copy, and exports a ZIP', async () => {
    const page = await simulatedMidiPage(suite.browser);
    const context = page.context();
    const saved = await captureSaves(page);
    await page.goto(`${suite.app.url}#/file-manager`);
    await page.waitForSelector('[data-testid=header-title]');
    await page.evaluate(
      ([serial, same]) =>
        window.__simulatedMidi.plug('EP-133', {
          model: 'EP-133',
          serial,
          soundNames: { 1: 'Kick', 2: 'Kick', 3: 'Kick', 4: 'Snare' },
          soundPcm: { 1: same, 2: same },
          soundSettings: { channels: 1, samplerate: 46_875 },
        }),
      [SERIAL, SAME] as const,
    );
    await page.waitForSelector('[data-testid=fm-row-4] >> text=Snare', { timeout: 90_000 });

    // Nothing is cached yet, so nothing is checked.
    await page.click('[data-testid=fm-find-duplicates]');
    await page.getByRole('button', { name: 'Scan for Duplicates' }).click();
    await page.getByText('No duplicates in the samples checked').waitFor();

    await cacheSlots(page, [1, 2, 3]);
    await page.getByRole('button', { name: 'Scan for Duplicates' }).click();
    await page.getByText('Found 1 samples with 1 duplicate.').waitFor();
    expect(
      await page.$$eval('[data-testid^=fm-duplicate-]', (rows) =>
        rows.map((r) => r.dataset.testid),
      ),
    ).toEqual(['fm-duplicate-1', 'fm-duplicate-2']);

    // The ticked copy goes (to the Recycle Bin first); the other cannot be ticked as well.
    await page.getByLabel('Delete slot 2').check();
    expect(await page.getByLabel('Delete slot 1').isDisabled()).toBe(true);
    await page.getByRole('button', { name: 'Delete 1 Duplicate' }).click();
    await page.getByText('Samples Deleted').waitFor({ timeout: 30_000 });
    await page
      .getByText("Deleted 1 sample. They're in the Recycle Bin if you need them back.")
      .waitFor();
    expect(await page.evaluate(() => window.__simulatedMidi.soundBytes('EP-133', 2))).toBeNull();
    expect(await page.evaluate(() => window.__simulatedMidi.soundBytes('EP-133', 1)?.length)).toBe(
      SAME.length,
    );
    await page.keyboard.press('Escape');

    // Two samples named Kick in one ZIP: each under a name of its own.
    await page.click('[data-testid=fm-row-1]');
    await page.click('[data-testid=fm-row-4]', { modifiers: ['Shift'] });
    await page.waitForSelector('[data-testid=fm-selection-summary] >> text=/^3 selected/');
    await page.click('[data-testid=fm-export-zip]');
    await expect.poll(() => saved.size, { timeout: 30_000 }).toBe(1);
    const [path, zip] = [...saved][0];
    expect(path).toBe('/captured/samples.zip');
    const files = readZip(zip, { maxEntries: 9, maxEntryBytes: 1e6, maxTotalBytes: 1e7 });
    expect(files.map((f) => f.name)).toEqual(['Kick.wav', 'Kick (3).wav', 'Snare.wav']);
    expect(files[0].data.length).toBe(44 + SAME.length);
    await page.getByText('Saved 3 samples as samples.zip.').waitFor();
    await context.close();
  }, 240_000);

  it('optimises a stereo 48 kHz sample to mono at 46,875 Hz in its own slot', async () => {
    const page = await simulatedMidiPage(suite.browser);
    const context = page.context();
    await page.goto(`${suite.app.url}#/file-manager`);
    await page.waitForSelector('[data-testid=header-title]');
    await page.evaluate(() =>
      window.__simulatedMidi.plug('EP-133', {
        model: 'EP-133',
        serial: 'KOPT1',
        soundNames: { 1: 'Wide', 2: 'Other' },
        soundSettings: { channels: 2, samplerate: 48_000 },
      }),
    );
    await page.waitForSelector('[data-testid=fm-row-2] >> text=Other', { timeout: 90_000 });
    const before = await page.evaluate(
      () => window.__simulatedMidi.soundBytes('EP-133', 1)!.length,
    );

    await page.click('[data-testid=fm-row-1]');
    await page.click('[data-testid=fm-optimise]');
    const dialog = page.getByTestId('fm-optimise-dialog');
    await dialog.getByText('I will rewrite 1 sample in place', { exact: false }).waitFor();
    const notices = await watchNotices(page);
    await dialog.getByRole('button', { name: 'Optimise', exact: true }).click();
    await notices.shown('Sample optimised', { timeout: 60_000 });
    const frames = Math.floor(before / 4);
    expect(await page.evaluate(() => window.__simulatedMidi.soundBytes('EP-133', 1)!.length)).toBe(
      Math.ceil((frames * 46_875) / 48_000) * 2,
    );
    // The other slot is untouched.
    expect(await page.evaluate(() => window.__simulatedMidi.soundBytes('EP-133', 2)!.length)).toBe(
      4_002,
    );
    await context.close();
  }, 240_000);
});
