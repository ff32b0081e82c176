// Sending from the Sample Editor through the real app and kestrin-headless, against a simulated
// EP-133: Ctrl+E hands the built sample to the File Manager, and a click on a slot writes it
// there once the overwrite is confirmed.
import { describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { sineWav } from '../test-support/audio/fixtures';
import { bundleScript, headlessSuite } from './fixtures';

const suite = headlessSuite({ openPage: false });

const PIN_SIMULATED_MIDI = `Object.defineProperty(navigator, 'requestMIDIAccess', {
  configurable: false, writable: false, value: navigator.requestMIDIAccess });`;

interface SimulatedMidi {
  plug(name: string, options: object): void;
  soundBytes(name: string, slot: number): number[] | null;
}
declare const window: { __simulatedMidi: SimulatedMidi };

async function openEditorWithSampler(): Promise<Page> {
  const init = await bundleScript('pages/simulatedMidiInit.ts');
  const context = await suite.browser.newContext();
  await context.addInitScript({ content: `${init}\n${PIN_SIMULATED_MIDI}` });
  const page = await context.newPage();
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
