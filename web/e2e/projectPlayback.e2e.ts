// Project playback and rendering on a real browser's Web Audio: the page's script is the
// interface's own playback code, bundled in memory and served on an origin of its own.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Browser, Page } from 'playwright-core';
import { openScriptPage } from './fixtures';

let browser: Browser;
let page: Page;

beforeAll(async () => {
  ({ browser, page } = await openScriptPage(
    'pages/projectPlayback.ts',
    'http://playback-e2e.test',
    'playback',
  ));
});

afterAll(async () => {
  await browser?.close();
});

function call<T>(name: string): Promise<T> {
  return page.evaluate(
    (n) =>
      (window as unknown as { playbackTest: Record<string, () => Promise<unknown>> }).playbackTest[
        n
      ](),
    name,
  ) as Promise<T>;
}

describe('project rendering in the browser', () => {
  it('renders the fixture over full scale and peak protection brings it to -0.1 dBFS', async () => {
    const out = await call<{ rawDb: number; protectedDb: number; frames: number }>('renderPeak');
    expect(out.rawDb).toBeGreaterThan(0);
    expect(out.protectedDb).toBeCloseTo(-0.1, 3);
    // Two 1 s scenes and the delay's 4 s tail.
    expect(out.frames).toBe(6 * 44_100);
  });

  it('renders dry stems without the master effect', async () => {
    const out = await call<{
      dryFrames: number;
      wetFrames: number;
      dryAfter: number;
      wetAfter: number;
    }>('dryAndWet');
    expect(out.dryFrames).toBe(44_100);
    expect(out.wetFrames).toBe(5 * 44_100);
    expect(out.dryAfter).toBeLessThan(1e-6);
    expect(out.wetAfter).toBeGreaterThan(1e-3);
  });
});

describe('wet stems in the browser', () => {
  // Delay, reverb, chorus, filter and phaser act on their input linearly: each group's stem
  // carries its own share of the effect, and the stems add up to the mix.
  it('add up to the wet mix under every linear effect, and render the same each time', async () => {
    const out =
      await call<{ type: number; error: number; again: number; peak: number }[]>('wetStemsSum');
    expect(out.map((r) => r.type)).toEqual([1, 2, 4, 5, 7]);
    for (const r of out) {
      expect(r.peak, `effect ${r.type}`).toBeGreaterThan(0.5);
      // Within -80 dBFS: float rounding through the reverb's feedback loops (about -100 dBFS),
      // never a missing or doubled effect (tens of dB).
      expect(r.error, `effect ${r.type}`).toBeLessThan(1e-4);
      expect(r.again, `effect ${r.type}`).toBeLessThan(1e-5);
    }
  });
});

describe('real-time playback in the browser', () => {
  it('reports positions while it plays and stops at the end of the song', async () => {
    const out = await call<{
      seconds: number;
      positions: number;
      scenes: number[];
      rising: boolean;
      playing: boolean;
    }>('play');
    expect(out.playing).toBe(false);
    expect(out.scenes).toEqual([0, 1]);
    expect(out.rising).toBe(true);
    expect(out.positions).toBeGreaterThan(10);
    expect(out.seconds).toBeGreaterThan(1.9);
  });
});
