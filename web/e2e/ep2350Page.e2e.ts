// The EP-2350 page in headless Chromium against kestrin-headless and a fixture mic: the page is
// served on the host's own origin (through Playwright's routing), so its bridge calls the real
// EP-2350 commands.
import { beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { bundleScript, headlessSuite, type PageBridge } from './fixtures';

declare const window: { __kestrinBridge: PageBridge };

const suite = headlessSuite();
const PAGE = `<!doctype html>
<html><head><meta charset="utf-8"><title>ep2350</title></head>
<body><div id="root"></div><script src="/ep2350-page.js"></script></body></html>`;

let script: string;

beforeAll(async () => {
  script = await bundleScript('pages/ep2350Page.ts');
});

async function openPage(): Promise<Page> {
  const page = await suite.browser.newPage();
  await page.route(`${suite.app.origin}/ep2350-page*`, (route) =>
    new URL(route.request().url()).pathname.endsWith('.js')
      ? route.fulfill({ body: script, contentType: 'text/javascript' })
      : route.fulfill({ body: PAGE, contentType: 'text/html' }),
  );
  await page.goto(`${suite.app.origin}/ep2350-page.html?token=${suite.app.token}`);
  return page;
}

const CONFIG = JSON.stringify(
  {
    name: 'Fixture',
    samples: [
      { file: '1.wav', playmode: 'hold', pos: 0 },
      { file: 'gone.wav', playmode: 'oneshot', pos: 2 },
    ],
  },
  null,
  2,
);

describe('the EP-2350 page through kestrin-headless', () => {
  it("shows the mic's slots from its config and files", async () => {
    await suite.page.evaluate(
      (config) =>
        window.__kestrinBridge.invoke('plugin:kestrin-test|ep2350_add_mic', {
          name: 'TINGDISK',
          disk: 'sdb',
          serial: 'EP2350-0042',
          files: { 'config.json': config, '1.wav': 'RIFF0000WAVE' },
        }),
      CONFIG,
    );
    const page = await openPage();
    await page.getByText('Pack: Fixture').waitFor();
    expect(await page.getByText('ting', { exact: true }).count()).toBe(1);
    const first = page.getByTestId('slot-0');
    expect(await first.getByText('1.wav').count()).toBe(1);
    expect(await first.getByText('Plays while held · 12 B').count()).toBe(1);
    expect(await page.getByTestId('slot-2').getByText('Not on the device').count()).toBe(1);
    expect(await page.getByText('A Sample File Is Missing').count()).toBe(1);
    await page.close();
  });
});
