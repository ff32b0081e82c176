// Sending from the Sample Editor through the real app and kestrin-headless, against a simulated
// EP-133: Ctrl+E hands the built sample to the File Manager, and a click on a slot writes it
// there once the overwrite is confirmed; an edit opened from a slot goes straight back into it,
// its old sample kept in the Recycle Bin first; Add to Pack puts the sample into a new pack.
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
declare const window: {
  __simulatedMidi: SimulatedMidi;
  editorTest: {
    invoke(command: string, args: object): Promise<unknown>;
    mount(): void;
    openFromSlot(name: string, origin: object): void;
  };
};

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

const SLOT_PAGE = `<!doctype html><html><head><meta charset="utf-8"><title>slot</title></head>
<body><p id="status">loading</p><div id="root"></div><script src="/slot-e2e.js"></script></body></html>`;

describe('sending an edit back to its slot', () => {
  it('keeps the old sample in the Recycle Bin, then replaces the slot', async () => {
    const script = await bundleScript('pages/sampleEditorSlot.tsx');
    const page = await suite.browser.newPage();
    const { origin, token } = suite.app;
    await page.route(`${origin}/slot-e2e*`, (route) =>
      new URL(route.request().url()).pathname.endsWith('.js')
        ? route.fulfill({ body: script, contentType: 'text/javascript' })
        : route.fulfill({ body: SLOT_PAGE, contentType: 'text/html' }),
    );
    await page.goto(`${origin}/slot-e2e.html?token=${token}`);
    await page.waitForFunction(() => document.getElementById('status')?.textContent === 'ready');
    await page.evaluate(() => {
      window.__simulatedMidi.plug('EP-133', {
        model: 'EP-133',
        serial: 'K0177',
        soundNames: { 5: 'Snare' },
      });
      window.editorTest.mount();
    });
    const old = await page.evaluate(() => window.__simulatedMidi.soundBytes('EP-133', 5));
    // The simulated sampler's node of a sound is its slot.
    await page.evaluate(() =>
      window.editorTest.openFromSlot('Snare.wav', {
        slot: 5,
        nodeId: 5,
        deviceSerial: 'K0177',
        deviceModel: 'EP-133',
      }),
    );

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
      (c) => window.editorTest.invoke(c, {}),
      `${LIB}recycle_list`,
    )) as { name: string; capture: { members: { hash: string }[] } }[];
    // The bin is the whole run's: the other test here keeps its slot's old sample too.
    const kept = bin.filter((e) => e.name === 'Snare');
    expect(kept).toHaveLength(1);
    const bytes = await page.evaluate(
      async ([c, hash]) => Array.from((await window.editorTest.invoke(c, { hash })) as Uint8Array),
      [`${LIB}read_object`, kept[0].capture.members[0].hash] as const,
    );
    expect(bytes).toEqual(old);
    await page.close();
  });
});
