// Sending from the Sample Editor through the real app and kestrin-headless, against a simulated
// EP-133: Ctrl+E hands the built sample to the File Manager, and a click on a slot writes it
// there once the overwrite is confirmed; an edit opened from a slot goes straight back into it,
// its old sample kept in the Recycle Bin first; Add to Pack puts the sample into a new pack.
import { describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { sineWav } from '../test-support/audio/fixtures';
import { headlessSuite, simulatedMidiPage } from './fixtures';

const suite = headlessSuite({ openPage: false });

interface SimulatedMidi {
  plug(name: string, options: object): void;
  soundBytes(name: string, slot: number): number[] | null;
}
declare const window: {
  __simulatedMidi: SimulatedMidi;
  __kestrinBridge: { invoke(command: string, args: object): Promise<unknown> };
};

async function openEditorWithSampler(): Promise<Page> {
  const page = await simulatedMidiPage(suite.browser);
  await page.goto(`${suite.app.url}#/sample-editor`);
  await page.waitForSelector('[data-testid=sample-drop]');
  return page;
}

async function drop(page: Page, name: string, bytes: Uint8Array) {
  await page.evaluate(
    ([n, list]) => {
      const dt = new DataTransfer();
      dt.items.add(new File([Uint8Array.from(list)], n));
      document
        .querySelector('[data-testid=sample-drop]')!
        .dispatchEvent(
          new DragEvent('drop', { dataTransfer: dt, bubbles: true, cancelable: true }),
        );
    },
    [name, Array.from(bytes)] as const,
  );
}

describe('sending from the Sample Editor', () => {
  it('hands the sample to the File Manager with Ctrl+E and writes it to the slot clicked', async () => {
    const page = await openEditorWithSampler();
    await page.evaluate(() =>
      window.__simulatedMidi.plug('EP-133', {
        model: 'EP-133',
        serial: 'K0133',
        soundNames: { 1: 'Kick' },
      }),
    );
    await page.getByText('One Shot', { exact: true }).click();
    await drop(page, 'Tone.wav', sineWav(440, 44100, 4410));
    await page.getByRole('slider', { name: 'Start', exact: true }).waitFor();
    await page.getByRole('button', { name: 'Send to Device' }).waitFor();
    await page.waitForFunction(
      () =>
        !(
          [...document.querySelectorAll('button')].find(
            (b) => b.textContent === 'Send to Device',
          ) as HTMLButtonElement
        ).disabled,
      undefined,
      { timeout: 90_000 },
    );
    await page.locator('body').press('Control+e');
    await page.waitForSelector('[data-testid=fm-pending]', { timeout: 30_000 });
    await page.waitForSelector('[data-testid=fm-row-1] >> text=Kick', { timeout: 90_000 });
    const before = await page.evaluate(
      () => window.__simulatedMidi.soundBytes('EP-133', 1)?.length,
    );
    await page.click('[data-testid=fm-row-1]');
    await page.getByRole('button', { name: 'Overwrite', exact: true }).click();
    await page.waitForFunction(
      (n) => (window.__simulatedMidi.soundBytes('EP-133', 1)?.length ?? 0) !== n,
      before,
      { timeout: 60_000 },
    );
    await page.waitForSelector('[data-testid=fm-pending]', { state: 'detached', timeout: 30_000 });
    expect(await page.locator('[data-testid=fm-pending]').count()).toBe(0);
  });
});

describe('adding to a pack from the Sample Editor', () => {
  it('puts the sample into a new pack that the Sample Packs page opens', async () => {
    const page = await openEditorWithSampler();
    await page.getByText('One Shot', { exact: true }).click();
    await drop(page, 'Tone.wav', sineWav(440, 44100, 4410));
    await page.getByRole('slider', { name: 'Start', exact: true }).waitFor();
    await page.getByRole('button', { name: 'Add to Pack', exact: true }).click();
    const window_ = page.getByRole('dialog', { name: 'Add to Pack' });
    await window_.getByRole('radio', { name: 'New Pack' }).waitFor();
    await window_.getByLabel('Pack Name').fill('Editor Pack');
    await window_.getByRole('button', { name: 'Add to Pack', exact: true }).click();
    await page.getByText(/" is in Editor Pack\.$/).waitFor({ timeout: 60_000 });
    await page.getByRole('button', { name: 'Open Pack' }).click();
    await page.waitForFunction(() => location.hash.startsWith('#/sample-packs?pack='));
    await page.getByText('Editor Pack').first().waitFor({ timeout: 30_000 });
    await page.context().close();
  });
});

describe('sending an edit back to its slot', () => {
  it('keeps the old sample in the Recycle Bin, then replaces the slot', async () => {
    // Opened from the File Manager, as the user does: the editor holds the slot it came from.
    const page = await simulatedMidiPage(suite.browser);
    const context = page.context();
    await page.goto(`${suite.app.url}#/file-manager`);
    await page.waitForSelector('[data-testid=header-title]');
    await page.evaluate(() =>
      window.__simulatedMidi.plug('EP-133', {
        model: 'EP-133',
        serial: 'K0177',
        soundNames: { 5: 'Snare' },
      }),
    );
    await page.waitForSelector('[data-testid=fm-row-5] >> text=Snare', { timeout: 90_000 });
    const old = await page.evaluate(() => window.__simulatedMidi.soundBytes('EP-133', 5));
    await page.getByTestId('fm-row-5').getByRole('button', { name: 'More actions' }).click();
    await page.getByRole('menuitem', { name: 'Open in Sample Editor' }).click();

    const back = page.getByRole('button', { name: 'Send to Slot 5' });
    await back.waitFor();
    await page.waitForFunction(
      () =>
        !(
          [...document.querySelectorAll('button')].find(
            (b) => b.textContent === 'Send to Slot 5',
          ) as HTMLButtonElement
        ).disabled,
      undefined,
      { timeout: 90_000 },
    );
    await back.click();
    const confirm = page.getByRole('dialog', { name: 'Replace Sample in Slot 5?' });
    await confirm.getByRole('button', { name: 'Overwrite', exact: true }).click();
    await page
      .getByText('uploaded to slot 5. The old sample is in the recycle bin.', {
        exact: false,
      })
      .waitFor({ timeout: 90_000 });

    const now = await page.evaluate(() => window.__simulatedMidi.soundBytes('EP-133', 5));
    expect(now).not.toEqual(old);
    const LIB = 'plugin:vantorel-library|';
    const bin = (await page.evaluate(
      (c) => window.__kestrinBridge.invoke(c, {}),
      `${LIB}recycle_list`,
    )) as { name: string; capture: { members: { hash: string }[] } }[];
    // The bin is the whole run's: the other test here keeps its slot's old sample too.
    const kept = bin.filter((e) => e.name === 'Snare');
    expect(kept).toHaveLength(1);
    const bytes = await page.evaluate(
      async ([c, hash]) =>
        Array.from((await window.__kestrinBridge.invoke(c, { hash })) as Uint8Array),
      [`${LIB}read_object`, kept[0].capture.members[0].hash] as const,
    );
    expect(bytes).toEqual(old);
    await context.close();
  }, 240_000);
});
