// Guided tours through kestrin-headless: a tool's tour is offered on its first visit; dismissed
// once it is offered again on a later visit, dismissed twice never again (even after a reload).
import { describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { ALL_TOURS } from '../src/tours/definitions';
import { projectArchive } from '../test-support/projects/projectFixture';
import { headlessSuite, withoutMotion } from './fixtures';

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
    const context = await suite.browser.newContext(withoutMotion);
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
    const context = await suite.browser.newContext({
      ...withoutMotion,
      viewport: { width: 1400, height: 900 },
    });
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

// Every tour in each layout of the frame, from its replay in Settings: it must start, and show
// every step its layout has, except the steps that need what a fresh profile has not got.
const LAYOUTS = [
  { name: 'compact', width: 420, height: 860 },
  { name: 'medium', width: 720, height: 900 },
  { name: 'expanded', width: 1400, height: 900 },
];
/** Steps a fresh profile with one library project cannot show, by tour, and why. */
const NEEDS_MORE: Record<string, string[]> = {
  // "Sound Parameters" shows once a sample is loaded.
  'sample-editor': ['Sound Parameters'],
};

interface Shell {
  __kestrinShell: { tourRunning(): boolean };
}

/**
 * Opens the Guide in whichever form the layout has, and asks it for the page's tour. A sheet
 * opened while the route was still settling closes with it, so it is opened again.
 */
async function tourThisTool(page: Page) {
  const tourButton = page.getByRole('button', { name: 'Tour This Tool' });
  for (let attempt = 0; attempt < 5; attempt++) {
    if (!(await tourButton.isVisible())) {
      const header = page.getByRole('button', { name: /^(Show|Open) Guide$/ }).first();
      if (await header.isVisible()) await header.click();
      else {
        await page.getByRole('button', { name: 'All Tools' }).click();
        await page
          .getByRole('dialog', { name: 'All Tools' })
          .getByRole('button', { name: 'Open Guide' })
          .click();
      }
    }
    // The button comes once the page's code has loaded, which a loaded machine can take seconds
    // over; a shorter wait spent every attempt before it came.
    const clicked = await tourButton
      .click({ timeout: 10_000 })
      .then(() => true)
      .catch(() => false);
    if (clicked) return;
  }
  throw new Error('the Guide offered no Tour This Tool');
}

/**
 * Starts a tour (a tool's from its page at `hash` through the Guide, the welcome lap from
 * Settings) and walks it with Next to its end; the titles of its steps.
 */
async function walkTour(page: Page, label: string, hash: string | null): Promise<string[]> {
  if (hash === null) {
    await page.goto(`${suite.app.url}#/settings`);
    await page.getByRole('button', { name: `Replay the ${label}` }).click();
  } else {
    await page.goto(`${suite.app.url}#${hash}`);
    await tourThisTool(page);
  }
  const popover = page.locator('[data-tour-overlay] [role=dialog]');
  await popover.waitFor({ timeout: 15_000 }).catch(() => {
    throw new Error(`${label} did not start`);
  });
  const titles: string[] = [];
  for (;;) {
    const title = (await popover.getAttribute('aria-label')) ?? '';
    titles.push(title);
    if (title === 'Send to Your EP')
      // The File Manager answers the upload demonstration.
      expect(await page.locator('[data-tour="file-manager.upload"][data-drop-demo]').count()).toBe(
        1,
      );
    const box = await popover.boundingBox();
    const vp = page.viewportSize();
    if (
      box &&
      vp &&
      (box.y + box.height > vp.height || box.y < 0 || box.x < 0 || box.x + box.width > vp.width)
    )
      throw new Error(
        `${label} / ${title}: popover at ${JSON.stringify(box)} in ${JSON.stringify(vp)}`,
      );
    // By key: a notice the page shows may lie over the popover on a narrow window.
    await popover
      .locator('button')
      .last()
      .press('Enter', { timeout: 10_000 })
      .catch((e: Error) => {
        throw new Error(`${label} / ${title}: ${e.message.split('\n')[0]}`);
      });
    await page.waitForFunction(
      (prev) => {
        const d = document.querySelector('[data-tour-overlay] [role=dialog]');
        const running = (window as unknown as Shell).__kestrinShell.tourRunning();
        return !running || (d !== null && d.getAttribute('aria-label') !== prev);
      },
      title,
      { timeout: 15_000 },
    );
    if (!(await page.evaluate(() => (window as unknown as Shell).__kestrinShell.tourRunning())))
      return titles;
  }
}

describe('every tour in each layout', () => {
  it.each(LAYOUTS)(
    'starts and shows each step with its control, $name',
    async ({ width, height }) => {
      const context = await suite.browser.newContext({
        ...withoutMotion,
        viewport: { width, height },
      });
      const page = await context.newPage();
      const warnings: string[] = [];
      page.on('console', (m) => m.text().includes('[tour:') && warnings.push(m.text()));
      // One project in the library, opened once in the viewer (which shows it again).
      await page.goto(`${suite.app.url}#/project-library`);
      await page.getByTestId('project-library-page').waitFor();
      if ((await page.getByTestId('project-row').count()) === 0)
        await page.locator('input[aria-label="Import File"]').setInputFiles({
          name: 'Walk.tar',
          mimeType: 'application/x-tar',
          buffer: Buffer.from(
            projectArchive({
              patterns: { a01: { notes: [[0, 1, 60, 100, 24]] } },
              scenes: [[1, 0, 0, 0]],
              pads: { a: [[1, 7]] },
            }),
          ),
        });
      await page.getByTestId('project-row').first().waitFor();
      await page
        .getByRole('button', { name: /^Actions for / })
        .first()
        .click();
      await page.getByRole('menuitem', { name: 'Open in Viewer' }).click();
      await page.getByRole('tab', { name: 'Pad View' }).waitFor();
      // One set, open, for the steps that show a set's members.
      await page.goto(`${suite.app.url}#/project-sets`);
      await page.getByRole('button', { name: 'Create Set' }).waitFor();
      if ((await page.getByTestId('set-row').count()) === 0)
        await page.getByRole('button', { name: 'Create Set' }).click();
      await page.getByTestId('set-row').first().locator('button').click();
      await page.getByLabel('Search projects to add').waitFor();
      const pageWith: Record<string, string> = {
        'project-sets': new URL(page.url()).hash.slice(1),
      };

      await page.goto(`${suite.app.url}#/settings`);
      const rows = page.getByRole('button', { name: /^Replay the / });
      await rows.first().waitFor();
      const labels = (await rows.evaluateAll((els) => els.map((e) => e.getAttribute('aria-label'))))
        .filter((l): l is string => l !== null)
        .map((l) => l.replace(/^Replay the /, ''));
      expect(labels).toEqual(
        expect.arrayContaining(['Project Library Tour', 'Sample Packs Tour', 'Insights Tour']),
      );
      for (const label of labels) {
        const tour = ALL_TOURS.find((t) => t.label === label)!;
        const skipped = NEEDS_MORE[tour.id] ?? [];
        const expected = [
          ...new Set(tour.steps.map((s) => s.title).filter((t) => !skipped.includes(t))),
        ];
        const hash = tour.route === null ? null : (pageWith[tour.id] ?? tour.route);
        const shown = await walkTour(page, label, hash);
        expect(shown, `${label}: ${warnings.join(' | ')}`).toEqual(expected);
        expect(await page.locator('[data-drop-demo]').count()).toBe(0);
      }
      await context.close();
    },
    600_000,
  );
});
