// The File Manager through the real app and kestrin-headless, against a simulated EP-133 holding
// 300 sounds: banks, sort, search, protection, sending dropped files and leaving mid-run.
import { describe, expect, it } from 'vitest';
import type { Browser, Page } from 'playwright-core';
import { projectArchive } from '../test-support/projects/projectFixture';
import {
  dropFiles as drop,
  headlessSuite,
  simulatedMidiPage,
  watchNotices,
  wavFixture,
} from './fixtures';

const suite = headlessSuite({ openPage: false });

interface SimulatedMidi {
  plug(name: string, options: object): void;
  soundBytes(name: string, slot: number): number[] | null;
  injectFault(name: string, match: object, action: object, times?: number): void;
}
declare const window: { __simulatedMidi: SimulatedMidi; location: Location };

/** Slot n holds "Tone <301 - n>", so sorting by name turns a bank around. */
const SOUND_NAMES = Object.fromEntries(
  Array.from({ length: 300 }, (_, i) => [i + 1, `Tone ${String(300 - i).padStart(3, '0')}`]),
);

/** Project 1 uses slot 5; the others use nothing. */
const PROJECTS = Object.fromEntries(
  Array.from({ length: 9 }, (_, i) => [
    i + 1,
    [...projectArchive(i === 0 ? { pads: { a: [[1, 5]] } } : {})],
  ]),
);

async function openFileManager(browser: Browser, url: string): Promise<Page> {
  const page = await simulatedMidiPage(browser);
  await page.goto(`${url}#/file-manager`);
  await page.waitForSelector('[data-testid=header-title]');
  return page;
}

const firstRow = (page: Page) =>
  page.evaluate(
    () =>
      document.querySelector('[data-testid=fm-table] [role=row]')?.getAttribute('data-testid') ??
      null,
  );

describe('the File Manager', () => {
  it('shows banks, sorts, searches, protects project samples and sends dropped files', async () => {
    const page = await openFileManager(suite.browser, suite.app.url);
    await page.evaluate(
      ([names, projects]) =>
        window.__simulatedMidi.plug('EP-133', {
          model: 'EP-133',
          serial: 'K0300',
          soundNames: names,
          projectBytes: projects,
        }),
      [SOUND_NAMES, PROJECTS] as const,
    );
    await page.waitForSelector('[data-testid=fm-row-1] >> text=Tone 300', { timeout: 90_000 });

    // Banks: ten, with the count of samples in each.
    expect(await page.locator('[role=tab]').count()).toBe(10);
    expect(await page.textContent('[data-testid=fm-bank-KICK]')).toBe('KICK 99');
    expect(await page.textContent('[data-testid=fm-bank-PERC]')).toBe('PERC 1');

    // Sort by name: the bank turns around once its names are read.
    await page.click('[data-testid=fm-sort-name]');
    await page.waitForFunction(
      () =>
        document.querySelector('[data-testid=fm-table] [role=row]')?.getAttribute('data-testid') ===
        'fm-row-99',
      undefined,
      { timeout: 30_000 },
    );
    await page.click('[data-testid=fm-sort-name]');
    await page.click('[data-testid=fm-sort-name]');
    expect(await firstRow(page)).toBe('fm-row-1');

    // Enter jumps to the next match, in another bank.
    await page.fill('[data-testid=fm-search]', 'Tone 199');
    await page.press('[data-testid=fm-search]', 'Enter');
    await page.waitForSelector('[data-testid=fm-row-102][data-selected=true]');
    expect(await page.getAttribute('[data-testid=fm-bank-SNARE]', 'aria-selected')).toBe('true');
    await page.fill('[data-testid=fm-search]', '');
    await page.click('[data-testid=fm-bank-KICK]');

    // Shift+click takes the samples between; Select All on Device takes all 300.
    await page.click('[data-testid=fm-row-2]');
    await page.click('[data-testid=fm-row-4]', { modifiers: ['Shift'] });
    await page.waitForSelector('[data-testid=fm-selection-summary] >> text=/^3 selected/');
    await page.getByRole('button', { name: 'Select All', exact: true }).click();
    await page.waitForSelector('[data-testid=fm-selection-summary] >> text=/^300 selected/');
    await page.getByRole('button', { name: 'Clear', exact: true }).click();

    // A drop on a sample used by a project is refused while protection is on.
    const protect = page.getByLabel('Protect Project Samples');
    await page.waitForFunction(
      () => !(document.querySelector('input[type=checkbox][disabled]') as HTMLInputElement | null),
      undefined,
      { timeout: 30_000 },
    );
    await protect.check();
    const notices = await watchNotices(page);
    await drop(page, 'fm-row-5', [{ name: 'new kick.wav', bytes: wavFixture(0.1, 220) }]);
    await notices.shown('Sample Protected');
    expect(await page.evaluate(() => window.__simulatedMidi.soundBytes('EP-133', 5)?.length)).toBe(
      4_005,
    );

    // Three files dropped on the empty run after slot 300 are queued, sent and read back.
    await page.click('[data-testid=fm-bank-PERC]');
    await page.waitForSelector('[data-testid=fm-run-301]');
    await drop(page, 'fm-run-301', [
      { name: 'a.wav', bytes: wavFixture(0.2, 220) },
      { name: 'b.wav', bytes: wavFixture(0.2, 330) },
      { name: 'c.wav', bytes: wavFixture(0.2, 440) },
    ]);
    await page.waitForSelector('[data-testid=fm-send-run][data-phase=done]', { timeout: 60_000 });
    expect(await page.textContent('[data-testid=fm-run-title]')).toBe('All 3 Samples Sent');
    await page.getByText("They're in slots 301 to 303 on your EP.").waitFor();
    for (const slot of [301, 302, 303])
      expect(
        await page.evaluate(
          (s) => window.__simulatedMidi.soundBytes('EP-133', s)?.length ?? 0,
          slot,
        ),
      ).toBeGreaterThan(0);
    await page.waitForSelector('[data-testid=fm-row-302] >> text=b');

    // Leaving mid-run stops after the current sample and says what was not sent.
    await page.getByRole('button', { name: 'Done' }).click();
    await page.evaluate(() =>
      window.__simulatedMidi.injectFault('EP-133', { op: 'put-init' }, { kind: 'delay', ms: 1500 }),
    );
    await drop(page, 'fm-run-304', [
      { name: 'd.wav', bytes: wavFixture(0.1, 220) },
      { name: 'e.wav', bytes: wavFixture(0.1, 330) },
      { name: 'f.wav', bytes: wavFixture(0.1, 440) },
    ]);
    await page.getByText('Sending 1 of 3: d to slot 304').waitFor({ timeout: 30_000 });
    await page.evaluate(() => (window.location.hash = '#/settings'));
    await page
      .getByText(
        'You left the File Manager, so sending stopped. 1 of 3 sent. Not sent: 305 and 306.',
      )
      .waitFor({ timeout: 30_000 });
    expect(await page.evaluate(() => window.__simulatedMidi.soundBytes('EP-133', 305))).toBeNull();
    await page.context().close();
  }, 240_000);
});
