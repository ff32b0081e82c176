// The Stem Splitter through kestrin-headless with the real stem engine: a generated splitter pack
// added from a file, a short generated song split into four stems, the mix played with a stem
// muted, the stems saved into a sample pack of the library, one auditioned and one opened in the
// Sample Editor.
import { copyFileSync, existsSync, writeFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { describe, expect, it } from 'vitest';
import { headlessSuite } from './fixtures';

const suite = headlessSuite();

const weights =
  process.env.KESTRIN_STEM_TEST_WEIGHTS ??
  resolve(__dirname, '../../build/release/inference/testdata/generated-4s.bin');

/** A two-second 44.1 kHz 16-bit stereo song: a low and a high tone. */
function song(): Uint8Array {
  const frames = 88_200;
  const b = Buffer.alloc(44 + frames * 4);
  b.write('RIFF', 0);
  b.writeUInt32LE(36 + frames * 4, 4);
  b.write('WAVEfmt ', 8);
  b.writeUInt32LE(16, 16);
  b.writeUInt16LE(1, 20);
  b.writeUInt16LE(2, 22);
  b.writeUInt32LE(44_100, 24);
  b.writeUInt32LE(44_100 * 4, 28);
  b.writeUInt16LE(4, 32);
  b.writeUInt16LE(16, 34);
  b.write('data', 36);
  b.writeUInt32LE(frames * 4, 40);
  for (let i = 0; i < frames; i++) {
    const t = i / 44_100;
    b.writeInt16LE(Math.round(8000 * Math.sin(2 * Math.PI * 55 * t)), 44 + i * 4);
    b.writeInt16LE(Math.round(6000 * Math.sin(2 * Math.PI * 330 * t)), 46 + i * 4);
  }
  return b;
}

describe('the Stem Splitter', () => {
  it('adds a pack, splits a song, mixes, saves, auditions and opens a stem in the editor', async () => {
    expect(existsSync(weights), `build the test weights first: ${weights}`).toBe(true);
    const page = suite.page;
    const packPath = join(suite.app.home, 'ggml-model-htdemucs-4s-f16.bin');
    copyFileSync(weights, packPath);
    const songPath = join(suite.app.home, 'Song.wav');
    writeFileSync(songPath, song());
    const test = (command: string, args?: unknown) =>
      page.evaluate(
        ([c, a]) =>
          (
            window as unknown as {
              __kestrinBridge: { invoke(c: string, a?: unknown): Promise<unknown> };
            }
          ).__kestrinBridge.invoke(`plugin:kestrin-test|${c as string}`, a),
        [command, args] as const,
      );

    await page.goto(`${suite.app.url}#/stem-splitter`);
    await page.getByRole('heading', { name: 'Download a Splitter Pack' }).waitFor();
    // The product catalogue names no download address: the pack comes from a file.
    expect(await page.getByRole('button', { name: 'Download', exact: true }).isDisabled()).toBe(
      true,
    );

    await test('queue_dialog_answers', { pick: [[packPath]] });
    await page.getByRole('button', { name: 'Add a Pack File' }).click();
    await page.getByRole('button', { name: 'Choose a Pack File' }).click();
    await page.getByRole('heading', { name: 'Choose a Source' }).waitFor({ timeout: 60_000 });

    await test('queue_dialog_answers', { pick: [[songPath]] });
    await page.getByRole('button', { name: 'Browse for an Audio File' }).click();
    await page.getByText('Song', { exact: true }).waitFor();
    await page.getByRole('button', { name: 'Extract Stems' }).click();
    await page.getByRole('heading', { name: 'Stems Ready' }).waitFor({ timeout: 120_000 });
    for (const stem of ['Drums', 'Bass', 'Vocals', 'Other'])
      await page.getByRole('button', { name: `Mute ${stem}` }).waitFor();

    await page.getByRole('button', { name: 'Mute Bass' }).click();
    await page.getByRole('button', { name: 'Play All Stems' }).click();
    await page.getByRole('button', { name: 'Pause', exact: true }).waitFor();
    await page.getByLabel('Mix status').getByText('Bass muted').waitFor();
    await page.getByRole('button', { name: 'Pause', exact: true }).click();
    await page.getByRole('button', { name: 'Play All Stems' }).waitFor();

    await page.getByRole('button', { name: 'Save to Library' }).click();
    await page.getByText('Saved to your library as').waitFor({ timeout: 60_000 });

    await page.getByRole('button', { name: 'Play drums' }).click();
    await page.getByRole('button', { name: 'Pause drums' }).click();
    await page.getByRole('button', { name: 'Play drums' }).waitFor();

    // The stem opens alone in the Sample Editor.
    await page.getByRole('button', { name: 'Open Drums in the Sample Editor' }).click();
    await page.waitForURL(/#\/sample-editor$/);
    await page
      .getByText(/Song \(Drums\)/)
      .first()
      .waitFor();

    await page.goto(`${suite.app.url}#/sample-packs`);
    await page.getByText('Song Stems').first().waitFor();
  }, 240_000);
});
