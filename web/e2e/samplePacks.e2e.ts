// The Sample Packs page through the real app and kestrin-headless: a folder of three WAVs and a
// pack ZIP imported through the page's file inputs, and Save a Copy captured at the bridge.
import { mkdtempSync, rmSync, writeFileSync, mkdirSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { afterAll, describe, expect, it } from 'vitest';
import { encodeWav16 } from '../src/audio/wav';
import { createZip, readZip } from '../src/platform/zip';
import { captureSaves, headlessSuite, simulatedMidiPage } from './fixtures';

const suite = headlessSuite({ openPage: false });
const work = mkdtempSync(join(tmpdir(), 'kestrin-packs-'));
afterAll(() => rmSync(work, { recursive: true, force: true }));

const wav = (v: number) => encodeWav16(new Int16Array(64).fill(v), 44100, 1);

const sampleNames = (page: Page) =>
  page.$$eval('[data-testid=pack-sample] td:first-child', (cells) =>
    cells.map((c) => c.textContent),
  );

describe('the Sample Packs page', () => {
  it('imports a folder and a pack ZIP, and saves a copy holding the manifest', async () => {
    const page = await suite.browser.newPage();
    const saved = await captureSaves(page);
    await page.goto(`${suite.app.url}#/sample-packs`);
    await page.waitForSelector('text=Sample Packs');

    const folder = join(work, 'Drum Kit');
    mkdirSync(folder);
    for (const [i, name] of ['10 hat.wav', '2 snare.wav', '001 kick.wav'].entries())
      writeFileSync(join(folder, name), wav(i + 1));
    await page.setInputFiles('input[aria-label="Import Folder"]', folder);
    await page.waitForSelector('[data-testid=pack-sample]');
    expect(await sampleNames(page)).toEqual(['kick', '2 snare', '10 hat']);
    expect(await page.inputValue('input[aria-label="Slot of kick"]')).toBe('1');

    await page.click('button:has-text("Save a Copy")');
    await expect.poll(() => saved.size).toBe(1);
    const [path, zip] = [...saved][0];
    expect(path).toBe('/captured/Drum Kit.zip');
    const members = readZip(zip, { maxEntries: 9, maxEntryBytes: 1e6, maxTotalBytes: 1e6 });
    expect(members.map((m) => m.name)).toEqual([
      'samples/kick.wav',
      'samples/2 snare.wav',
      'samples/10 hat.wav',
      'manifest.json',
      'README.txt',
    ]);
    const manifest = JSON.parse(new TextDecoder().decode(members[3].data));
    expect(manifest).toMatchObject({ formatVersion: 1, name: 'Drum Kit', sampleCount: 3 });
    expect(manifest.samples[0]).toMatchObject({ file: 'samples/kick.wav', slot: 1 });

    const packZip = createZip([
      {
        name: 'manifest.json',
        data: new TextEncoder().encode(
          JSON.stringify({ name: 'Zipped', samples: [{ file: 'a.wav', name: 'Alpha', slot: 7 }] }),
        ),
      },
      { name: 'a.wav', data: wav(9) },
    ]);
    writeFileSync(join(work, 'zipped.zip'), packZip);
    await page.setInputFiles('input[aria-label="Import ZIP"]', join(work, 'zipped.zip'));
    await page.waitForSelector('input[aria-label="Slot of Alpha"]');
    expect(await page.inputValue('input[aria-label="Slot of Alpha"]')).toBe('7');
    expect(await page.$$eval('[data-testid=pack-row]', (rows) => rows.length)).toBe(2);
    await page.close();
  });
});

/** The simulated access stays in place: the host's web MIDI bridge script cannot replace it. */
interface SimulatedMidi {
  plug(name: string, options: object): void;
  soundBytes(name: string, slot: number): number[] | null;
}
declare const window: {
  __simulatedMidi: SimulatedMidi;
  __kestrinBridge: { invoke(c: string, a?: unknown): Promise<unknown> };
};

describe('sending a pack', () => {
  it('sends to a simulated EP-133 and keeps the sound it replaced in the Recycle Bin', async () => {
    const page = await simulatedMidiPage(suite.browser);
    const context = page.context();
    await page.goto(`${suite.app.url}#/sample-packs`);
    await page.waitForSelector('[data-testid=header-title]');
    await page.evaluate(() =>
      window.__simulatedMidi.plug('EP-133', {
        model: 'EP-133',
        serial: 'K0052',
        soundNames: { 2: 'old snare' },
      }),
    );
    await page.waitForFunction(
      () => document.querySelector('[data-testid=storage-count]')?.textContent === '1 / 999',
      undefined,
      { timeout: 60_000 },
    );
    // The bin's library opens at start.
    await page.waitForFunction(async () => {
      try {
        await window.__kestrinBridge.invoke('plugin:vantorel-library|list_assets', {
          query: { kind: 'ep:sample' },
        });
        return true;
      } catch {
        return false;
      }
    });
    const before = await page.evaluate(() => window.__simulatedMidi.soundBytes('EP-133', 2));

    const folder = join(work, 'Send Kit');
    mkdirSync(folder);
    for (const [i, name] of ['001 kick.wav', 'snare.wav', 'hat.wav'].entries())
      writeFileSync(join(folder, name), wav(100 * (i + 1)));
    await page.setInputFiles('input[aria-label="Import Folder"]', folder);
    await page.waitForSelector('input[aria-label="Slot of kick"]');

    const panel = page.getByLabel('Send to Device');
    await panel.getByLabel('Replace sounds in occupied slots').check();
    await panel.getByRole('button', { name: 'Map the Slots' }).click();
    await panel
      .getByText(
        '2 go to empty slots, 1 replace a sound and 0 are skipped. Replaced sounds go to the Recycle Bin.',
      )
      .waitFor();
    await panel.getByText('3 samples to EP-133, slots 1 to 3').waitFor();
    await panel.getByText('Replaces old snare').waitFor();
    await panel.getByRole('button', { name: 'Send 3 Samples' }).click();
    await panel.getByText('All 3 Samples Sent').waitFor({ timeout: 60_000 });
    await panel
      .getByText("They're on EP-133 now. Samples they replaced are in the Recycle Bin.")
      .waitFor();
    expect(
      await page.$$eval('[data-testid=pack-send-step] td:last-child', (c) =>
        c.map((x) => x.textContent),
      ),
    ).toEqual(['Sent', 'Sent', 'Sent']);

    const after = await page.evaluate(() =>
      [1, 2, 3].map((s) => window.__simulatedMidi.soundBytes('EP-133', s)),
    );
    expect(after.every((b) => b !== null && b.length > 0)).toBe(true);
    expect(after[1]).not.toEqual(before);
    const binned = (await page.evaluate(() =>
      window.__kestrinBridge.invoke('plugin:vantorel-library|recycle_list', {}),
    )) as { name: string }[];
    expect(binned.map((e) => e.name)).toEqual(['old snare']);
    await context.close();
  });
});
