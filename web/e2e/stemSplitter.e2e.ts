// The Stem Splitter through kestrin-headless with the real stem engine: a generated splitter pack
// added from a file, a short generated song split into four stems, the mix played with a stem
// muted, the stems saved into a sample pack of the library, one auditioned, the instrumental
// exported with a stem into a folder, and one opened in the Sample Editor, which hands it back to
// be split; the split opened again from Recent Splits and left for another song.
import { copyFileSync, existsSync, mkdirSync, readdirSync, writeFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { describe, expect, it } from 'vitest';
import { headlessSuite } from './fixtures';
import { song, splitMixAndSave, testCommand } from './stemSplit';

const suite = headlessSuite();

const weights =
  process.env.KESTRIN_STEM_TEST_WEIGHTS ??
  resolve(__dirname, '../../build/release/inference/testdata/generated-4s.bin');

describe('the Stem Splitter', () => {
  it('adds a pack, splits a song, mixes, saves, auditions and opens a stem in the editor', async () => {
    expect(existsSync(weights), `build the test weights first: ${weights}`).toBe(true);
    const page = suite.page;
    const packPath = join(suite.app.home, 'ggml-model-htdemucs-4s-f16.bin');
    copyFileSync(weights, packPath);
    const songPath = join(suite.app.home, 'Song.wav');
    writeFileSync(songPath, song());
    const test = testCommand(page);

    await page.goto(`${suite.app.url}#/stem-splitter`);
    await page.getByRole('heading', { name: 'Download a Splitter Pack' }).waitFor();
    // The product catalogue names no download address: the pack comes from a file, and the
    // panel says why. Its licence still reads in full.
    expect(await page.getByRole('button', { name: 'Download', exact: true }).isDisabled()).toBe(
      true,
    );
    await page.getByText('This pack can only be added from a file.').waitFor();
    await page.getByText(/^This build of Kestrin lists no download address or checksum/).waitFor();
    expect(await page.getByRole('region', { name: 'Licence text' }).textContent()).toMatch(
      /^MIT License\n[\s\S]*OTHER DEALINGS IN THE\nSOFTWARE\.\n$/,
    );

    await test('queue_dialog_answers', { pick: [[packPath]] });
    await page.getByRole('button', { name: 'Add a Pack File' }).click();
    await page.getByRole('button', { name: 'Choose a Pack File' }).click();
    await page.getByRole('heading', { name: 'Choose a Source' }).waitFor({ timeout: 60_000 });

    await splitMixAndSave(page, songPath);
    // Every stem's thumbnail, read from its file a block at a time.
    await expect.poll(() => page.getByRole('img', { name: 'Waveform' }).count()).toBe(4);

    await page.getByRole('button', { name: 'Play drums' }).click();
    await page.getByRole('button', { name: 'Pause drums' }).click();
    await page.getByRole('button', { name: 'Play drums' }).waitFor();

    // The instrumental joins the pack and is exported with a ticked stem into a picked folder.
    await page.getByRole('button', { name: 'Create Instrumental' }).click();
    await page.getByRole('button', { name: 'Instrumental Saved' }).waitFor({ timeout: 60_000 });
    await page.getByRole('checkbox', { name: 'Select Instrumental' }).click();
    await page.getByRole('checkbox', { name: 'Select Vocals' }).click();
    const exported = join(suite.app.home, 'exported');
    mkdirSync(exported);
    await test('queue_dialog_answers', { pick: [[exported]] });
    await page.getByRole('button', { name: 'Export Selected' }).click();
    await page.getByText('Tick stems above to export or send several at once').waitFor();
    expect(readdirSync(exported).sort()).toEqual(['Song (Instrumental).wav', 'Song (Vocals).wav']);

    // The stem opens alone in the Sample Editor.
    await page.getByRole('button', { name: 'Open Drums in the Sample Editor' }).click();
    await page.waitForURL(/#\/sample-editor$/);
    await page
      .getByText(/Song \(Drums\)/)
      .first()
      .waitFor();

    // The editor hands its sample back for a split of its own, previewed whole.
    await page.getByRole('button', { name: 'Extract Stems' }).click();
    await page.waitForURL(/#\/stem-splitter$/);
    await page.getByRole('heading', { name: 'Choose a Source' }).waitFor();
    await page.getByText('Song (Drums)', { exact: true }).waitFor();
    await page.getByText('Whole track: 2.0s').waitFor();

    // The split opened again from Recent Splits; choosing another song deletes its prepared copy
    // of the song and keeps the stems.
    const jobs = join(suite.app.home, '.cache/app.kestrin.desktop/stems');
    const [job] = readdirSync(jobs);
    expect(readdirSync(join(jobs, job))).toContain('input.wav');
    await page.getByRole('button', { name: 'Open the split of Song' }).click();
    await page.getByRole('heading', { name: 'Stems Ready' }).waitFor();
    await page.getByRole('button', { name: 'Choose a Different Song' }).click();
    await page.getByRole('heading', { name: 'Choose a Source' }).waitFor();
    await page.getByText('Drop a song here to split it into stems').waitFor();
    await expect.poll(() => readdirSync(join(jobs, job)).includes('input.wav')).toBe(false);
    expect(readdirSync(join(jobs, job)).filter((f) => f.startsWith('target_'))).toHaveLength(4);

    await page.goto(`${suite.app.url}#/sample-packs`);
    await page.getByText('Song Stems').first().waitFor();
  }, 240_000);
});
