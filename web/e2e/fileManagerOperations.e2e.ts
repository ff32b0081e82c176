// Operations on samples already on the EP, through the real app, kestrin-headless and its native
// library, against a simulated EP-133: dragging a sample onto an empty slot and undoing it, and
// deleting a selection with a Recycle Bin copy of each first.
import { describe, expect, it } from 'vitest';
import type { Browser, Page } from 'playwright-core';
import { headlessSuite, simulatedMidiPage, type PageBridge } from './fixtures';

const suite = headlessSuite({ openPage: false });

interface SimulatedMidi {
  plug(name: string, options: object): void;
  soundBytes(name: string, slot: number): number[] | null;
}
declare const window: { __simulatedMidi: SimulatedMidi; __kestrinBridge: PageBridge };

const SOUND_NAMES = { 1: 'Kick', 2: 'Snare', 3: 'Hat', 5: 'Clap', 6: 'Tom' };

async function openFileManager(browser: Browser, url: string): Promise<Page> {
  const page = await simulatedMidiPage(browser);
  await page.goto(`${url}#/file-manager`);
  await page.waitForSelector('[data-testid=header-title]');
  return page;
}

const bytesIn = (page: Page, slot: number) =>
  page.evaluate((s) => window.__simulatedMidi.soundBytes('EP-133', s)?.length ?? null, slot);

describe('File Manager slot operations', () => {
  it('moves a dragged sample, undoes it, and deletes a selection through the Recycle Bin', async () => {
    const page = await openFileManager(suite.browser, suite.app.url);
    await page.evaluate(
      (names) =>
        window.__simulatedMidi.plug('EP-133', {
          model: 'EP-133',
          serial: 'K0042',
          soundNames: names,
        }),
      SOUND_NAMES,
    );
    await page.waitForSelector('[data-testid=fm-row-6] >> text=Tom', { timeout: 90_000 });
    const clap = await bytesIn(page, 5);

    // Slot 5 dragged onto the empty slots after 6: moved to slot 7, the first of them.
    await page.click('[data-testid=fm-run-7] >> text=Show Slots');
    await page.waitForSelector('[data-testid=fm-row-9]');
    await page.dragAndDrop('[data-testid=fm-row-5]', '[data-testid=fm-row-9]');
    const question = page.getByRole('dialog');
    await question.getByText('Move “Clap” from slot 5 to slot 9?').waitFor();
    await question.getByRole('button', { name: 'Move' }).click();
    await page.getByText('Moved sample from slot 5 to slot 9.').waitFor({ timeout: 30_000 });
    expect(await bytesIn(page, 9)).toBe(clap);
    expect(await bytesIn(page, 5)).toBeNull();

    // Control+Z brings it back.
    await page.waitForSelector('[data-testid=fm-undo]');
    await page.locator('[data-testid=fm-table]').click({ position: { x: 5, y: 5 } });
    await page.keyboard.press('Control+z');
    await page.getByText('Undo Successful').waitFor({ timeout: 30_000 });
    expect(await bytesIn(page, 5)).toBe(clap);
    expect(await bytesIn(page, 9)).toBeNull();

    // Three selected and Delete: each is copied to the Recycle Bin, then deleted.
    await page.waitForSelector('[data-testid=fm-row-5] >> text=Clap', { timeout: 30_000 });
    await page.click('[data-testid=fm-row-1]');
    await page.click('[data-testid=fm-row-3]', { modifiers: ['Shift'] });
    await page.waitForSelector('[data-testid=fm-selection-summary] >> text=/^3 selected/');
    await page.keyboard.press('Delete');
    const ask = page.getByTestId('fm-bulk-delete');
    await ask
      .getByText(
        'Delete 3 samples from your K.O. II? Each one is copied to the Recycle Bin first, so you can bring it back.',
      )
      .waitFor();
    await ask.getByText('1: Kick').waitFor();
    await ask.getByRole('button', { name: 'Delete 3' }).click();
    await page.getByText('All 3 Samples Deleted').waitFor({ timeout: 60_000 });
    for (const slot of [1, 2, 3]) expect(await bytesIn(page, slot)).toBeNull();
    const bin = (await page.evaluate(() =>
      window.__kestrinBridge.invoke('plugin:vantorel-library|recycle_list', {}),
    )) as { name: string; capture: { restoreTarget: { slot: string } } }[];
    expect(bin.map((e) => `${e.capture.restoreTarget.slot}:${e.name}`).sort()).toEqual([
      '1:Kick',
      '2:Snare',
      '3:Hat',
      // The move kept its source first as well.
      '5:Clap',
      '9:Clap',
    ]);
    await page.context().close();
  }, 240_000);
});
