// Guided tours through kestrin-headless: a tool's tour is offered on its first visit; dismissed
// once it is offered again on a later visit, dismissed twice never again (even after a reload).
import { describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { headlessSuite } from './fixtures';

const suite = headlessSuite({ openPage: false });

type Offer = { tourId: string; outcome: string };
const offers = (page: Page) =>
  page.evaluate(() =>
    (window as unknown as { __kestrinShell: { tourOffers(): Offer[] } }).__kestrinShell
      .tourOffers()
      .filter((o) => o.tourId === 'sample-editor')
      .map((o) => o.outcome),
  );

async function visitEditor(page: Page) {
  await page.goto(`${suite.app.url}#/settings`);
  await page.getByRole('heading', { name: 'Settings' }).first().waitFor();
  await page.goto(`${suite.app.url}#/sample-editor`);
}

describe('guided tours', () => {
  it('offers a dismissed tour again once, and never after a second dismissal', async () => {
    const context = await suite.browser.newContext();
    await context.addInitScript(() => {
      (window as unknown as { __KESTRIN_TEST_FLOWS__: string[] }).__KESTRIN_TEST_FLOWS__ = [
        'tours',
      ];
    });
    const page = await context.newPage();
    const popover = page.getByRole('dialog', { name: 'Editor Mode' });

    await page.goto(`${suite.app.url}#/sample-editor`);
    await popover.waitFor();
    expect(await popover.getByText('1 of', { exact: false }).count()).toBe(1);
    // A click on the dimmed page dismisses the tour.
    await page.mouse.click(3, 3);
    await popover.waitFor({ state: 'detached' });

    await visitEditor(page);
    await popover.waitFor();
    await page.keyboard.press('Escape');
    await popover.waitFor({ state: 'detached' });

    // Seen now: this session does not offer it again, nor does the next.
    await visitEditor(page);
    await expect.poll(() => offers(page)).toEqual(['offered', 'offered', 'not-now']);
    expect(await page.locator('[data-tour-overlay]').count()).toBe(0);

    await page.reload();
    await page.locator('[data-tour="sample-editor.mode"]').waitFor();
    await expect.poll(() => offers(page)).toEqual(['seen']);
    expect(await page.locator('[data-tour-overlay]').count()).toBe(0);
    await context.close();
  });
});

describe('a tool tour on the Sample Editor', () => {
  it('shows the multisample and drum-kit editors on their steps, then puts the mode back', async () => {
    const context = await suite.browser.newContext({ viewport: { width: 1400, height: 900 } });
    await context.addInitScript(() => {
      (window as unknown as { __KESTRIN_TEST_FLOWS__: string[] }).__KESTRIN_TEST_FLOWS__ = [
        'tours',
      ];
    });
    const page = await context.newPage();
    await page.goto(`${suite.app.url}#/sample-editor`);
    // A first visit offers the tour (closing it marks it seen); the Guide replays it below.
    await expect.poll(() => offers(page), { timeout: 30_000 }).not.toEqual([]);
    if ((await offers(page))[0] === 'offered') {
      await page.getByRole('dialog', { name: 'Editor Mode' }).waitFor();
      await page.getByRole('button', { name: 'Close' }).click();
    }
    const mode = page.locator('[data-tour="sample-editor.mode"]');
    await mode.getByText('One Shot').click();
    await page.locator('[data-tour="sample-editor.multisample"]').waitFor({ state: 'detached' });

    await page.getByRole('button', { name: 'Show Guide' }).click();
    await page.getByRole('button', { name: 'Tour This Tool' }).click();
    await page.getByRole('dialog', { name: 'Editor Mode' }).waitFor();
    const next = () => page.getByRole('button', { name: 'Next', exact: true }).click();

    await next();
    await page.getByRole('dialog', { name: 'Multisample Creator' }).waitFor();
    expect(await page.locator('[data-tour="sample-editor.multisample"]').isVisible()).toBe(true);
    await next();
    await page.getByRole('dialog', { name: 'Add Samples' }).waitFor();
    await next();
    await page.getByRole('dialog', { name: 'Drum Kit Creator' }).waitFor();
    expect(await page.locator('[data-tour="sample-editor.kit"]').isVisible()).toBe(true);
    await next();
    // Sound Parameters needs a loaded sample: the tour goes on to the output settings.
    await page.getByRole('dialog', { name: 'Output Settings' }).waitFor();
    expect(await page.locator('[data-tour="sample-editor.kit"]').count()).toBe(0);
    expect(await page.locator('[data-tour="sample-editor.multisample"]').count()).toBe(0);
    expect(await mode.locator('input[value="single"]').isChecked()).toBe(true);

    // Settings offers a replay of each tool tour whose page is built.
    await page.getByRole('button', { name: 'Close' }).click();
    await page.goto(`${suite.app.url}#/settings`);
    await page.getByRole('button', { name: 'Replay the Sample Editor Tour' }).waitFor();
    expect(await page.getByRole('button', { name: 'Replay the File Manager Tour' }).count()).toBe(
      1,
    );
    expect(await page.getByRole('button', { name: 'Replay the Project Viewer Tour' }).count()).toBe(
      1,
    );
    await context.close();
  });
});
