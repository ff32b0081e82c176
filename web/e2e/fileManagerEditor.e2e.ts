// Opening samples from the File Manager in the Sample Editor, through the real app,
// kestrin-headless and a simulated EP-40: a multisample opens split into its zones (with the
// notice when their key ranges had to change), a one-shot opened over them asks first, and a
// multisample whose zones are not known opens as one sample only after its question.
import { describe, it } from 'vitest';
import { headlessSuite, simulatedMidiPage } from './fixtures';

const suite = headlessSuite({ openPage: false });

interface SimulatedMidi {
  plug(name: string, options: object): void;
}
declare const window: { __simulatedMidi: SimulatedMidi; location: Location };

const zone = (start: number, end: number, lo: number, hi: number, root: number) => ({
  'sample.start': start,
  'sample.end': end,
  'sample.lokey': lo,
  'sample.hikey': hi,
  'sound.rootnote': root,
});

describe('Open in Sample Editor', () => {
  it('opens a multisample in its zones, a one-shot over it and a zoneless multisample after asking', async () => {
    const page = await simulatedMidiPage(suite.browser);
    const context = page.context();
    await page.goto(`${suite.app.url}#/file-manager`);
    await page.waitForSelector('[data-testid=header-title]');
    // Slot 12's 2,006 frames in two zones; the first leaves the keys below 10 uncovered.
    const keys = {
      'sample.mode': 'multi',
      'sound.playmode': 'key',
      regions: [zone(0, 1000, 10, 59, 48), zone(1000, 2006, 60, 127, 72)],
    };
    await page.evaluate(
      (settings) =>
        window.__simulatedMidi.plug('EP-40', {
          model: 'EP-40',
          serial: 'R0040',
          // A device that sends zones back, which the samplers do not: the zones opened here
          // stand for those the zone memory would give.
          returnsZones: true,
          soundNames: { 5: 'Snare', 12: 'Keys', 20: 'Pad' },
          soundSettings: { channels: 1, samplerate: 46_875, format: 's16' },
          // Slot 20 says it is a multisample but its zones never came back.
          slotSettings: { 12: settings, 20: { 'sample.mode': 'multi' } },
        }),
      keys,
    );
    await page.waitForSelector('[data-testid=fm-row-12] >> text=Keys', { timeout: 90_000 });

    const openFromRow = async (slot: number) => {
      await page
        .getByTestId(`fm-row-${slot}`)
        .getByRole('button', { name: 'More actions' })
        .click();
      await page.getByRole('menuitem', { name: 'Open in Sample Editor' }).click();
    };

    await openFromRow(12);
    await page.waitForFunction(() => window.location.hash.startsWith('#/sample-editor'));
    await page
      .getByRole('alert')
      .filter({ hasText: 'Zone ranges adjusted' })
      .getByText(
        'Some zone ranges in this sample were adjusted on load so every zone keeps its root note and key coverage stays gap-free. Check the Range column before re-exporting.',
      )
      .waitFor({ timeout: 60_000 });
    const mode = (value: string) =>
      page
        .locator(`input[type=radio][value=${value}]:checked`)
        .first()
        .waitFor({ state: 'attached', timeout: 30_000 });
    await mode('multisample');
    await page.getByText('Keys 1.wav').first().waitFor();
    await page.getByText('Keys 2.wav').first().waitFor();

    await page.evaluate(() => (window.location.hash = '#/file-manager'));
    await page.waitForSelector('[data-testid=fm-row-5] >> text=Snare', { timeout: 60_000 });
    await openFromRow(5);
    const ask = page.getByRole('dialog', { name: 'Replace Current Samples?' });
    await ask
      .getByText(
        'Loading the sample "Snare" replaces the 2 samples in the editor and renames the preset to match.',
      )
      .waitFor({ timeout: 30_000 });
    await ask.getByRole('button', { name: 'Replace 2 Samples' }).click();
    await page.waitForFunction(() => window.location.hash.startsWith('#/sample-editor'));
    await mode('single');
    // It keeps the slot it came from, so it can go straight back.
    await page.getByRole('button', { name: 'Send to Slot 5' }).waitFor({ timeout: 30_000 });

    // A multisample without known zones opens as one sample only when the user says so.
    await page.evaluate(() => (window.location.hash = '#/file-manager'));
    await page.waitForSelector('[data-testid=fm-row-20] >> text=Pad', { timeout: 60_000 });
    await openFromRow(20);
    const oneSample = page.getByRole('dialog', { name: 'Open as One Sample?' });
    await oneSample
      .getByText(
        "Teenage Engineering's EP-40 firmware doesn't send multisample zones back over USB, and Kestrin doesn't have a copy of this one's zones, so a copy would lose them.",
      )
      .waitFor({ timeout: 30_000 });
    await oneSample.getByRole('button', { name: 'Open Anyway' }).click();
    const again = page.getByRole('dialog', { name: 'Replace Current Sample?' });
    await again
      .getByText(
        'Loading the sample "Pad" replaces the sample in the editor and renames the preset to match.',
      )
      .waitFor({ timeout: 30_000 });
    await again.getByRole('button', { name: 'Replace 1 Sample' }).click();
    await page.getByRole('button', { name: 'Send to Slot 20' }).waitFor({ timeout: 30_000 });
    await context.close();
  }, 240_000);
});
