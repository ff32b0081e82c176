// The USB Recorder page through kestrin-headless with the fake audio input: the page lists the
// input, its meters move, a take is recorded, listed and trimmed into a new "-edit" file.
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import type { Browser, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { bundleScript, launchBrowser, startHeadless, type HeadlessApp } from './fixtures';

const PAGE = `<!doctype html><html><head><meta charset="utf-8"><title>recorder</title></head>
<body><p id="status">loading</p><div id="root"></div><script src="/recorder-e2e.js"></script></body></html>`;
const INPUT = 'Kestrin Test Input';

let app: HeadlessApp;
let browser: Browser;
let page: Page;

beforeAll(async () => {
  const script = await bundleScript('pages/usbRecorder.tsx');
  app = await startHeadless();
  browser = await launchBrowser();
  page = await browser.newPage();
  // Served on the host's own origin, so the page's bridge calls are the host's own.
  await page.route(`${app.origin}/recorder-e2e*`, (route) =>
    new URL(route.request().url()).pathname.endsWith('.js')
      ? route.fulfill({ body: script, contentType: 'text/javascript' })
      : route.fulfill({ body: PAGE, contentType: 'text/html' }),
  );
  await page.goto(`${app.origin}/recorder-e2e.html?token=${app.token}`);
  await page.waitForFunction(() => document.getElementById('status')?.textContent === 'ready');
});

afterAll(async () => {
  await browser?.close();
  await app?.stop();
});

const recordings = () => join(app.home, '.local/share/app.kestrin.desktop/usb-recordings');

interface IndexFile {
  takes: { name: string; fileName: string; state: string; frames: number; staleFiles?: string[] }[];
}

describe('the USB Recorder page', () => {
  it('lists the fake input, meters it, records a take, lists it and trims it', async () => {
    await page.evaluate(async (name) => {
      const t = (
        window as unknown as {
          recorderTest: { invoke: (c: string, a: unknown) => Promise<unknown>; mount(): void };
        }
      ).recorderTest;
      await t.invoke('plugin:kestrin-test|audio_add_input', { name, amplitude: 0.5 });
      t.mount();
    }, INPUT);
    await page.getByRole('textbox', { name: 'Input Device' }).waitFor();
    expect(await page.getByRole('textbox', { name: 'Input Device' }).inputValue()).toBe(INPUT);
    await page.getByText('Ready to Record').waitFor();

    // A sine at half scale reads about -6 dB once the meters move.
    await page.waitForFunction(() =>
      [...document.querySelectorAll('[data-testid="level-meter"]')].some(
        (m) => Number(m.getAttribute('aria-valuenow')) > -10,
      ),
    );

    await page.getByRole('button', { name: 'Record' }).click();
    await page.getByText('Recording', { exact: true }).waitFor();
    await page.waitForFunction(
      () => document.querySelector('[data-testid="elapsed"]')?.textContent?.endsWith('0:02'),
      undefined,
      { timeout: 20_000 },
    );
    await page.getByRole('button', { name: 'Stop Recording' }).click();
    const row = page.getByTestId('take-row');
    await row.getByText('Take 1').waitFor();
    expect(await row.textContent()).toContain('Stereo, 48 kHz');

    const readIndex = () =>
      JSON.parse(readFileSync(join(recordings(), 'takes.json'), 'utf8')) as IndexFile;
    // The list shows the change at once; the file follows when its write lands.
    await expect.poll(() => readIndex().takes[0]?.state, { timeout: 10_000 }).toBe('done');
    const before = readIndex();
    expect(before.takes).toEqual([expect.objectContaining({ name: 'Take 1', state: 'done' })]);
    const original = before.takes[0].fileName;
    expect(before.takes[0].frames).toBeGreaterThan(48000);

    await page.getByRole('button', { name: 'Trim and Fade Take 1' }).click();
    const start = page.getByRole('slider', { name: 'Trim Start' });
    await start.waitFor();
    await start.focus();
    await page.keyboard.press('PageUp');
    await page.getByText(/^Keeping \d+\.\d\d of \d+\.\d\d seconds$/).waitFor();
    await page.getByRole('button', { name: 'Save Take' }).click();
    await page.getByRole('slider', { name: 'Trim Start' }).waitFor({ state: 'detached' });

    let after: IndexFile = before;
    await expect
      .poll(
        () => {
          after = readIndex();
          return after.takes[0]?.staleFiles === undefined && after.takes[0]?.fileName !== original;
        },
        { timeout: 10_000 },
      )
      .toBe(true);
    expect(after.takes[0].fileName).toMatch(/^take-\d{8}-\d{6}-edit(-\d+)?\.wav$/);
    expect(after.takes[0].frames).toBe(before.takes[0].frames - 48000);
    expect(existsSync(join(recordings(), after.takes[0].fileName))).toBe(true);
    expect(existsSync(join(recordings(), original))).toBe(false);
  }, 60_000);
});
