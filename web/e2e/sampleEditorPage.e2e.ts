// The Sample Editor's waveform, Sample Tools, zone lane and keyboard through kestrin-headless:
// marker drags by mouse and keys are one undo each, Trim to Markers and Reverse undo in turn,
// a zone split drags, and the A key sounds a note that fills and leaves `kestrinActiveNotes`.
import { describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { sineWav } from '../test-support/audio/fixtures';
import { headlessSuite } from './fixtures';

const suite = headlessSuite({ openPage: false });

async function drop(page: Page, files: { name: string; bytes: Uint8Array }[]) {
  await page.evaluate(
    (list) => {
      const dt = new DataTransfer();
      for (const f of list) dt.items.add(new File([new Uint8Array(f.bytes)], f.name));
      document
        .querySelector('[data-testid=sample-drop]')!
        .dispatchEvent(
          new DragEvent('drop', { dataTransfer: dt, bubbles: true, cancelable: true }),
        );
    },
    files.map((f) => ({ name: f.name, bytes: Array.from(f.bytes) })),
  );
}

async function openEditor() {
  const page = await suite.browser.newPage();
  await page.goto(`${suite.app.url}#/sample-editor`);
  await page.waitForSelector('[data-testid=sample-drop]');
  return page;
}

const text = (page: Page, prefix: string) =>
  page
    .getByText(new RegExp(`^${prefix}`))
    .first()
    .textContent();

async function center(page: Page, name: string) {
  const box = (await page.getByRole('slider', { name, exact: true }).boundingBox())!;
  return { x: box.x + box.width / 2, y: box.y + box.height / 2 };
}

describe('the Sample Editor page', () => {
  it('drags the start and end with the mouse and the keys, one undo each', async () => {
    const page = await openEditor();
    await page.getByText('One Shot', { exact: true }).click();
    await drop(page, [{ name: 'Tone.wav', bytes: sineWav(440, 44100, 44100) }]);
    await page.getByRole('slider', { name: 'Start', exact: true }).waitFor();
    expect(await text(page, 'In: ')).toBe('In: 0.000s');

    const at = await center(page, 'Start');
    await page.mouse.move(at.x, at.y);
    await page.mouse.down();
    for (let dx = 20; dx <= 120; dx += 20) await page.mouse.move(at.x + dx, at.y);
    await page.mouse.up();
    expect(await text(page, 'In: ')).not.toBe('In: 0.000s');

    await page.getByRole('button', { name: 'Undo Update Sample' }).first().click();
    expect(await text(page, 'In: ')).toBe('In: 0.000s');
    await page.getByRole('button', { name: 'Undo Load Sample' }).first().waitFor();

    const end = page.getByRole('slider', { name: 'End', exact: true });
    await end.focus();
    await page.keyboard.press('Shift+ArrowLeft');
    expect(await text(page, 'Out: ')).not.toBe('Out: 1.000s');
    await page.getByRole('button', { name: 'Undo Update Sample' }).first().click();
    expect(await text(page, 'Out: ')).toBe('Out: 1.000s');
    await page.getByRole('button', { name: 'Undo Load Sample' }).first().waitFor();
    await page.close();
  });

  it('trims to the markers and reverses in Sample Tools, then undoes both', async () => {
    const page = await openEditor();
    await page.getByText('One Shot', { exact: true }).click();
    await drop(page, [{ name: 'Tone.wav', bytes: sineWav(440, 44100, 44100) }]);
    await page.getByRole('button', { name: 'Sample Tools' }).click();
    const dialog = page.getByRole('dialog', { name: 'Edit Sample: Tone.wav' });
    await dialog.waitFor();
    const trim = dialog.getByRole('button', { name: 'Trim to Markers' });
    expect(await trim.isDisabled()).toBe(true);
    await dialog.getByRole('slider', { name: 'Start', exact: true }).focus();
    await page.keyboard.press('PageUp');
    await page.keyboard.press('PageUp');
    await trim.click();
    await page.getByText('Trimmed to markers').waitFor();
    await page.getByText(/^Out: 0\.9\d\ds$/).waitFor();
    await dialog.getByRole('button', { name: 'Reverse' }).click();
    await page.getByText('Reversed').waitFor();
    await dialog.getByRole('button', { name: 'Undo', exact: true }).click();
    await dialog.getByRole('button', { name: 'Undo', exact: true }).click();
    await page.getByText('Out: 1.000s').waitFor();
    await page.close();
  });

  it('drags a zone split of a multisample', async () => {
    const page = await openEditor();
    await drop(page, [
      { name: 'Piano C4.wav', bytes: sineWav(262, 44100, 4410) },
      { name: 'Piano E4.wav', bytes: sineWav(330, 44100, 4410) },
    ]);
    const split = page.getByRole('slider', { name: 'Split after Piano C4.wav' });
    await split.waitFor();
    expect(await split.getAttribute('aria-valuenow')).toBe('62');
    const lane = (await page.getByTestId('zone-lane').boundingBox())!;
    const at = await center(page, 'Split after Piano C4.wav');
    await page.mouse.move(at.x, at.y);
    await page.mouse.down();
    await page.mouse.move(at.x + lane.width / 128, at.y);
    await page.mouse.move(lane.x + (lane.width * 63.5) / 128 + 2, at.y);
    await page.mouse.up();
    await expect.poll(() => split.getAttribute('aria-valuenow')).toBe('63');
    await page.getByRole('button', { name: 'Undo Adjust Zone Range' }).waitFor();
    await page.close();
  });

  it('plays a note from the A key and lists it while held', async () => {
    const page = await openEditor();
    await drop(page, [{ name: 'Piano C4.wav', bytes: sineWav(262, 44100, 44100) }]);
    await page.getByRole('button', { name: 'C4, sample loaded' }).waitFor();
    await page.locator('body').click({ position: { x: 1, y: 1 } });
    await page.keyboard.down('a');
    await page.waitForFunction(
      () =>
        (window as unknown as { kestrinActiveNotes?: string[] }).kestrinActiveNotes?.length === 1,
    );
    const notes = await page.evaluate(
      () => (window as unknown as { kestrinActiveNotes: string[] }).kestrinActiveNotes,
    );
    expect(notes[0]).toMatch(/^mse-60-\d+$/);
    await page.keyboard.up('a');
    await page.waitForFunction(
      () =>
        (window as unknown as { kestrinActiveNotes?: string[] }).kestrinActiveNotes?.length === 0,
    );
    await page.close();
  });

  it('gives a sample row dropped on a key that root note', async () => {
    const page = await openEditor();
    await drop(page, [
      { name: 'Piano C4.wav', bytes: sineWav(262, 44100, 4410) },
      { name: 'Piano E4.wav', bytes: sineWav(330, 44100, 4410) },
    ]);
    const root = page.getByRole('textbox', { name: 'Root note of Piano C4.wav' });
    await root.waitFor();
    expect(await root.inputValue()).toBe('C4');
    await page.dragAndDrop('[data-sample-name="Piano C4.wav"]', '[data-note="62"]');
    await expect.poll(() => root.inputValue()).toBe('D4');
    await page.close();
  });

  it('shows the magnifier while a handle drags', async () => {
    const page = await openEditor();
    await page.getByText('Key', { exact: true }).click();
    await drop(page, [{ name: 'Tone.wav', bytes: sineWav(440, 44100, 44100) }]);
    const at = await center(page, 'End');
    await page.mouse.move(at.x, at.y);
    await page.mouse.down();
    await page.mouse.move(at.x - 30, at.y);
    const card = page.getByTestId('magnifier');
    await card.waitFor();
    expect(await card.textContent()).toMatch(/^End\d\.\d{3} s$/);
    await page.mouse.up();
    await card.waitFor({ state: 'detached' });
    await page.close();
  });
});
