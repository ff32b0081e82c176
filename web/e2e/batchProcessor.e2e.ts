// The Batch Processor page through kestrin-headless in Chromium: three files, two of them named
// alike, go through the batch chain and come out as one ZIP saved through the export saver,
// each a 16-bit mono sampler WAV at the chosen rate with its settings record.
import { mkdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { unzipSync } from 'fflate';
import type { Browser, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import {
  bundleScript,
  launchBrowser,
  startHeadless,
  watchNotices,
  type HeadlessApp,
} from './fixtures';

const PAGE = `<!doctype html><html><head><meta charset="utf-8"><title>batch</title></head>
<body><p id="status">loading</p><div id="root"></div><script src="/batch-e2e.js"></script></body></html>`;

let app: HeadlessApp;
let browser: Browser;
let page: Page;

beforeAll(async () => {
  const script = await bundleScript('pages/batchProcessor.tsx');
  app = await startHeadless();
  browser = await launchBrowser();
  page = await browser.newPage();
  await page.route(`${app.origin}/batch-e2e*`, (route) =>
    new URL(route.request().url()).pathname.endsWith('.js')
      ? route.fulfill({ body: script, contentType: 'text/javascript' })
      : route.fulfill({ body: PAGE, contentType: 'text/html' }),
  );
  await page.goto(`${app.origin}/batch-e2e.html?token=${app.token}`);
  await page.waitForFunction(() => document.getElementById('status')?.textContent === 'ready');
});

afterAll(async () => {
  await browser?.close();
  await app?.stop();
});

/** A 16-bit stereo WAV of a sine with a DC offset, at 44.1 kHz. */
function sineWav(seconds: number, hz: number): Buffer {
  const rate = 44100;
  const frames = Math.round(seconds * rate);
  const out = Buffer.alloc(44 + frames * 4);
  out.write('RIFF', 0);
  out.writeUInt32LE(36 + frames * 4, 4);
  out.write('WAVEfmt ', 8);
  out.writeUInt32LE(16, 16);
  out.writeUInt16LE(1, 20);
  out.writeUInt16LE(2, 22);
  out.writeUInt32LE(rate, 24);
  out.writeUInt32LE(rate * 4, 28);
  out.writeUInt16LE(4, 32);
  out.writeUInt16LE(16, 34);
  out.write('data', 36);
  out.writeUInt32LE(frames * 4, 40);
  for (let i = 0; i < frames; i++) {
    const v = Math.round(8000 * Math.sin((2 * Math.PI * hz * i) / rate)) + 1000;
    out.writeInt16LE(v, 44 + i * 4);
    out.writeInt16LE(v, 46 + i * 4);
  }
  return out;
}

function chunk(bytes: Uint8Array, id: string): Uint8Array | undefined {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  for (let at = 12; at + 8 <= bytes.length;) {
    const size = view.getUint32(at + 4, true);
    if (String.fromCharCode(...bytes.subarray(at, at + 4)) === id)
      return bytes.subarray(at + 8, at + 8 + size);
    at += 8 + size + (id === 'LIST' ? 0 : size & 1);
  }
  return undefined;
}

describe('the Batch Processor page', () => {
  it('processes three files and saves one ZIP with their names, the second kick numbered', async () => {
    await page.evaluate(() =>
      (window as unknown as { batchTest: { mount(): void } }).batchTest.mount(),
    );
    await page.getByRole('button', { name: 'Add Files' }).waitFor();
    for (const target of ['mode', 'upload', 'parameters', 'export'])
      expect(await page.locator(`[data-tour="batch-processor.${target}"]`).count()).toBe(1);
    await page.setInputFiles('[data-testid="batch-files"]', [
      { name: 'kick.wav', mimeType: 'audio/wav', buffer: sineWav(0.3, 60) },
      { name: 'snare.wav', mimeType: 'audio/wav', buffer: sineWav(0.2, 200) },
      { name: 'kick.wav', mimeType: 'audio/wav', buffer: sineWav(0.4, 80) },
    ]);
    await page.getByTestId('batch-row').nth(2).waitFor();
    expect(await page.getByTestId('batch-row').count()).toBe(3);
    expect(await page.getByText('44.1k · Stereo').count()).toBe(3);

    const saveTo = join(app.home, 'Downloads', 'batch.zip');
    mkdirSync(join(app.home, 'Downloads'), { recursive: true });
    await page.evaluate(
      (path) =>
        (
          window as unknown as {
            batchTest: { invoke: (c: string, a: unknown) => Promise<unknown> };
          }
        ).batchTest.invoke('plugin:kestrin-test|queue_dialog_answers', { pick: [[path]] }),
      saveTo,
    );
    const notices = await watchNotices(page);
    await page.getByRole('button', { name: 'Process Files' }).click();
    expect((await notices.shown('Export Complete')).message).toBe(
      'Saved 3 files as Batch Processed.zip.',
    );
    await page.getByText('3 of 3 files processed successfully').waitFor();

    const zip = unzipSync(new Uint8Array(readFileSync(saveTo)));
    expect(Object.keys(zip).sort()).toEqual(['kick (2).wav', 'kick.wav', 'snare.wav']);
    for (const bytes of Object.values(zip)) {
      const fmt = chunk(bytes, 'fmt ')!;
      const f = new DataView(fmt.buffer, fmt.byteOffset, fmt.byteLength);
      expect([f.getUint16(2, true), f.getUint32(4, true), f.getUint16(14, true)]).toEqual([
        1, 22050, 16,
      ]);
      const info = new TextDecoder().decode(chunk(bytes, 'LIST'));
      expect(info).toContain('"sound.amplitude":100');
    }
    // The DC offset removed and the peak normalised to -6 dB: the first kick's samples swing
    // evenly around zero up to about half of full scale.
    const data = chunk(zip['kick.wav'], 'data')!;
    const pcm = new Int16Array(data.slice().buffer);
    const peak = Math.max(...pcm.map(Math.abs));
    expect(peak / 32768).toBeCloseTo(10 ** (-6 / 20), 1);
    expect(Math.abs(pcm.reduce((a, b) => a + b, 0) / pcm.length)).toBeLessThan(200);
  });
});
