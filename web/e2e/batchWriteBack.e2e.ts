// Two samples go from the File Manager to the Batch Processor and come back over the slots they
// came from, through the real app and kestrin-headless against a simulated EP-133.
import { describe, expect, it } from 'vitest';
import { headlessSuite, simulatedMidiPage, watchNotices } from './fixtures';

const suite = headlessSuite({ openPage: false });

/**
 * A quiet sine of whole cycles as 16-bit bytes: smooth and ending at rest, so the batch's trip to
 * 22,050 Hz and the device's conversion back keep its peak (a cut mid-cycle rings at the end).
 */
function sine(frames: number, cycles: number): number[] {
  const out = new Int16Array(frames);
  for (let i = 0; i < frames; i++)
    out[i] = Math.round(6000 * Math.sin((2 * Math.PI * cycles * i) / frames));
  return [...new Uint8Array(out.buffer)];
}

interface SimulatedMidi {
  plug(name: string, options: object): void;
  soundBytes(name: string, slot: number): number[] | null;
  sound(name: string, slot: number): { metadata: Record<string, unknown> } | null;
  soundSlots(name: string): number[];
}
declare const window: { __simulatedMidi: SimulatedMidi };

describe('the Batch Processor write-back', () => {
  it('processes two slots opened from the File Manager and overwrites only those slots', async () => {
    const page = await simulatedMidiPage(suite.browser);
    const context = page.context();
    await page.goto(`${suite.app.url}#/file-manager`);
    await page.waitForSelector('[data-testid=header-title]');
    await page.evaluate(
      (soundPcm) =>
        window.__simulatedMidi.plug('EP-133', {
          model: 'EP-133',
          serial: 'KWB01',
          soundNames: { 1: 'Kick', 2: 'Snare', 3: 'Hat' },
          soundPcm,
          soundSettings: { channels: 1, samplerate: 46_875 },
        }),
      { 1: sine(4_000, 20), 2: sine(4_000, 30) },
    );
    await page.waitForSelector('[data-testid=fm-row-3] >> text=Hat', { timeout: 90_000 });
    const bytes = (slot: number) =>
      page.evaluate((s) => window.__simulatedMidi.soundBytes('EP-133', s), slot);
    const before = await Promise.all([1, 2, 3].map(bytes));

    await page.click('[data-testid=fm-row-1]');
    await page.click('[data-testid=fm-row-2]', { modifiers: ['Shift'] });
    await page.waitForSelector('[data-testid=fm-selection-summary] >> text=/^2 selected/');
    await page.getByTestId('fm-row-1').getByRole('button', { name: 'More actions' }).click();
    await page.getByRole('menuitem', { name: 'Open 2 in Batch Processor' }).click();

    await page.getByTestId('batch-row').nth(1).waitFor({ timeout: 60_000 });
    expect(await page.getByTestId('batch-row').count()).toBe(2);
    await page.getByText('Send Back to Device', { exact: true }).click();
    await page.getByRole('button', { name: 'Send Back (Overwrite)' }).click();

    // Back in the File Manager, the overwrite is confirmed before anything is written.
    const confirm = page.getByRole('dialog', { name: 'Overwrite 2 Samples' });
    await confirm.waitFor({ timeout: 60_000 });
    await confirm
      .getByText('written back over 2 original slots (1, 2).', { exact: false })
      .waitFor();
    const notices = await watchNotices(page);
    await confirm.getByRole('button', { name: 'Overwrite', exact: true }).click();
    expect((await notices.shown('Write-Back Complete', { timeout: 60_000 })).message).toBe(
      '2 of 2 samples written to the device.',
    );

    const after = await Promise.all([1, 2, 3].map(bytes));
    for (const i of [0, 1]) {
      expect(after[i]?.length).toBeGreaterThan(0);
      expect(after[i]).not.toEqual(before[i]);
      // The batch's default chain normalises the peak to -6 dB, which the originals were not.
      const pcm = new Int16Array(Uint8Array.from(after[i]!).buffer);
      expect(Math.max(...pcm.map(Math.abs)) / 32768).toBeCloseTo(10 ** (-6 / 20), 1);
      // Stored at the rate the EP-133 plays, whatever rate the batch wrote.
      const slot = i + 1;
      const written = await page.evaluate((s) => window.__simulatedMidi.sound('EP-133', s), slot);
      expect(written?.metadata.samplerate).toBe(46_875);
    }
    expect(after[2]).toEqual(before[2]);
    expect(await page.evaluate(() => window.__simulatedMidi.soundSlots('EP-133'))).toEqual([
      1, 2, 3,
    ]);
    await context.close();
  }, 240_000);
});
