// The interface's sampler protocol in a real browser, against the simulated sampler.
//
// Production builds must never ship the simulator, so nothing here goes through the app's own
// bundle: the test bundles two scripts with Vite in memory and serves them, with a small page,
// on an origin of its own through Playwright's request routing:
//   - an init script (like the desktop program's web MIDI bridge script) that puts a simulated
//     MIDI access behind `navigator.requestMIDIAccess` before any page script runs;
//   - the page's script: the unchanged protocol code, which finds, connects and lists.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Browser, Page } from 'playwright-core';
import { bundleScript, launchBrowser } from './fixtures';

const ORIGIN = 'http://sampler-e2e.test';

const PAGE = `<!doctype html>
<html><head><meta charset="utf-8"><title>sampler</title></head>
<body>
<p id="status">loading</p><p id="device"></p><ul id="sounds"></ul>
<script src="/page.js"></script>
</body></html>`;

let browser: Browser;
let pageScript: string;
let initScript: string;

beforeAll(async () => {
  [initScript, pageScript] = await Promise.all([
    bundleScript('pages/simulatedMidiInit.ts'),
    bundleScript('pages/samplerSounds.ts'),
  ]);
  browser = await launchBrowser();
});

afterAll(async () => {
  await browser?.close();
});

async function openPage(): Promise<Page> {
  const p = await browser.newPage();
  await p.route(`${ORIGIN}/**`, (route) => {
    const path = new URL(route.request().url()).pathname;
    if (path === '/page.js')
      return route.fulfill({ body: pageScript, contentType: 'text/javascript' });
    return route.fulfill({ body: PAGE, contentType: 'text/html' });
  });
  await p.addInitScript({ content: initScript });
  await p.goto(`${ORIGIN}/`);
  await p.waitForFunction(() => document.getElementById('status')?.textContent !== 'loading');
  return p;
}

describe('a page with simulated MIDI access', () => {
  it('connects to a simulated EP-40 and lists its sounds', async () => {
    const page = await openPage();
    expect(await page.textContent('#status')).toBe('waiting for a device');
    await page.evaluate(() => {
      const midi = (window as unknown as { __simulatedMidi: { plug(n: string, o: object): void } })
        .__simulatedMidi;
      midi.plug('EP-40', {
        model: 'EP-40',
        serial: 'RDM0042',
        chunkSize: 8192,
        soundNames: { 1: 'kick', 2: 'snare', 905: 'my loop' },
      });
    });
    await page.waitForFunction(() => {
      const text = document.getElementById('status')?.textContent ?? '';
      return text === 'listed' || text.startsWith('failed');
    });
    expect(await page.textContent('#status')).toBe('listed');
    expect(await page.textContent('#device')).toBe('EP-40 RDM0042 chunk 8192');
    expect(await page.locator('#sounds li').allTextContents()).toEqual([
      '001.pcm kick 4001',
      '002.pcm snare 4002',
      '905.pcm my loop 4905',
    ]);
    await page.close();
  });
});
