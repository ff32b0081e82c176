// The Sample Editor through kestrin-headless: two WAVs are dropped, an OP-1 kit replaces them
// after the question, undo brings them back, and a reload offers the work for recovery; a file
// shared to the program opens once, and the shipped demo sound loads into an empty editor; sound
// files the program is launched with, or a later launch names, open in the editor.
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import {
  aiffChunk,
  commChunk,
  concat,
  form,
  sineS16,
  sineWav,
  ssndChunk,
} from '../test-support/audio/fixtures';
import {
  headlessBinary,
  headlessSuite,
  startHeadless,
  storedRecords,
  watchNotices,
  type PageBridge,
} from './fixtures';

declare const window: { __kestrinBridge: PageBridge };

const suite = headlessSuite({ openPage: false });

function op1Kit(): Uint8Array {
  const frames = 1200;
  const units = 2147483646 / (44100 * 12);
  const description = JSON.stringify({
    type: 'drum',
    drum_version: 1,
    name: 'Beats',
    start: [0, Math.floor(400 * units), Math.floor(800 * units)],
    end: [Math.floor(400 * units), Math.floor(800 * units), Math.floor(1200 * units)],
  });
  const pcm = sineS16(220, 44100, frames);
  const be = new Uint8Array(pcm.length);
  for (let i = 0; i < pcm.length; i += 2) [be[i], be[i + 1]] = [pcm[i + 1], pcm[i]];
  return form(
    'AIFF',
    commChunk(1, frames, 16, 44100),
    ssndChunk(be),
    aiffChunk(
      'APPL',
      concat(new TextEncoder().encode('op-1'), new TextEncoder().encode(description)),
    ),
  );
}

async function drop(page: Page, files: { name: string; bytes: Uint8Array }[]) {
  await page.evaluate(
    (list) => {
      const dt = new DataTransfer();
      for (const f of list) dt.items.add(new File([new Uint8Array(f.bytes)], f.name));
      const target = document.querySelector('[data-testid=sample-drop]')!;
      target.dispatchEvent(
        new DragEvent('drop', { dataTransfer: dt, bubbles: true, cancelable: true }),
      );
    },
    files.map((f) => ({ name: f.name, bytes: Array.from(f.bytes) })),
  );
}

/** The file counts of the session store's records (none before the first save). */
const savedFileCounts = async (page: Page) =>
  (
    await storedRecords<{ metadata: { itemCount: number } }>(page, 'kestrin-sessions', 'sessions')
  ).map((r) => r.metadata.itemCount);

const rows = (page: Page) =>
  page.$$eval('[data-sample-name]', (r) => r.map((e) => e.getAttribute('data-sample-name')));

describe('the Sample Editor', () => {
  it('replaces samples with a kit, undoes it and recovers the work after a reload', async () => {
    const context = await suite.browser.newContext();
    await context.addInitScript(() => {
      (window as unknown as { __KESTRIN_TEST_FLOWS__: string[] }).__KESTRIN_TEST_FLOWS__ = [
        'session-recovery',
      ];
    });
    const page = await context.newPage();
    await page.goto(`${suite.app.url}#/sample-editor`);
    await page.waitForSelector('[data-testid=sample-drop]');

    await drop(page, [
      { name: 'Piano C4.wav', bytes: sineWav(262, 44100, 4410) },
      { name: 'Piano C5.wav', bytes: sineWav(523, 44100, 4410) },
    ]);
    await page.waitForFunction(() => document.querySelectorAll('[data-sample-name]').length === 2);

    await drop(page, [{ name: 'Beats.aif', bytes: op1Kit() }]);
    await page.getByText('Replace Current Samples?').waitFor();
    await page.getByRole('button', { name: 'Replace 2 Samples' }).click();
    await page.waitForFunction(() => document.querySelectorAll('[data-sample-name]').length === 3);
    expect(await page.getByLabel('File name').inputValue()).toBe('Beats');

    await page.getByRole('button', { name: 'Undo Load Sample' }).click();
    await page.waitForFunction(() => document.querySelectorAll('[data-sample-name]').length === 2);
    expect(await rows(page)).toEqual(['Piano C4.wav', 'Piano C5.wav']);

    // The auto-save has written the two files once the session store holds their record.
    await expect.poll(() => savedFileCounts(page), { timeout: 20_000, interval: 250 }).toContain(2);

    await page.reload();
    await page.getByRole('button', { name: 'Recover Session' }).click();
    await page.waitForFunction(() => document.querySelectorAll('[data-sample-name]').length === 2);
    expect(await rows(page)).toEqual(['Piano C4.wav', 'Piano C5.wav']);
    await context.close();
  });

  it('opens a file shared to the program once, and loads the demo sound into an empty editor', async () => {
    const context = await suite.browser.newContext();
    const shared = `${suite.app.origin}/shared/Warm%20Pad%20C3.wav`;
    await context.route(shared, (route) =>
      route.fulfill({ body: Buffer.from(sineWav(131, 44100, 4410)), contentType: 'audio/wav' }),
    );
    await context.addInitScript((url) => {
      if (!sessionStorage.getItem('shared-once')) {
        sessionStorage.setItem('shared-once', '1');
        sessionStorage.setItem('ks-file-open-urls', JSON.stringify([url]));
      }
    }, shared);
    const page = await context.newPage();
    const notices = await watchNotices(page);
    await page.goto(`${suite.app.url}#/sample-editor`);
    expect((await notices.shown('File Added')).message).toBe('Warm Pad C3.wav is in the editor.');
    expect(await rows(page)).toEqual(['Warm Pad C3.wav']);
    expect(await page.evaluate(() => sessionStorage.getItem('ks-file-open-urls'))).toBeNull();

    // The list was taken: a reload does not load the file a second time.
    await page.reload();
    await page.waitForSelector('[data-testid=sample-drop]');
    await page.getByRole('button', { name: 'Clear All' }).waitFor({ state: 'detached' });

    await page.getByRole('button', { name: 'Try a Demo Sound' }).click();
    await page.waitForFunction(() => document.querySelectorAll('[data-sample-name]').length === 1);
    expect(await rows(page)).toEqual(['Demo Keys.wav']);
    expect(await page.getByLabel('File name').inputValue()).toBe('Demo Keys');
    await context.close();
  });

  it('opens the sound files a launch names, and reads nothing beside them', async () => {
    const dir = mkdtempSync(join(tmpdir(), 'kestrin-e2e-opened-'));
    writeFileSync(join(dir, 'Warm Pad #1.wav'), sineWav(131, 44100, 4410));
    writeFileSync(join(dir, 'Kick.wav'), sineWav(60, 44100, 4410));
    writeFileSync(join(dir, 'Private.wav'), sineWav(60, 44100, 4410));
    const app = await startHeadless(undefined, [join(dir, 'Warm Pad #1.wav'), 'notes.txt']);
    const page = await suite.browser.newPage();
    try {
      await page.goto(app.url);
      await page.getByText('Warm Pad #1.wav is in the editor.').waitFor();
      expect(new URL(page.url()).hash).toBe('#/sample-editor');
      expect(await rows(page)).toEqual(['Warm Pad #1.wav']);
      const read = (path: string) =>
        page.evaluate(
          (p) =>
            window.__kestrinBridge.invoke('read_file_bytes', { path: p }).then(
              () => 'read',
              (e: unknown) => String(e),
            ),
          path,
        );
      expect(await read(join(dir, 'Private.wav'))).toContain('forbidden path');

      // A later launch, by a path relative to its folder, hands its file to this window.
      await page.evaluate(() => window.__kestrinBridge.listen('newInstance', () => {}));
      const code = await new Promise<number | null>((resolve) => {
        const second = spawn(headlessBinary, ['Kick.wav'], {
          cwd: dir,
          env: {
            PATH: process.env.PATH ?? '/usr/bin:/bin',
            HOME: app.home,
            XDG_DATA_HOME: join(app.home, '.local/share'),
            XDG_CACHE_HOME: join(app.home, '.cache'),
            XDG_CONFIG_HOME: join(app.home, '.config'),
          },
          stdio: ['pipe', 'pipe', 'inherit'],
        });
        second.once('exit', resolve);
      });
      expect(code).toBe(0);
      await page.getByText('Kick.wav is in the editor.').waitFor();
      expect(await read(join(dir, 'Kick.wav'))).toBe('read');
      expect(await read(join(dir, 'Private.wav'))).toContain('forbidden path');
    } finally {
      await page.close();
      await app.stop();
      rmSync(dir, { recursive: true, force: true });
    }
  });
});
