// The first-start welcome through kestrin-headless, with the welcome turned back on for automation.
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { headlessSuite } from './fixtures';

const suite = headlessSuite({ openPage: false });

const AGREE = 'I have read and agree to the Terms of Service, Privacy Policy and Licence Agreement';
const BACKED_UP =
  'I understand this is unofficial software and I have backed up my device with the official EP Sample Tool';

/** Resolves once the start-up has decided whether the welcome is due. */
async function welcomeChecked(page: Page): Promise<void> {
  await page.waitForFunction(() => {
    const shell = (
      window as unknown as { __kestrinShell?: { prompts(): { welcomeChecked: boolean } } }
    ).__kestrinShell;
    return shell?.prompts().welcomeChecked === true;
  });
}

describe('welcome', () => {
  it('blocks until both required boxes are ticked, and the choice survives a reload', async () => {
    const context = await suite.browser.newContext();
    await context.addInitScript(() => {
      (window as unknown as Record<string, unknown>).__KESTRIN_TEST_FLOWS__ = ['welcome'];
    });
    const page = await context.newPage();
    await page.goto(suite.app.url + '#/device-info');

    const welcome = page.getByRole('dialog', { name: 'Welcome to Kestrin' });
    await welcome.waitFor();
    const go = page.getByRole('button', { name: 'Continue with Kestrin' });
    const hint = page.getByText('Tick the two required boxes to continue.');
    expect(await go.isDisabled()).toBe(true);
    expect(await hint.isVisible()).toBe(true);

    // Neither Escape nor the backdrop closes it.
    await page.keyboard.press('Escape');
    await page.mouse.click(5, 5);
    expect(await welcome.isVisible()).toBe(true);

    await page.getByLabel(AGREE).check();
    expect(await go.isDisabled()).toBe(true);
    await page.getByLabel(AGREE).uncheck();
    await page.getByLabel(BACKED_UP).check();
    expect(await go.isDisabled()).toBe(true);
    await page.getByLabel(AGREE).check();
    expect(await go.isEnabled()).toBe(true);
    expect(await hint.count()).toBe(0);

    await page.getByLabel('Share usage data').check();
    await go.click();
    await welcome.waitFor({ state: 'detached' });

    await page.reload();
    await welcomeChecked(page);
    expect(await page.getByRole('dialog', { name: 'Welcome to Kestrin' }).count()).toBe(0);

    // In the store file when the host has the store plugin, else in local storage.
    const legal = join(suite.app.home, '.local/share/app.kestrin.desktop/legal.dat');
    const accepted = existsSync(legal)
      ? JSON.parse(readFileSync(legal, 'utf8')).tos_accepted
      : await page.evaluate(() =>
          JSON.parse(localStorage.getItem('kestrin_tos_accepted') ?? 'null'),
        );
    expect(accepted).toBe(true);

    // The usage-data answer was kept too.
    await page.evaluate(() => (window.location.hash = '#/settings'));
    const usage = page.getByRole('switch', { name: 'Help Make Kestrin Better' });
    await usage.waitFor({ state: 'attached' });
    // The switch is disabled until the setting has loaded.
    await page.waitForFunction(
      (el) => !(el as HTMLInputElement).disabled,
      await usage.elementHandle(),
    );
    expect(await usage.isChecked()).toBe(true);
    await context.close();
  });

  it('stays away under automation unless a test asks for it', async () => {
    const context = await suite.browser.newContext();
    const page = await context.newPage();
    await page.goto(suite.app.url + '#/device-info');
    await welcomeChecked(page);
    expect(await page.getByRole('dialog', { name: 'Welcome to Kestrin' }).count()).toBe(0);
    await context.close();
  });
});
