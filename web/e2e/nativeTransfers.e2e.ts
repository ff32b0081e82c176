// File transfers over the native path: the app's web MIDI through the bridge script and the midi
// plugin, to ports of the headless host whose device is a simulated sampler relayed by the test
// hooks. A sample dropped on the File Manager is written and read back, and one is exported.
import { describe, expect, it } from 'vitest';
import { bundleScript, captureSaves, dropFiles, headlessSuite, wavFixture } from './fixtures';

const suite = headlessSuite({ openPage: false });

interface NativeSampler {
  plug(name: string, options: object): Promise<void>;
  soundBytes(slot: number): number[] | null;
  requests(): Record<string, number>;
  stop(): void;
}
declare const window: { __nativeSampler: NativeSampler };

const KICK = Array.from({ length: 6_000 }, (_, i) => (i * 7 + (i >> 4)) & 255);

describe('sample transfers through the native MIDI plugin', () => {
  it('sends a dropped sample to a slot and exports another as a WAV', async () => {
    const relay = await bundleScript('pages/nativeSamplerRelay.ts');
    const page = await suite.browser.newPage();
    const saved = await captureSaves(page);
    await page.goto(`${suite.app.url}#/file-manager`);
    await page.waitForFunction(() => '__kestrinBridge' in window);
    // Evaluated rather than added as a script: the app's security policy allows no inline one.
    await page.evaluate(relay);
    await page.evaluate(
      (kick) =>
        window.__nativeSampler.plug('EP-133', {
          model: 'EP-133',
          serial: 'NATIVE1',
          soundNames: { 1: 'Kick' },
          soundPcm: { 1: kick },
          soundSettings: { channels: 1, samplerate: 46_875 },
        }),
      KICK,
    );
    // The port shows with the plugin's next poll, then the app connects by itself.
    await page.waitForSelector('[data-testid=fm-row-1] >> text=Kick', { timeout: 90_000 });

    const wav = wavFixture(0.05, 330);
    await dropFiles(page, 'fm-run-2', [{ name: 'snare.wav', bytes: wav }]);
    await page.waitForSelector('[data-testid=fm-send-run][data-phase=done]', { timeout: 60_000 });
    expect(await page.textContent('[data-testid=fm-run-title]')).toBe('1 Sample Sent');
    expect(await page.evaluate(() => window.__nativeSampler.soundBytes(2))).toEqual(wav.slice(44));

    await page.getByTestId('fm-row-1').getByRole('button', { name: 'More actions' }).click();
    await page.getByRole('menuitem', { name: 'Export WAV' }).click();
    await expect.poll(() => saved.size, { timeout: 30_000 }).toBe(1);
    const exported = [...saved.values()][0];
    expect([...exported.subarray(44)]).toEqual(KICK);
    const requests = await page.evaluate(() => window.__nativeSampler.requests());
    expect(requests['put-data']).toBeGreaterThan(1);
    expect(requests['get-data']).toBeGreaterThan(1);
    await page.evaluate(() => window.__nativeSampler.stop());
    await page.close();
  }, 180_000);
});
