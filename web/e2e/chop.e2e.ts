// Chopping through kestrin-headless with a simulated EP-40 connected: a loop of four hits is
// opened in Sample Tools, chopped at its transients and placed on pads 1 to 4 of a kit, which
// one undo takes back to the single sample; for an EP-133 the slices go to its free slots, and a
// slot filled by someone else in the middle of a run stops it before that slot.
import { describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { encodeWav16 } from '../src/audio/wav';
import { headlessSuite, simulatedMidiPage } from './fixtures';

const suite = headlessSuite({ openPage: false });

declare const window: {
  __simulatedMidi: {
    plug(name: string, options: object): void;
    soundBytes(name: string, slot: number): number[] | null;
    fillSlotAfter(name: string, match: { op: string }, slot: number, soundName: string): void;
  };
};

/** A quarter second at 44.1 kHz per hit, each starting with a short decaying burst. */
function hits(count = 4): number[] {
  const rate = 44100;
  const samples = new Int16Array((rate / 4) * count);
  for (let hit = 0; hit < count; hit++) {
    const at = hit * (rate / 4);
    for (let i = 0; i < 4000; i++)
      samples[at + i] = Math.round(20000 * Math.sin(i / 4) * Math.exp(-i / 600));
  }
  return [...encodeWav16(samples, rate, 1)];
}

async function drop(page: Page, name: string, bytes: number[]) {
  await page.evaluate(
    ([n, b]) => {
      const dt = new DataTransfer();
      dt.items.add(new File([Uint8Array.from(b)], n, { type: 'audio/wav' }));
      document
        .querySelector('[data-testid=sample-drop]')!
        .dispatchEvent(
          new DragEvent('drop', { dataTransfer: dt, bubbles: true, cancelable: true }),
        );
    },
    [name, bytes] as const,
  );
}

/** The Sample Editor in a fresh browser context with the simulated web MIDI access. */
async function openEditor(): Promise<Page> {
  const page = await simulatedMidiPage(suite.browser);
  await page.goto(`${suite.app.url}#/sample-editor`);
  await page.waitForSelector('[data-testid=sample-drop]');
  return page;
}

/**
 * The editor with an EP-133 whose slots 900 to 905 are used, and the chop window open on a loop
 * of `count` hits.
 */
async function editorWithEp133(count = 4, file = 'Four Hits.wav'): Promise<Page> {
  const page = await openEditor();
  const used = Object.fromEntries([900, 901, 902, 903, 904, 905].map((s) => [s, `s${s}`]));
  await page.evaluate(
    (names) =>
      window.__simulatedMidi.plug('EP-133', {
        model: 'EP-133',
        serial: 'K0050',
        soundNames: names,
      }),
    used,
  );
  await page.waitForFunction(
    () => document.querySelector('[data-testid=storage-count]')?.textContent === '6 / 999',
    undefined,
    { timeout: 60_000 },
  );

  await page.getByText('One Shot', { exact: true }).click();
  await drop(page, file, hits(count));
  await page.getByRole('button', { name: 'Sample Tools' }).click();
  await page
    .getByRole('dialog', { name: `Edit Sample: ${file}` })
    .getByRole('button', { name: 'Chop Sample…' })
    .click();
  return page;
}

const rows = (page: Page) =>
  page.$$eval('[data-sample-name]', (r) => r.map((e) => e.getAttribute('data-sample-name')));

describe('chopping a sample', () => {
  it('chops a loop of four hits onto four pads for a connected EP-40', async () => {
    const page = await openEditor();
    await page.evaluate(() =>
      window.__simulatedMidi.plug('EP-40', {
        model: 'EP-40',
        serial: 'R0050',
        soundNames: { 1: 'kick' },
      }),
    );

    await page.getByText('One Shot', { exact: true }).click();
    await drop(page, 'Four Hits.wav', hits());
    await page.getByRole('button', { name: 'Sample Tools' }).click();
    const tools = page.getByRole('dialog', { name: 'Edit Sample: Four Hits.wav' });
    await tools.getByRole('button', { name: 'Chop Sample…' }).click();

    const chop = page.getByRole('dialog', { name: 'Chop Sample' });
    // The connected EP-40 takes a kit, so the description names no model.
    await chop.getByText('Places kept slices on pads 1 to 8.', { exact: true }).waitFor({
      timeout: 60_000,
    });
    await chop
      .getByTestId('chop-count')
      .filter({ hasText: /^Kept 4 of 4$/ })
      .waitFor({ timeout: 60_000 });
    // The drum classes follow the onsets; the slices are named after them.
    await expect
      .poll(() => chop.getByTestId('chop-slices').locator('[data-slice]').allTextContents())
      .toEqual(
        ['Slice 1', 'Slice 2', 'Slice 3', 'Slice 4'].map((s) =>
          expect.stringMatching(new RegExp(`${s}.*Hit$`)),
        ),
      );
    await chop.getByRole('button', { name: 'Place 4 on Pads' }).click();

    await page.getByText('4 slices placed on pads 1 to 4.').waitFor();
    await page.waitForFunction(() => document.querySelectorAll('[data-sample-name]').length === 4);
    // Slices for an EP-40 kit carry their drum class; plain tones are "Hit".
    expect(await rows(page)).toEqual([
      'Four Hits_01_Hit.wav',
      'Four Hits_02_Hit.wav',
      'Four Hits_03_Hit.wav',
      'Four Hits_04_Hit.wav',
    ]);

    await page.getByRole('button', { name: 'Undo Chop Sample' }).click({ timeout: 15_000 });
    await page.waitForFunction(
      () =>
        [...document.querySelectorAll('[data-sample-name]')]
          .map((e) => e.getAttribute('data-sample-name'))
          .join() === 'Four Hits.wav',
      undefined,
      { timeout: 15_000 },
    );
    await page.context().close();
  });

  it('sends four slices to the free slots of a connected EP-133', async () => {
    const page = await editorWithEp133();
    const chop = page.getByRole('dialog', { name: 'Chop Sample' });
    // No kit for the EP-133: the window opens on Send to Device.
    await chop.getByText('Sends each kept slice to its own free slot, from 900 up.').waitFor();
    expect(await chop.getByRole('radio', { name: 'Drum Kit' }).count()).toBe(0);
    await chop
      .getByTestId('chop-count')
      .filter({ hasText: /^Kept 4 of 4$/ })
      .waitFor({ timeout: 60_000 });
    await chop.getByRole('button', { name: 'Send 4 to Device' }).click();

    const confirm = page.getByRole('dialog', { name: 'Send Slices to Device' });
    await confirm.getByText(/^4 slices go to slots 906 to 909 on your /).waitFor();
    await confirm.getByRole('button', { name: 'Send 4 to Device' }).click();
    await chop.getByText('All 4 Slices Sent').waitFor({ timeout: 60_000 });
    const sizes = await page.evaluate(() =>
      [906, 907, 908, 909].map((s) => window.__simulatedMidi.soundBytes('EP-133', s)?.length ?? 0),
    );
    for (const n of sizes) expect(n).toBeGreaterThan(0);
    await page.context().close();
  });

  it('stops before a slot filled during the run and sends the rest to the next free slots', async () => {
    const page = await editorWithEp133(3, 'Three Hits.wav');
    const chop = page.getByRole('dialog', { name: 'Chop Sample' });
    await chop
      .getByTestId('chop-count')
      .filter({ hasText: /^Kept 3 of 3$/ })
      .waitFor({ timeout: 60_000 });
    // Another tool writes slot 907 while the first slice is on its way to 906.
    await page.evaluate(() =>
      window.__simulatedMidi.fillSlotAfter('EP-133', { op: 'put-init' }, 907, 'Other'),
    );
    await chop.getByRole('button', { name: 'Send 3 to Device' }).click();
    const confirm = page.getByRole('dialog', { name: 'Send Slices to Device' });
    await confirm.getByText(/^3 slices go to slots 906 to 908 on your /).waitFor();
    await confirm.getByRole('button', { name: 'Send 3 to Device' }).click();

    await chop.getByText('Slot 907 Was Filled').waitFor({ timeout: 60_000 });
    await chop
      .getByText('It was filled while sending, so I stopped before it. 1 of 3 slices sent.')
      .waitFor();
    const filler = await page.evaluate(() => window.__simulatedMidi.soundBytes('EP-133', 907));
    expect(filler?.length).toBe(4_907);

    await chop.getByRole('button', { name: 'Send Remaining (2)' }).click();
    const rest = page.getByRole('dialog', { name: 'Send Slices to Device' });
    await rest.getByText('1 of 3 already on the device.').waitFor();
    await rest.getByText(/^2 slices go to slots 908 to 909 on your /).waitFor();
    await rest.getByRole('button', { name: 'Send Remaining (2)' }).click();
    await chop.getByText('All 2 Slices Sent').waitFor({ timeout: 60_000 });

    const slots = await page.evaluate(() =>
      [906, 907, 908, 909].map((s) => window.__simulatedMidi.soundBytes('EP-133', s)?.length ?? 0),
    );
    expect(slots[1]).toBe(4_907);
    for (const n of [slots[0], slots[2], slots[3]]) expect(n).toBeGreaterThan(0);
    await page.context().close();
  });
});
