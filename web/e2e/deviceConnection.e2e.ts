// The device connection in a browser: the real app through kestrin-headless finds a simulated
// sampler by itself and shows its storage in the header; the demo EP lists its sounds.
import { describe, expect, it } from 'vitest';
import type { Browser } from 'playwright-core';
import { bundleScript, headlessSuite } from './fixtures';

const suite = headlessSuite({ openPage: false });

/** The simulated access stays in place: the host's web MIDI bridge script cannot replace it. */
const PIN_SIMULATED_MIDI = `Object.defineProperty(navigator, 'requestMIDIAccess', {
  configurable: false, writable: false, value: navigator.requestMIDIAccess });`;

async function openWithSimulatedMidi(browser: Browser, url: string) {
  const init = await bundleScript('pages/simulatedMidiInit.ts');
  const context = await browser.newContext();
  await context.addInitScript({ content: `${init}\n${PIN_SIMULATED_MIDI}` });
  const page = await context.newPage();
  await page.goto(url);
  await page.waitForSelector('[data-testid=header-title]');
  return { page, context };
}

describe('the device connection', () => {
  it('connects a plugged sampler by itself and shows its storage in the header', async () => {
    const { page, context } = await openWithSimulatedMidi(
      suite.browser,
      `${suite.app.url}#/device-info`,
    );
    expect(await page.getAttribute('[data-testid=device-chip]', 'aria-label')).toBe(
      'No EP. Choose Device',
    );
    await page.evaluate(() => {
      const midi = (window as unknown as { __simulatedMidi: { plug(n: string, o: object): void } })
        .__simulatedMidi;
      midi.plug('EP-133', {
        model: 'EP-133',
        serial: 'K0042',
        soundNames: { 1: 'kick', 2: 'snare', 3: 'hat' },
      });
    });
    await page.waitForFunction(
      () => document.querySelector('[data-testid=storage-count]')?.textContent === '3 / 999',
    );
    expect(await page.textContent('[data-testid=device-chip-name]')).toBe('EP-133');
    expect(await page.getAttribute('[data-testid=device-chip]', 'data-status')).toMatch(
      /^(connected|busy)$/,
    );
    expect(await page.textContent('[data-testid=storage-percent]')).toMatch(/^\d+%$/);
    await context.close();
  });
});

describe('the demo device', () => {
  it('lists the demo sounds', async () => {
    const script = await bundleScript('pages/deviceDemo.ts');
    const page = await suite.browser.newPage();
    const origin = 'http://device-demo.test';
    await page.route(`${origin}/**`, (route) =>
      new URL(route.request().url()).pathname === '/page.js'
        ? route.fulfill({ body: script, contentType: 'text/javascript' })
        : route.fulfill({
            contentType: 'text/html',
            body: '<!doctype html><p id="status">loading</p><p id="device"></p><ul id="sounds"></ul><script src="/page.js"></script>',
          }),
    );
    await page.goto(`${origin}/`);
    await page.waitForFunction(() => document.getElementById('status')?.textContent !== 'loading');
    expect(await page.textContent('#status')).toBe('listed');
    expect(await page.textContent('#device')).toBe(
      'EP-40 Riddim EP40DEMO 48 sounds, 47185920 free',
    );
    const sounds = await page.locator('#sounds li').allTextContents();
    expect(sounds).toHaveLength(48);
    expect(sounds[0]).toBe('001.pcm ark kick 47919');
    expect(sounds.at(-1)).toMatch(/^80[0-9]\.pcm loop \d+ \d+$/);
    await page.close();
  });
});
