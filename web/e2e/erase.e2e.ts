// Erasing a simulated EP-1320 through the real app in kestrin-headless: Clear All Samples with
// Back Up First keeps the backup in Your Backups and leaves only the factory slots on the device.
import { describe, expect, it } from 'vitest';
import { headlessSuite, simulatedMidiPage, watchNotices } from './fixtures';

const suite = headlessSuite({ openPage: false });

declare const window: {
  __simulatedMidi: {
    plug(n: string, o: object): void;
    soundSlots(n: string): number[];
  };
};

describe('erasing a simulated EP-1320', () => {
  it('backs up first, then clears every sample but the factory ones', async () => {
    const page = await simulatedMidiPage(suite.browser);
    const context = page.context();
    await page.goto(`${suite.app.url}#/backup-restore`);
    await page.getByTestId('backup-restore-page').waitFor();
    await page.evaluate(() =>
      window.__simulatedMidi.plug('EP-1320', {
        model: 'EP-1320',
        serial: 'M1320',
        soundNames: { 3: 'horn', 220: 'lute', 221: 'kick', 300: 'snare', 999: 'hat' },
      }),
    );
    await page.waitForFunction(
      () => document.querySelector('[data-testid=backup-status]')?.textContent === 'Ready',
    );

    const erase = page.getByTestId('erase-device');
    await erase.getByRole('button', { name: 'Clear All Samples' }).click();
    const field = page.getByPlaceholder('Type DELETE');
    await field.fill('delete');
    expect(await page.getByRole('button', { name: 'Back Up First' }).isDisabled()).toBe(true);
    await field.fill('DELETE');
    await page.getByRole('button', { name: 'Back Up First' }).click();

    const result = page.getByTestId('delete-result');
    await result.waitFor({ timeout: 60_000 });
    await page.getByText('All 3 Samples Deleted').waitFor();
    await result.getByText('3 samples on your Medieval, slots 221 to 999').waitFor();
    expect(await page.evaluate(() => window.__simulatedMidi.soundSlots('EP-1320'))).toEqual([
      3, 220,
    ]);
    await result.getByRole('button', { name: 'Done' }).click();
    expect(await page.getByTestId('backup-row').count()).toBe(1);
    await context.close();
  });

  it('resets a device holding only two projects, and both counts then read 0', async () => {
    const page = await simulatedMidiPage(suite.browser);
    const context = page.context();
    await page.goto(`${suite.app.url}#/backup-restore`);
    await page.getByTestId('backup-restore-page').waitFor();
    await page.evaluate(() =>
      window.__simulatedMidi.plug('EP-133', {
        model: 'EP-133',
        serial: 'K0133',
        projectFolders: [1, 2],
        soundNames: { 1: 'kick', 2: 'snare', 40: 'hat' },
      }),
    );
    await page.waitForFunction(
      () => document.querySelector('[data-testid=backup-status]')?.textContent === 'Ready',
    );
    const headerCount = page.getByTestId('storage-count');
    await page.waitForFunction(
      () => document.querySelector('[data-testid=storage-count]')?.textContent === '3 / 999',
    );
    await page.getByText('3 samples on the device', { exact: false }).waitFor();

    await page.getByTestId('erase-device').getByRole('button', { name: 'Factory Reset' }).click();
    await page
      .getByText('3 samples and all project data will be deleted', { exact: false })
      .waitFor();
    await page.getByPlaceholder('Type DELETE').fill('DELETE');
    const notices = await watchNotices(page);
    await page.getByRole('button', { name: 'Continue Without Backup' }).click();
    expect((await notices.shown('Factory Reset Done', { timeout: 60_000 })).message).toBe(
      'Factory reset done. Every sample and project on the EP is cleared.',
    );
    expect(await page.getByText('Factory reset failed').count()).toBe(0);
    await page.waitForFunction(
      () => document.querySelector('[data-testid=storage-count]')?.textContent === '0 / 999',
    );
    expect(await headerCount.textContent()).toBe('0 / 999');
    await page.getByText('0 samples on the device', { exact: false }).waitFor();
    expect(await page.evaluate(() => window.__simulatedMidi.soundSlots('EP-133'))).toEqual([]);
    await context.close();
  });
});
