// The Auto-Sampler test page (pages/autoSampler.tsx) on a headless host's origin, and what its
// tests read back: the exported WAV files.
import type { Browser, Page } from 'playwright-core';
import { bundleScript, type HeadlessApp } from './fixtures';

const PAGE = `<!doctype html><html><head><meta charset="utf-8"><title>auto-sampler</title></head>
<body><p id="status">loading</p><div id="root"></div><script src="/auto-sampler-e2e.js"></script></body></html>`;

/** Opens the test page (with `query`, e.g. "native=1") and waits until it is ready to mount. */
export async function openAutoSamplerPage(
  browser: Browser,
  app: HeadlessApp,
  query = '',
): Promise<Page> {
  const script = await bundleScript('pages/autoSampler.tsx');
  const page = await browser.newPage();
  await page.route(`${app.origin}/auto-sampler-e2e*`, (route) =>
    new URL(route.request().url()).pathname.endsWith('.js')
      ? route.fulfill({ body: script, contentType: 'text/javascript' })
      : route.fulfill({ body: PAGE, contentType: 'text/html' }),
  );
  await page.goto(`${app.origin}/auto-sampler-e2e.html?token=${app.token}&${query}`);
  await page.waitForFunction(() => document.getElementById('status')?.textContent === 'ready');
  return page;
}

/** Picks `option` in the page's select labelled `label`. */
export async function choose(page: Page, label: string, option: RegExp | string) {
  await page.getByRole('textbox', { name: label }).click();
  await page.getByRole('option', { name: option }).first().click();
}

export interface Wav {
  rate: number;
  channels: number;
  samples: Int16Array;
}

export function readWav(bytes: Uint8Array): Wav {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  let rate = 0;
  let channels = 0;
  for (let at = 12; at + 8 <= bytes.length;) {
    const id = String.fromCharCode(...bytes.subarray(at, at + 4));
    const size = view.getUint32(at + 4, true);
    if (id === 'fmt ') {
      channels = view.getUint16(at + 10, true);
      rate = view.getUint32(at + 12, true);
    }
    if (id === 'data') {
      const data = bytes.slice(at + 8, at + 8 + size);
      return { rate, channels, samples: new Int16Array(data.buffer) };
    }
    at += 8 + size + (size & 1);
  }
  throw new Error('no data chunk');
}

export const rms = (s: Int16Array, from: number, to: number) => {
  let sum = 0;
  const end = Math.min(to, s.length);
  for (let i = from; i < end; i++) sum += s[i] * s[i];
  return Math.sqrt(sum / Math.max(1, end - from));
};

export const peak = (s: Int16Array, from: number, to: number) => {
  let p = 0;
  for (let i = from; i < Math.min(to, s.length); i++) p = Math.max(p, Math.abs(s[i]));
  return p;
};
