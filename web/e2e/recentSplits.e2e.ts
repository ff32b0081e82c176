// Recent splits on the Settings page through kestrin-headless with the real stem engine: the
// usage of the splits in the cache, a lower budget that prunes the older one, and clearing.
import { mkdirSync, readdirSync, truncateSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import { headlessSuite, watchNotices } from './fixtures';

const suite = headlessSuite();
const MiB = 1024 * 1024;

/** A finished split as the engine leaves it: a stem file (sparse) and the record, written last. */
function makeSplit(jobs: string, id: string, completedAt: number, bytes: number) {
  const dir = join(jobs, id);
  mkdirSync(dir, { recursive: true });
  writeFileSync(join(dir, 'target_0_drums.wav'), '');
  truncateSync(join(dir, 'target_0_drums.wav'), bytes);
  const record = {
    version: 1,
    jobId: id,
    sourceName: `${id}.wav`,
    model: 'htdemucs',
    durationSeconds: 30,
    bitDepth: 16,
    completedAt,
    stems: [{ key: 'drums', file: 'target_0_drums.wav' }],
  };
  writeFileSync(join(dir, 'ks-recent-split.json'), JSON.stringify(record, null, 2));
}

describe('recent splits in Settings', () => {
  it('shows their usage, prunes to a lower budget and clears them', async () => {
    const jobs = join(suite.app.home, '.cache/app.kestrin.desktop/stems');
    const now = Date.now();
    makeSplit(jobs, 'newer', now - 1000, 200 * MiB);
    makeSplit(jobs, 'older', now - 2000, 100 * MiB);

    const page = suite.page;
    await page.goto(`${suite.app.url}#/settings`);
    await page.getByText(/^2 recent splits using 300/).waitFor();

    // 256 MB leaves room for the newest split only.
    await page.getByRole('textbox', { name: 'Space for Recent Splits' }).click();
    await page.getByRole('option', { name: '256 MB' }).click();
    await page.getByText(/^1 recent split using 200/).waitFor();
    expect(readdirSync(jobs)).toEqual(['newer']);

    const notices = await watchNotices(page);
    await page.getByRole('button', { name: 'Clear Recent Splits' }).click();
    await page.getByRole('button', { name: 'Clear', exact: true }).click();
    await notices.shown('Recent Splits', { message: /^Cleared 1 split and freed 200/ });
    expect(readdirSync(jobs)).toEqual([]);
  });
});
