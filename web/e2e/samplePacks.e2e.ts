// The Sample Packs page through the real app and kestrin-headless: a folder of three WAVs and a
// pack ZIP imported through the page's file inputs, and Save a Copy captured at the bridge.
import { mkdtempSync, rmSync, writeFileSync, mkdirSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { afterAll, describe, expect, it } from 'vitest';
import { encodeWav16 } from '../src/audio/wav';
import { createZip, readZip } from '../src/platform/zip';
import { headlessSuite } from './fixtures';

const suite = headlessSuite({ openPage: false });
const work = mkdtempSync(join(tmpdir(), 'kestrin-packs-'));
afterAll(() => rmSync(work, { recursive: true, force: true }));

const wav = (v: number) => encodeWav16(new Int16Array(64).fill(v), 44100, 1);

/** Captures what the page saves: the save dialog answers a path, the write is kept here. */
async function captureSaves(page: Page): Promise<Map<string, Uint8Array>> {
  const saved = new Map<string, Uint8Array>();
  await page.route('**/ipc/plugin%3Adialog%7Csave', (route) => {
    const body = JSON.parse(route.request().postData() ?? '{}') as {
      options: { defaultPath?: string };
    };
    const name = (body.options.defaultPath ?? 'out').split('/').pop();
    return route.fulfill({
      status: 200,
      contentType: 'application/json',
      body: JSON.stringify(`/captured/${name}`),
    });
  });
  await page.route('**/ipc/plugin%3Afs%7Cwrite_file', (route) => {
    const body = JSON.parse(route.request().postData() ?? '{}') as { path: string; data: string };
    // The pack store's own folder writes go through; only the saved copy is captured.
    if (!body.path.startsWith('/captured/')) return route.continue();
    saved.set(body.path, Uint8Array.from(Buffer.from(body.data, 'base64')));
    return route.fulfill({ status: 200, contentType: 'application/json', body: 'null' });
  });
  return saved;
}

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
