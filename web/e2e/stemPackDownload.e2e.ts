// The Stem Splitter downloading its splitter pack through kestrin-headless: a test catalogue
// whose 4-stem pack is served by a loopback HTTP server here (the generated weights, held after
// the first part so the progress shows), then a short song split with it, the mix played with a
// stem muted and the stems saved to the library.
import { createHash } from 'node:crypto';
import {
  createReadStream,
  existsSync,
  mkdtempSync,
  readFileSync,
  rmSync,
  writeFileSync,
} from 'node:fs';
import { createServer } from 'node:http';
import type { AddressInfo } from 'node:net';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { afterAll, describe, expect, it } from 'vitest';
import { headlessSuite } from './fixtures';
import { song, splitMixAndSave } from './stemSplit';

const weights =
  process.env.KESTRIN_STEM_TEST_WEIGHTS ??
  resolve(__dirname, '../../build/release/inference/testdata/generated-4s.bin');
const firstPart = 8 * 1024 * 1024;

let release: () => void = () => {};
const released = new Promise<void>((r) => (release = r));
const requests: string[] = [];

// Sends the first part of the pack, then the rest once the test has seen the progress.
const server = createServer((req, res) => {
  requests.push(`${req.method} ${req.url}`);
  if (req.url !== '/htdemucs-4s.bin') {
    res.writeHead(404).end();
    return;
  }
  const bytes = readFileSync(weights);
  res.writeHead(200, {
    'content-type': 'application/octet-stream',
    'content-length': bytes.length,
  });
  res.write(bytes.subarray(0, firstPart));
  void released.then(() => createReadStream(weights, { start: firstPart }).pipe(res));
});
const dir = mkdtempSync(join(tmpdir(), 'kestrin-stem-catalogue-'));
// The test catalogue's own licence, so what the page shows is known to come from it.
const licence = {
  name: 'Test Weights Licence',
  version: 'test-weights-7',
  text: 'Test Weights Licence\n\nThese generated weights may be used for testing only.\n',
};

async function testCatalogue(): Promise<string[]> {
  await new Promise<void>((r) => server.listen(0, '127.0.0.1', r));
  const { port } = server.address() as AddressInfo;
  const bytes = readFileSync(weights);
  const catalogue = JSON.parse(
    readFileSync(resolve(__dirname, '../../src/stems/model-catalogue.json'), 'utf8'),
  ) as { models: Record<string, unknown>[] };
  const pack = catalogue.models.find((m) => m.id === 'htdemucs-4s')!;
  Object.assign(pack, {
    sizeBytes: bytes.length,
    sha256: createHash('sha256').update(bytes).digest('hex'),
    originUrl: `http://127.0.0.1:${port}/htdemucs-4s.bin`,
    originLabel: 'loopback/test-weights',
    licence,
  });
  const path = join(dir, 'catalogue.json');
  writeFileSync(path, JSON.stringify(catalogue));
  return ['--stem-catalogue', path];
}

const suite = existsSync(weights) ? headlessSuite({ args: testCatalogue }) : null;

afterAll(async () => {
  release();
  server.closeAllConnections();
  await new Promise<void>((r) => server.close(() => r()));
  rmSync(dir, { recursive: true, force: true });
});

describe('downloading a splitter pack', () => {
  it('downloads the pack with its progress, then splits, mixes and saves with it', async () => {
    expect(suite, `build the test weights first: ${weights}`).not.toBeNull();
    const page = suite!.page;
    const songPath = join(suite!.app.home, 'Song.wav');
    writeFileSync(songPath, song());

    await page.goto(`${suite!.app.url}#/stem-splitter`);
    await page.getByRole('heading', { name: 'Download a Splitter Pack' }).waitFor();
    await page.getByText('Source: loopback/test-weights').waitFor();
    // Download waits for the licence shown in full to be accepted.
    const shown = await page.getByRole('region', { name: 'Licence text' }).textContent();
    expect(shown).toBe(licence.text);
    await page.getByText(`Licence: ${licence.name} (version ${licence.version})`).waitFor();
    const download = page.getByRole('button', { name: 'Download', exact: true });
    expect(await download.isDisabled()).toBe(true);
    await page.getByRole('checkbox', { name: 'I have read and accept this licence' }).check();
    await download.click();

    // Held after the first part: the received megabytes and the bar are shown, with Cancel.
    const mb = Math.ceil(readFileSync(weights).length / 1_000_000);
    await page.getByText(new RegExp(`^Downloading [1-9]\\d*MB of ${mb}MB$`)).waitFor();
    const bar = page.getByRole('progressbar', { name: 'Pack download progress' });
    expect(Number(await bar.getAttribute('aria-valuenow'))).toBeGreaterThan(0);
    await page.getByRole('button', { name: 'Cancel Download' }).waitFor();
    release();

    await page.getByRole('heading', { name: 'Choose a Source' }).waitFor({ timeout: 60_000 });
    expect(requests).toEqual(['GET /htdemucs-4s.bin']);
    // What is recorded is the version of the text that was shown.
    const record = JSON.parse(
      readFileSync(
        join(
          suite!.app.home,
          '.local/share/app.kestrin.desktop/models/ggml-model-htdemucs-4s-f16.bin.acceptance.json',
        ),
        'utf8',
      ),
    ) as { modelId: string; acceptance: { licenceVersion: string } };
    expect(record.modelId).toBe('htdemucs-4s');
    expect(record.acceptance.licenceVersion).toBe(licence.version);

    await splitMixAndSave(page, songPath);
    await page.goto(`${suite!.app.url}#/sample-packs`);
    await page.getByText('Song Stems').first().waitFor();
  }, 240_000);
});
