// Restoring a backup onto a simulated EP-1320 through the real app in kestrin-headless: a sample
// whose slot holds a factory sound goes to a free slot, and the project's pad follows it there.
import { Buffer } from 'node:buffer';
import { describe, expect, it } from 'vitest';
import { projectArchive } from '../test-support/projects/projectFixture';
import { strToU8, zipSync } from 'fflate';
import { encodeWav16 } from '../src/audio/wav';
import { readPadReferences } from '../src/projects/padReferences';
import { headlessSuite, simulatedMidiPage } from './fixtures';

const suite = headlessSuite({ openPage: false });

declare const window: {
  __simulatedMidi: {
    plug(n: string, o: object): void;
    soundSlots(n: string): number[];
    projectBytes(n: string, p: number): number[] | null;
  };
};

const samples = Int16Array.from({ length: 1_000 }, (_, i) => ((i * 37) % 2000) - 1000);

/** A full backup as the app writes one: its records, the sample in slot 3 and project 01. */
function backupFile(): Uint8Array {
  const wav = encodeWav16(samples, 46_875, 1);
  const json = (v: unknown) => strToU8(JSON.stringify(v));
  return zipSync({
    'meta.json': json({ device_name: 'EP-1320', device_version: '2.0.5', pak_type: 'user' }),
    'manifest.json': json({
      version: '1.0.0',
      deviceModel: 'EP-1320',
      deviceSerial: 'M1320',
      timestamp: '2026-03-03T10:00:00.000Z',
      type: 'full',
      sounds: [
        {
          slot: 3,
          filename: '003 mine.wav',
          name: 'mine',
          size: samples.length * 2,
          metadata: { name: 'mine', channels: 1, samplerate: 46_875 },
        },
      ],
      appVersion: '1.0.0',
      totalSampleSize: samples.length * 2,
    }),
    'sounds/003 mine.wav': wav,
    'projects/P01.tar': projectArchive({ pads: { a: [[1, 3]] } }),
  });
}

describe('restoring a backup onto a simulated EP-1320', () => {
  it('puts a sample that collides with a factory slot in a free slot and reports it', async () => {
    const page = await simulatedMidiPage(suite.browser);
    const context = page.context();
    await page.goto(`${suite.app.url}#/backup-restore`);
    await page.getByTestId('backup-restore-page').waitFor();
    await page.evaluate(() =>
      window.__simulatedMidi.plug('EP-1320', {
        model: 'EP-1320',
        serial: 'M1320',
        soundNames: { 3: 'horn' },
      }),
    );
    await page.waitForFunction(
      () => document.querySelector('[data-testid=backup-status]')?.textContent === 'Ready',
    );

    const section = page.getByTestId('restore-from-backup');
    await section.getByText('Full Device').click();
    await page.setInputFiles('[data-testid="restore-file-input"]', {
      name: 'mine.pak',
      mimeType: 'application/octet-stream',
      buffer: Buffer.from(backupFile()),
    });
    const review = page.getByTestId('restore-review');
    await review.waitFor({ timeout: 30_000 });
    await review
      .getByText("Factory sound, can't be replaced. A free slot is used instead.")
      .waitFor();
    await review.getByRole('button', { name: 'Restore Full Device' }).click();

    const summary = page.getByTestId('restore-summary');
    await summary.waitFor({ timeout: 60_000 });
    expect(await summary.textContent()).toContain(
      "Restore CompleteYour EP now has this backup's 1 sample and 1 project.",
    );
    expect(await page.evaluate(() => window.__simulatedMidi.soundSlots('EP-1320'))).toEqual([
      3, 221,
    ]);
    const project = await page.evaluate(() => window.__simulatedMidi.projectBytes('EP-1320', 1));
    const pads = readPadReferences(Uint8Array.from(project ?? [])).references;
    expect(pads.map((p) => p.slot)).toEqual([221]);
    await section.getByRole('button', { name: 'Done' }).click();
    await section.getByRole('button', { name: 'Select Device Backup' }).waitFor();
    await context.close();
  });
});
