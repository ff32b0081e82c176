// What the Stem Splitter's end-to-end flows share: a short generated song, the test plugin's
// commands and the split from a chosen file through the mix to the library.
import type { Page } from 'playwright-core';

/** A two-second 44.1 kHz 16-bit stereo song: a low and a high tone. */
export function song(): Uint8Array {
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

/** Calls a command of the host's `kestrin-test` plugin through the page's bridge. */
export function testCommand(page: Page) {
  return (command: string, args?: unknown) =>
    page.evaluate(
      ([c, a]) =>
        (
          window as unknown as {
            __kestrinBridge: { invoke(c: string, a?: unknown): Promise<unknown> };
          }
        ).__kestrinBridge.invoke(`plugin:kestrin-test|${c as string}`, a),
      [command, args] as const,
    );
}

/**
 * From the configure view: picks `songPath` (named "Song"), splits it into four stems, plays the
 * mix with the bass muted and saves the stems to the library.
 */
export async function splitMixAndSave(page: Page, songPath: string): Promise<void> {
  await testCommand(page)('queue_dialog_answers', { pick: [[songPath]] });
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
}
