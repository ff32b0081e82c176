// The Auto-Sampler page on the desktop window's road, through the capture plugin and the real
// ALSA input: kestrin-headless runs on a sound card made of files (kestrin-alsa-rig feeds its
// "Rig Synth" input a 1 kHz tone in real time), the page records a three-note session from it,
// each note a take in the recordings folder's auto-sampler/ that is read back and removed, and
// the exported samples hold the card's tone.
import { spawn, type ChildProcess } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { createInterface } from 'node:readline';
import { unzipSync } from 'fflate';
import type { Browser, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { choose, openAutoSamplerPage, readWav } from './autoSamplerPage';
import { launchBrowser, startHeadless, watchNotices, type HeadlessApp } from './fixtures';

const rigBinary =
  process.env.KESTRIN_ALSA_RIG ??
  resolve(__dirname, '../../build/release/platform/audio/kestrin-alsa-rig');

let rigDir: string;
let rig: ChildProcess;
let app: HeadlessApp;
let browser: Browser;
let page: Page;

type TestWindow = {
  autoSamplerTest: { mount(): void; invoke(c: string, a?: unknown): Promise<unknown> };
};

beforeAll(async () => {
  if (!existsSync(rigBinary)) throw new Error(`build kestrin-alsa-rig first: ${rigBinary}`);
  rigDir = mkdtempSync(join(tmpdir(), 'kestrin-rig-'));
  rig = spawn(rigBinary, [rigDir], { stdio: ['pipe', 'pipe', 'inherit'] });
  await new Promise<void>((ok, fail) => {
    createInterface({ input: rig.stdout! }).once('line', (l) =>
      l === 'ready' ? ok() : fail(new Error(l)),
    );
    rig.once('exit', (code) => fail(new Error(`kestrin-alsa-rig exited with ${code}`)));
  });
  app = await startHeadless(undefined, [], {
    KESTRIN_TEST_ALSA_RIG: rigDir,
    ALSA_CONFIG_PATH: join(rigDir, 'asoundrc'),
  });
  browser = await launchBrowser(['--autoplay-policy=no-user-gesture-required']);
  page = await openAutoSamplerPage(browser, app, 'native=1');
});

afterAll(async () => {
  await browser?.close();
  await app?.stop();
  if (rig && rig.exitCode === null) {
    const exited = new Promise((r) => rig.once('exit', r));
    rig.stdin?.end();
    await exited;
  }
  if (rigDir) rmSync(rigDir, { recursive: true, force: true });
});

/** Sign changes per second of a sample's channel 0. */
function crossingsPerSecond(samples: Int16Array, rate: number): number {
  let n = 0;
  for (let i = 1; i < samples.length; i++) if (samples[i - 1] < 0 !== samples[i] < 0) n++;
  return n / (samples.length / rate);
}

describe('the Auto-Sampler through the capture plugin', () => {
  it('records three notes from the ALSA input as takes, read back and removed', async () => {
    await page.evaluate(() => (window as unknown as TestWindow).autoSamplerTest.mount());
    await page.getByText('MIDI Devices Available').waitFor();
    await choose(page, 'Audio Input Device', 'Rig Synth');
    await choose(page, 'MIDI Output Device', 'Test Synth');
    await choose(page, 'Lowest Note', 'C4 (60)');
    await choose(page, 'Highest Note', 'F#4 (66)');
    await page.getByText('3 samples').waitFor();
    await page.getByLabel('Sustain Time (ms)').fill('500');
    await page.getByLabel('Post-Note Time (ms)').fill('300');
    // The card's level shows before the session, through the plugin's meters.
    await page.waitForFunction(
      () => parseInt(document.querySelector('[data-testid=input-level]')?.textContent ?? '') >= 5,
    );

    await page.getByRole('button', { name: 'Start Recording' }).click();
    await page
      .getByText('3 samples recorded — use Export buttons below')
      .waitFor({ timeout: 60_000 });

    const dir = (await page.evaluate(() =>
      (window as unknown as TestWindow).autoSamplerTest.invoke(
        'plugin:vantorel-capture|recordings_dir',
      ),
    )) as string;
    // The input the session held stayed listed, so it is still the chosen one.
    expect(await page.getByRole('textbox', { name: 'Audio Input Device' }).inputValue()).toBe(
      'Rig Synth',
    );
    // Each note was a take there, and none is left behind.
    expect(readdirSync(join(dir, 'auto-sampler'))).toEqual([]);

    const saveTo = join(app.home, 'Downloads', 'rig.zip');
    mkdirSync(join(app.home, 'Downloads'), { recursive: true });
    await page.evaluate(
      (path) =>
        (window as unknown as TestWindow).autoSamplerTest.invoke(
          'plugin:kestrin-test|queue_dialog_answers',
          { pick: [[path]] },
        ),
      saveTo,
    );
    const notices = await watchNotices(page);
    await page.getByRole('button', { name: 'Export ZIP' }).click();
    await notices.shown('Export Complete');
    const zip = unzipSync(new Uint8Array(readFileSync(saveTo)));
    expect(Object.keys(zip).sort()).toEqual(['C4.wav', 'D#4.wav', 'F#4.wav']);
    for (const name of Object.keys(zip)) {
      const wav = readWav(zip[name]);
      expect([wav.rate, wav.channels]).toEqual([22050, 1]);
      // At least the sustain and the post-note of the card's tone: 1 kHz crosses zero 2,000
      // times a second.
      expect(wav.samples.length / wav.rate).toBeGreaterThan(0.5);
      expect(crossingsPerSecond(wav.samples, wav.rate)).toBeGreaterThan(1900);
      expect(crossingsPerSecond(wav.samples, wav.rate)).toBeLessThan(2100);
    }
  });
});
