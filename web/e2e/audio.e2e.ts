// The interface's audio decoding and rendering on a real browser's Web Audio. The page's script
// is bundled in memory and served on an origin of its own, as the sampler test does; the
// fixtures are built byte by byte here.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Browser, Page } from 'playwright-core';
import { silentMp3, sineWav } from '../test-support/audio/fixtures';
import { bundleScript, launchBrowser } from './fixtures';

const ORIGIN = 'http://audio-e2e.test';
const PAGE = `<!doctype html><html><head><meta charset="utf-8"><title>audio</title></head>
<body><p id="status">loading</p><script src="/page.js"></script></body></html>`;

interface AudioTest {
  decode(
    bytes: number[],
    name: string,
  ): Promise<{ format: string; sampleRate: number; frameCount: number; channels: number }>;
  decodeShared(
    bytes: number[],
  ): Promise<{ sampleRate: number; frameCount: number; channels: number }>;
  render(
    freq: number,
    from: number,
    to: number,
    frames: number,
  ): Promise<{ sampleRate: number; frameCount: number; rms: number }>;
}

let browser: Browser;
let page: Page;

beforeAll(async () => {
  const script = await bundleScript('pages/audioDecode.ts');
  browser = await launchBrowser();
  page = await browser.newPage();
  await page.route(`${ORIGIN}/**`, (route) =>
    new URL(route.request().url()).pathname === '/page.js'
      ? route.fulfill({ body: script, contentType: 'text/javascript' })
      : route.fulfill({ body: PAGE, contentType: 'text/html' }),
  );
  await page.goto(`${ORIGIN}/`);
  await page.waitForFunction(() => document.getElementById('status')?.textContent === 'ready');
});

afterAll(async () => {
  await browser?.close();
});

const call = <K extends keyof AudioTest>(name: K, ...args: Parameters<AudioTest[K]>) =>
  page.evaluate(
    ([n, a]) => {
      const api = (window as unknown as { audioTest: Record<string, (...x: unknown[]) => unknown> })
        .audioTest;
      return api[n as string](...(a as unknown[]));
    },
    [name, args] as const,
  ) as ReturnType<AudioTest[K]>;

describe('decoding in the browser', () => {
  const sampler = Array.from(sineWav(440, 46875, 4688, 2));

  it('decodes a 46,875 Hz file at its own rate through decodeAudioFile', async () => {
    expect(await call('decode', sampler, 'sound.wav')).toEqual({
      format: 'wav',
      sampleRate: 46875,
      frameCount: 4688,
      channels: 2,
    });
  });

  it('decodes the same file at 44,100 Hz through the shared context', async () => {
    const shared = await call('decodeShared', sampler);
    expect(shared.sampleRate).toBe(44100);
    expect(shared.channels).toBe(2);
    expect(Math.abs(shared.frameCount - (4688 * 44100) / 46875)).toBeLessThanOrEqual(1);
  });

  it('decodes an MP3 with the browser decoder at the fallback rate', async () => {
    const mp3 = await call('decode', Array.from(silentMp3(20)), 'silence.mp3');
    expect(mp3).toMatchObject({ format: 'mp3', sampleRate: 48000, channels: 1 });
    expect(mp3.frameCount).toBeGreaterThan(0);
  });
});

describe('rendering in the browser', () => {
  it('renders at another rate with the length of the rate ratio, keeping an in-band tone', async () => {
    const out = await call('render', 1000, 48000, 16000, 9600);
    expect(out).toMatchObject({ sampleRate: 16000, frameCount: 3200 });
    expect(out.rms).toBeCloseTo(Math.SQRT1_2, 1);
  });
});
