// The Auto-Sampler page through kestrin-headless in Chromium with its fake capture device and a
// simulated MIDI access whose synth plays into the recorded stream: a two-note session is
// recorded, its ZIP holds one "<note>.wav" per note, each starting with the note's attack, and
// the same notes open in the Sample Editor. The input's live level shows outside the session and
// rises with a test note.
import { mkdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { unzipSync } from 'fflate';
import type { Browser, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { choose, openAutoSamplerPage, peak, readWav, rms } from './autoSamplerPage';
import { launchBrowser, startHeadless, watchNotices, type HeadlessApp } from './fixtures';

let app: HeadlessApp;
let browser: Browser;
let page: Page;

beforeAll(async () => {
  app = await startHeadless();
  browser = await launchBrowser([
    '--use-fake-ui-for-media-stream',
    '--use-fake-device-for-media-stream',
    '--autoplay-policy=no-user-gesture-required',
  ]);
  page = await openAutoSamplerPage(browser, app);
});

afterAll(async () => {
  await browser?.close();
  await app?.stop();
});

describe('the Auto-Sampler page', () => {
  it('records two notes and exports them as a ZIP of WAV files that keep their attacks', async () => {
    await page.evaluate(() =>
      (window as unknown as { autoSamplerTest: { mount(): void } }).autoSamplerTest.mount(),
    );
    await page.getByText('MIDI Devices Available').waitFor();
    await choose(page, 'Audio Input Device', /Fake/);
    await choose(page, 'MIDI Output Device', 'Test Synth');
    await choose(page, 'Lowest Note', 'C4 (60)');
    await choose(page, 'Highest Note', 'D#4 (63)');
    await page.getByText('2 samples').waitFor();
    await page.getByLabel('Sustain Time (ms)').fill('500');
    await page.getByLabel('Post-Note Time (ms)').fill('300');

    await page.getByRole('button', { name: 'Start Recording' }).click();
    // The session takes the input over from the level preview.
    expect(await page.getByTestId('input-level').count()).toBe(0);
    await page
      .getByText('2 samples recorded — use Export buttons below')
      .waitFor({ timeout: 30_000 });
    const heard = await page.evaluate(
      () => (window as unknown as { autoSamplerTest: { heard: string[] } }).autoSamplerTest.heard,
    );
    expect(heard).toEqual(['on:60', 'off:60', 'on:63', 'off:63']);

    // Once the session is over the preview reads the input again; a test note lifts its level.
    const level = page.getByTestId('input-level');
    await level.waitFor();
    await page.getByRole('button', { name: /^Test Note/ }).click();
    await page.waitForFunction(
      () => parseInt(document.querySelector('[data-testid=input-level]')?.textContent ?? '') >= 5,
    );

    const saveTo = join(app.home, 'Downloads', 'auto-sampler.zip');
    mkdirSync(join(app.home, 'Downloads'), { recursive: true });
    await page.evaluate(
      (path) =>
        (
          window as unknown as {
            autoSamplerTest: { invoke: (c: string, a: unknown) => Promise<unknown> };
          }
        ).autoSamplerTest.invoke('plugin:kestrin-test|queue_dialog_answers', {
          pick: [[path]],
        }),
      saveTo,
    );
    const notices = await watchNotices(page);
    await page.getByRole('button', { name: 'Export ZIP' }).click();
    const { message } = await notices.shown('Export Complete');
    expect(message).toMatch(/^Saved 2 samples as AutoSampler_\d{8}_\d{6}_\d{3}\.zip\.$/);

    const zip = unzipSync(new Uint8Array(readFileSync(saveTo)));
    expect(Object.keys(zip).sort()).toEqual(['C4.wav', 'D#4.wav']);
    for (const name of ['C4.wav', 'D#4.wav']) {
      const wav = readWav(zip[name]);
      expect([wav.rate, wav.channels]).toEqual([22050, 1]);
      const ms = (t: number) => Math.round((t * wav.rate) / 1000);
      // Trimmed to the note: the burst of the attack leads, well above the held level (taken as
      // its RMS, so one late gain step of a loaded machine's audio thread cannot hide it).
      const attack = peak(wav.samples, 0, ms(60));
      const held = rms(wav.samples, ms(250), ms(450));
      expect(attack).toBeGreaterThan(12_000);
      expect(attack).toBeGreaterThan(3 * held);
    }

    // The same samples open in the Sample Editor's multisample mode, one entry per note.
    await page.getByRole('button', { name: 'Open in Sample Editor' }).click();
    await page.getByText('Sample Editor opened').waitFor();
    await page.getByText('Successfully loaded 2 samples into the Sample Editor.').waitFor();
    const editor = await page.evaluate(() => {
      const t = (
        window as unknown as {
          autoSamplerTest: { editorFiles(): unknown; editorMode(): string };
        }
      ).autoSamplerTest;
      return { mode: t.editorMode(), files: t.editorFiles() };
    });
    expect(editor).toEqual({
      mode: 'multisample',
      files: [
        { name: 'C4.wav', rootNote: 60 },
        { name: 'D#4.wav', rootNote: 63 },
      ],
    });
  });
});
