// Backups through the real app in kestrin-headless with a simulated EP-40: a full device backup
// kept in the app, a copy of it exported to disk, both projects saved to the Project Library, every
// sample exported as WAV files, the kept backup loaded for review from its row, and the Device
// Info page's storage and backup age.
import { existsSync, mkdirSync, readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { unzipSync } from 'fflate';
import { describe, expect, it } from 'vitest';
import { projectArchive } from '../test-support/projects/projectFixture';
import { headlessSuite, simulatedMidiPage, watchNotices } from './fixtures';

const suite = headlessSuite({ openPage: false });

declare const window: {
  __simulatedMidi: { plug(n: string, o: object): void };
  __kestrinBridge: { invoke(c: string, a?: unknown): Promise<unknown> };
  location: Location;
};

/** Waits for a file the page writes through the host. */
async function fileAppears(path: string): Promise<Uint8Array> {
  for (;;) {
    if (existsSync(path)) {
      const bytes = new Uint8Array(readFileSync(path));
      if (bytes.length > 0) return bytes;
    }
    await new Promise((r) => setImmediate(r));
  }
}

describe('backups of a simulated EP-40', () => {
  it('backs up, exports a copy, saves the projects, exports the samples and shows the age', async () => {
    const page = await simulatedMidiPage(suite.browser);
    const context = page.context();
    await page.goto(`${suite.app.url}#/backup-restore`);
    await page.getByTestId('backup-restore-page').waitFor();
    const test = (command: string, args?: unknown) =>
      page.evaluate(([c, a]) => window.__kestrinBridge.invoke(`plugin:kestrin-test|${c}`, a), [
        command,
        args,
      ] as const);

    // Two projects with pads on sounds 1 and 2; the other seven slots hold empty projects.
    const empty = Array.from(new Uint8Array(1024));
    const projectBytes: Record<number, number[]> = {};
    for (let n = 1; n <= 9; n++) projectBytes[n] = empty;
    projectBytes[1] = Array.from(projectArchive({ pads: { a: [[1, 1]] }, bpm: 100 }));
    projectBytes[2] = Array.from(projectArchive({ pads: { b: [[2, 2]] }, bpm: 90 }));
    await page.evaluate(
      (bytes) =>
        window.__simulatedMidi.plug('EP-40', {
          model: 'EP-40',
          serial: 'R0040',
          soundNames: { 1: 'kick', 2: 'snare', 3: 'hat', 4: 'clap', 5: 'bass' },
          projectBytes: bytes,
        }),
      projectBytes,
    );

    const backUp = page.getByRole('button', { name: 'Back Up Device' });
    await page.waitForFunction(
      () => document.querySelector('[data-testid=backup-status]')?.textContent === 'Ready',
    );
    const notices = await watchNotices(page);
    await backUp.click();
    await page.getByTestId('backup-row').first().waitFor();
    expect(await page.getByTestId('backup-row').count()).toBe(1);
    await notices.shown('Backup Saved');

    // The copy on disk is the archive kept in the app, byte for byte.
    const data = join(suite.app.home, '.local/share/app.kestrin.desktop/device-backups');
    const folder = readdirSync(data).find((n) => !n.endsWith('.pending'))!;
    const kept = new Uint8Array(readFileSync(join(data, folder, 'backup.bin')));
    const copyPath = join(suite.app.home, 'Backups', 'copy.pak');
    mkdirSync(join(suite.app.home, 'Backups'), { recursive: true });
    await test('queue_dialog_answers', { pick: [[copyPath]] });
    await page.getByRole('button', { name: 'Backup actions' }).click();
    await page.getByRole('menuitem', { name: 'Export a Copy to Disk' }).click();
    expect(await fileAppears(copyPath)).toEqual(kept);
    const sounds = Object.keys(unzipSync(kept)).filter((n) => n.startsWith('/sounds/'));
    expect(sounds.length).toBe(5);

    // Both projects go to the Project Library.
    await page.locator('label', { hasText: /^All Projects$/ }).click();
    await page.getByRole('button', { name: 'Save to Library' }).click();
    await page.getByText('2 projects saved to library.').waitFor();

    // Every sample as a WAV in one ZIP.
    const zipPath = join(suite.app.home, 'Backups', 'samples.zip');
    await test('queue_dialog_answers', { pick: [[zipPath]] });
    await page.getByRole('button', { name: 'Export All Samples' }).click();
    const zip = unzipSync(await fileAppears(zipPath));
    expect(Object.keys(zip).sort()).toEqual([
      '001 kick.wav',
      '002 snare.wav',
      '003 hat.wav',
      '004 clap.wav',
      '005 bass.wav',
    ]);

    // The kept backup loads for review from its row, as a full device restore.
    await page.getByRole('button', { name: 'Backup actions' }).click();
    await page.getByRole('menuitem', { name: 'Restore' }).click();
    await page
      .getByRole('dialog', { name: 'Restore Backup' })
      .getByRole('button', { name: 'Restore Backup' })
      .click();
    const review = page.getByTestId('restore-review');
    await review.getByRole('button', { name: 'Restore Full Device' }).waitFor({ timeout: 30_000 });
    await review.getByText('5 samples already on the device, no upload needed').waitFor();
    await review.getByRole('button', { name: 'Cancel' }).click();

    await page.evaluate(() => (window.location.hash = '#/device-info'));
    await page.getByTestId('device-storage-used').waitFor();
    const status = page.getByTestId('device-backup-status');
    await status.getByText('Device backup: just now').waitFor();
    expect(await status.getAttribute('data-colour')).toBe('green');
    await context.close();
  });
});
