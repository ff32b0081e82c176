// Project Sets through the real app in kestrin-headless with a simulated EP-40: the device's three
// projects are saved as a set, the set loads into P01 to P03, and each slot reads back the
// project that was sent.
import { describe, expect, it } from 'vitest';
import { projectArchive } from '../test-support/projects/projectFixture';
import { headlessSuite, simulatedMidiPage } from './fixtures';

const suite = headlessSuite({ openPage: false });

declare const window: {
  __simulatedMidi: {
    plug(n: string, o: object): void;
    projectBytes(n: string, slot: number): number[] | null;
  };
};

describe('project sets on a simulated EP-40', () => {
  it('saves the device as a set and loads the set of three into P01 to P03', async () => {
    const page = await simulatedMidiPage(suite.browser);
    const context = page.context();
    await page.goto(`${suite.app.url}#/project-sets`);

    // Three projects in P04 to P06; the other slots hold empty projects.
    const empty = Array.from(new Uint8Array(1024));
    const projectBytes: Record<number, number[]> = {};
    for (let n = 1; n <= 9; n++) projectBytes[n] = empty;
    const members = [4, 5, 6].map((n, i) =>
      Array.from(projectArchive({ pads: { a: [[1, i + 1]] }, bpm: 90 + i })),
    );
    members.forEach((bytes, i) => (projectBytes[4 + i] = bytes));
    await page.evaluate(
      (bytes) =>
        window.__simulatedMidi.plug('EP-40', {
          model: 'EP-40',
          serial: 'R0040',
          soundNames: { 1: 'kick', 2: 'snare', 3: 'hat' },
          projectBytes: bytes,
        }),
      projectBytes,
    );

    await page.getByLabel('New set name').fill('Friday');
    await page.getByRole('button', { name: 'Save Device as Set' }).click();
    await page.getByText('Created “Friday” from 3 projects on your device.').waitFor();
    await page.getByTestId('set-member').nth(2).waitFor();
    expect(await page.getByTestId('set-member').count()).toBe(3);

    await page.getByRole('button', { name: 'Send to Device' }).click();
    const overwrites = page.getByTestId('load-overwrites');
    await overwrites.waitFor();
    expect(await overwrites.textContent()).toBe('No project on your device will be written over.');
    await page.getByRole('button', { name: 'Load Set' }).click();
    await page.getByText('Set Loaded').waitFor();
    await page.getByText('Loaded 3 projects into P01 to P03.').waitFor();

    const slots = await page.evaluate(() =>
      [1, 2, 3].map((n) => window.__simulatedMidi.projectBytes('EP-40', n)),
    );
    expect(slots).toEqual(members);
    await context.close();
  });
});
