// The Project Library page through the real app in kestrin-headless with a simulated EP-40: a
// pull whose sound download fails shows "Incomplete" and Retry fills it; sending into P03 with a
// backup first leaves the backup in the library and the replaced project in the Recycle Bin, and
// sending into an unused slot asks nothing; converting for the EP-133 adds the converted copy; a
// shift range of rows makes a set.
import { describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { projectArchive } from '../test-support/projects/projectFixture';
import { headlessSuite, simulatedMidiPage, watchNotices } from './fixtures';

const suite = headlessSuite({ openPage: false });

declare const window: {
  __simulatedMidi: {
    plug(n: string, o: object): void;
    injectFault(n: string, m: object, a: object, times?: number): void;
    clearFaults(n: string): void;
  };
  location: Location;
};

const rowOf = (page: Page, name: string) =>
  page.locator(`[data-testid=project-row][data-name="${name}"]`);

async function rowAction(page: Page, name: string, action: string) {
  await page.getByRole('button', { name: `Actions for ${name}` }).click();
  await page.getByRole('menuitem', { name: action }).click();
}

describe('the Project Library with a simulated EP-40', () => {
  it('pulls with a retry, sends into P03 with a backup, and converts for the EP-133', async () => {
    const page = await simulatedMidiPage(suite.browser);
    const context = page.context();
    await page.goto(`${suite.app.url}#/project-library`);
    await page.getByTestId('project-library-page').waitFor();

    const empty = Array.from(new Uint8Array(1024));
    const projectBytes: Record<number, number[]> = {};
    for (let n = 1; n <= 9; n++) projectBytes[n] = empty;
    projectBytes[1] = Array.from(
      projectArchive({
        pads: {
          a: [
            [1, 1],
            [2, 2],
          ],
        },
        bpm: 100,
      }),
    );
    projectBytes[3] = Array.from(projectArchive({ pads: { b: [[1, 3]] }, bpm: 90 }));
    await page.evaluate((bytes) => {
      window.__simulatedMidi.plug('EP-40', {
        model: 'EP-40',
        serial: 'R0051',
        soundNames: { 1: 'kick', 2: 'snare', 3: 'hat' },
        projectBytes: bytes,
      });
      // Sound 2 cannot be read until the faults are taken back.
      window.__simulatedMidi.injectFault(
        'EP-40',
        { op: 'get-init', slot: 2 },
        { kind: 'refuse', text: 'busy' },
        1000,
      );
    }, projectBytes);

    // Copy from Device: one sound does not copy.
    await page.getByRole('button', { name: 'Copy from Device' }).click();
    await page.getByRole('button', { name: 'Copy to Library' }).click();
    await page.getByText('Project Pulled, Sounds Missing').waitFor();
    await rowOf(page, 'Project 1').getByText('Incomplete').waitFor();

    // Retry fills it once the sound can be read.
    await page.evaluate(() => window.__simulatedMidi.clearFaults('EP-40'));
    const notices = await watchNotices(page);
    await page.getByTestId('missing-sounds-notice').getByRole('button', { name: 'Retry' }).click();
    expect((await notices.shown('All Sounds Copied')).message).toBe(
      'Project 1 now has all 2 of its sounds.',
    );
    await rowOf(page, 'Project 1').getByText('2 pads').waitFor();
    expect(await rowOf(page, 'Project 1').getByText('Incomplete').count()).toBe(0);

    // Send to Device into P03, backing it up first.
    await rowAction(page, 'Project 1', 'Send to Device');
    await page.getByRole('textbox', { name: 'Target Slot' }).click();
    await page.getByRole('option', { name: 'Project 3' }).click();
    await page.getByRole('button', { name: 'Send', exact: true }).click();
    await page.getByText('Back Up Project 3 First?').waitFor();
    await page.getByRole('button', { name: 'Back Up First' }).click();
    await page.getByText('Project 1 is in Project 3 on your EP.').waitFor();
    await page.getByTestId('send-dialog').waitFor({ state: 'detached' });
    await page.locator('[data-testid=project-row][data-name^="Project 3 before push"]').waitFor();

    // An unused slot is said to be empty, and sending there asks nothing about a backup.
    await rowAction(page, 'Project 1', 'Send to Device');
    await page.getByRole('textbox', { name: 'Target Slot' }).click();
    await page.getByRole('option', { name: 'Project 5' }).click();
    await page.getByText(/^Project 5 is empty\./).waitFor();
    await page.getByRole('button', { name: 'Send', exact: true }).click();
    await page.getByText('Project 1 is in Project 5 on your EP.').waitFor();
    expect(await page.getByText('Back Up Project 5 First?').count()).toBe(0);
    await page.getByTestId('send-dialog').waitFor({ state: 'detached' });

    // Convert for the EP-133.
    await rowAction(page, 'Project 1', 'Convert for Another Device…');
    await page.getByTestId('conversion-preview').waitFor();
    await page.getByRole('button', { name: 'Add to Library' }).click();
    await notices.shown('Project Converted');
    await rowOf(page, 'Project 1 (EP-133 K.O. II)').waitFor();

    // Three rows chosen with a shift range make a set, in the order chosen.
    await page.getByRole('checkbox', { name: 'Select Project 1 (EP-133 K.O. II)' }).click();
    await page.getByRole('checkbox', { name: 'Select Project 1', exact: true }).click({
      modifiers: ['Shift'],
    });
    await page.getByText('3 selected').waitFor();
    await page.getByRole('button', { name: 'Create Set from Selected' }).click();
    await page.getByRole('textbox', { name: 'Set name' }).fill('Gig');
    await page.getByRole('button', { name: 'Create Set', exact: true }).click();
    await page.waitForFunction(() => window.location.hash.includes('/project-sets?set='));

    // The project P03 held is in the Recycle Bin.
    await page.evaluate(() => (window.location.hash = '#/recycle-bin'));
    await page.getByText('P03, replaced by Project 1').waitFor();
    await context.close();
  });
});
