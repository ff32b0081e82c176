// The EP-2350 page in headless Chromium against kestrin-headless and a fixture mic: the page is
// served on the host's own origin (through Playwright's routing), so its bridge calls the real
// EP-2350 commands.
import { beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { bundleScript, headlessSuite, watchNotices, type PageBridge } from './fixtures';

declare const window: { __kestrinBridge: PageBridge };

const suite = headlessSuite();
const PAGE = `<!doctype html>
<html><head><meta charset="utf-8"><title>ep2350</title></head>
<body><div id="root"></div><script src="/ep2350-page.js"></script></body></html>`;

let script: string;

beforeAll(async () => {
  script = await bundleScript('pages/ep2350Page.ts');
});

async function openPage(): Promise<Page> {
  const page = await suite.browser.newPage();
  await page.route(`${suite.app.origin}/ep2350-page*`, (route) =>
    new URL(route.request().url()).pathname.endsWith('.js')
      ? route.fulfill({ body: script, contentType: 'text/javascript' })
      : route.fulfill({ body: PAGE, contentType: 'text/html' }),
  );
  await page.goto(`${suite.app.origin}/ep2350-page.html?token=${suite.app.token}`);
  return page;
}

const CONFIG = JSON.stringify(
  {
    name: 'Fixture',
    samples: [
      { file: '1.wav', playmode: 'hold', pos: 0 },
      { file: 'gone.wav', playmode: 'oneshot', pos: 2 },
    ],
  },
  null,
  2,
);

describe('the EP-2350 page through kestrin-headless', () => {
  it("shows the mic's slots from its config and files", async () => {
    await suite.page.evaluate(
      (config) =>
        window.__kestrinBridge.invoke('plugin:kestrin-test|ep2350_add_mic', {
          name: 'TINGDISK',
          disk: 'sdb',
          serial: 'EP2350-0042',
          files: { 'config.json': config, '1.wav': 'RIFF0000WAVE' },
        }),
      CONFIG,
    );
    const page = await openPage();
    await page.getByText('Pack: Fixture').waitFor();
    expect(await page.getByText('ting', { exact: true }).count()).toBe(1);
    const first = page.getByTestId('slot-0');
    expect(await first.getByText('1.wav').count()).toBe(1);
    expect(await first.getByText('Plays while held · 12 B').count()).toBe(1);
    expect(await page.getByTestId('slot-2').getByText('Not on the device').count()).toBe(1);
    expect(await page.getByText('A Sample File Is Missing').count()).toBe(1);
    await page.close();
  });
});

// A mono 16-bit WAV at 11,025 Hz: silence, or a slow ramp of small values.
function silentWav(frames: number, ramp = false): Buffer {
  const data = frames * 2;
  const b = Buffer.alloc(44 + data);
  b.write('RIFF', 0);
  b.writeUInt32LE(36 + data, 4);
  b.write('WAVEfmt ', 8);
  b.writeUInt32LE(16, 16);
  b.writeUInt16LE(1, 20);
  b.writeUInt16LE(1, 22);
  b.writeUInt32LE(11025, 24);
  b.writeUInt32LE(22050, 28);
  b.writeUInt16LE(2, 32);
  b.writeUInt16LE(16, 34);
  b.write('data', 36);
  b.writeUInt32LE(data, 40);
  if (ramp) for (let i = 0; i < frames; i++) b.writeInt16LE((i >> 6) % 100, 44 + i * 2);
  return b;
}

// With more than one fixture mic attached the page asks which one to use.
async function chooseMic(page: Page, name: string, path: string) {
  const ask = page.getByText('Which device?');
  const card = page.getByText(`${name} · ${path}`);
  await Promise.race([ask.waitFor(), card.waitFor()]);
  if ((await ask.count()) > 0) await card.locator('xpath=..').getByText('Use This One').click();
  await page.getByTestId('mic-card').getByText(`${name} · ${path}`).waitFor();
}

/** A file on the mic, or null when it cannot be read. The bytes leave the page as base64 text:
 * as an array of numbers a megabyte took seconds to cross. */
async function micFile(path: string, name: string): Promise<Buffer | null> {
  const text = await suite.page.evaluate(
    async ({ path, name }) => {
      let r: Uint8Array<ArrayBuffer>;
      try {
        r = (await window.__kestrinBridge.invoke('read_ep2350_file', {
          volume: path,
          name,
        })) as Uint8Array<ArrayBuffer>;
      } catch {
        return null;
      }
      const url = await new Promise<string>((ok) => {
        const reader = new FileReader();
        reader.onload = () => ok(reader.result as string);
        reader.readAsDataURL(new Blob([r]));
      });
      return url.slice(url.indexOf(',') + 1);
    },
    { path, name },
  );
  return text === null ? null : Buffer.from(text, 'base64');
}

async function sendSample(page: Page, slot: number, button: string, wav: Buffer, source: string) {
  await page.getByTestId(`slot-${slot}`).getByText(button).click();
  await page.setInputFiles('input[type=file]', {
    name: 'long.wav',
    mimeType: 'audio/wav',
    buffer: wav,
  });
  await page.getByText(source).waitFor();
  await page.getByText('Send to EP-2350').click();
}

describe('replacing a sample on a nearly full mic', () => {
  it('frees the old file first and leaves the new file and config on the mic', async () => {
    const config = JSON.stringify({
      samples: [
        { file: '1.wav', playmode: 'hold', pos: 0 },
        { file: '2.wav', playmode: 'oneshot', pos: 1 },
      ],
    });
    const { path } = (await suite.page.evaluate(
      (config) =>
        window.__kestrinBridge.invoke('plugin:kestrin-test|ep2350_add_mic', {
          name: 'TINGFULL',
          disk: 'sdc',
          serial: 'EP2350-0077',
          measureFree: true,
          files: {
            'config.json': config,
            '1.wav': 'a'.repeat(200_000),
            '2.wav': 'b'.repeat(300_000),
          },
        }),
      config,
    )) as { path: string };
    const page = await openPage();
    await chooseMic(page, 'TINGFULL', path);
    const slot = page.getByTestId('slot-1');
    await slot.getByText('2.wav').waitFor();
    await slot.getByText('Replace').click();
    // 28 s at 11,025 Hz: more than the mic has free, less than it has once 2.wav is gone.
    const wav = silentWav(28 * 11025);
    await page.setInputFiles('input[type=file]', {
      name: 'long.wav',
      mimeType: 'audio/wav',
      buffer: wav,
    });
    await page.getByText('Source: 28.00 s · 11,025 Hz · mono').waitFor();
    const notices = await watchNotices(page);
    await page.getByText('Send to EP-2350').click();
    await notices.shown('Saved to the device');
    expect((await micFile(path, '2.wav'))?.equals(wav)).toBe(true);
    expect(JSON.parse((await micFile(path, 'config.json'))!.toString('utf8'))).toEqual(
      JSON.parse(config),
    );
    const journals = await suite.page.evaluate(() =>
      window.__kestrinBridge.invoke('list_ep2350_interrupted', {}),
    );
    expect(journals).toEqual([]);
    await page.close();
  });
});

// On either mic the old and new samples cannot stand side by side; the 1 MiB sample and the copy
// Clear keeps of it cross the bridge as raw bodies.
const BIG_SAMPLES = [
  {
    sample: 600_000,
    mic: 1_048_576,
    name: 'TINGMID',
    disk: 'sdd',
    serial: 'EP2350-0087',
  },
  {
    sample: 1_048_576,
    mic: 2_097_152,
    name: 'TINGBIG',
    disk: 'sde',
    serial: 'EP2350-0088',
  },
];

describe.each(BIG_SAMPLES)('a $sample-byte sample on a $mic-byte mic', (c) => {
  it(
    'is added, replaced in place, cleared and put back by Restore Config',
    { timeout: 180_000 },
    async () => {
      const { path } = (await suite.page.evaluate(
        (c) =>
          window.__kestrinBridge.invoke('plugin:kestrin-test|ep2350_add_mic', {
            name: c.name,
            disk: c.disk,
            serial: c.serial,
            measureFree: true,
            sizeBytes: c.mic,
            files: { 'config.json': '{}' },
          }),
        c,
      )) as { path: string };
      // 16-bit mono after the 44-byte header: exactly `c.sample` bytes.
      const frames = (c.sample - 44) / 2;
      const first = silentWav(frames);
      const second = silentWav(frames, true);
      expect(first.length).toBe(c.sample);
      const source = `Source: ${(frames / 11025).toFixed(2)} s · 11,025 Hz · mono`;
      const page = await openPage();
      await chooseMic(page, c.name, path);

      await sendSample(page, 0, 'Add', first, source);
      await page.getByText('Slot 1 updated.  Eject the device to load the change.').waitFor();
      expect((await micFile(path, '1.wav'))?.equals(first)).toBe(true);

      // Both cannot stand on the mic at once: the old one goes first, under an interim config.
      await page.getByTestId('slot-0').getByText('1.wav').waitFor();
      await sendSample(page, 0, 'Replace', second, source);
      await expect.poll(async () => (await micFile(path, '1.wav'))?.equals(second)).toBe(true);

      await page.getByTestId('slot-0').getByText('Clear').click();
      await page.getByRole('button', { name: 'Clear Slot' }).click();
      await page.getByText('Slot 1 is now empty.').waitFor();
      expect(await micFile(path, '1.wav')).toBeNull();

      await page.getByRole('button', { name: 'Restore Config' }).click();
      await page.getByRole('dialog').getByRole('button', { name: 'Restore Config' }).click();
      await page.getByText('Config restored.', { exact: false }).waitFor();
      expect((await micFile(path, '1.wav'))?.equals(second)).toBe(true);
      const config = JSON.parse((await micFile(path, 'config.json'))!.toString('utf8'));
      expect(config.samples).toEqual([{ file: '1.wav', playmode: 'oneshot', pos: 0 }]);
      const journals = await suite.page.evaluate(() =>
        window.__kestrinBridge.invoke('list_ep2350_interrupted', {}),
      );
      expect(journals).toEqual([]);
      await page.close();
    },
  );
});

// A sample near the size of a whole mic: clearing its slot keeps a saved copy holding it (as
// base64 text in the copy, so larger still) and restoring puts it back; every byte crosses the
// bridge as a raw body within the host's own limits.
describe('clearing a 2 MB sample and restoring it', () => {
  it('keeps the sample in the saved copy and puts it back byte for byte', async () => {
    const frames = 999_978; // 2,000,000 bytes with the header
    const config = JSON.stringify({ samples: [{ file: '2.wav', playmode: 'oneshot', pos: 1 }] });
    const { path } = (await suite.page.evaluate(
      ([config, frames]) =>
        window.__kestrinBridge.invoke('plugin:kestrin-test|ep2350_add_mic', {
          name: 'TINGHUGE',
          disk: 'sdf',
          serial: 'EP2350-0099',
          sizeBytes: 2_097_152,
          measureFree: true,
          files: { 'config.json': config },
          silentWavs: { '2.wav': frames },
        }),
      [config, frames] as const,
    )) as { path: string };
    const digest = (name: string) =>
      suite.page.evaluate(
        async ([path, name]) => {
          const b = (await window.__kestrinBridge.invoke('read_ep2350_file', {
            volume: path,
            name,
          })) as Uint8Array<ArrayBuffer>;
          const d = new Uint8Array(await crypto.subtle.digest('SHA-256', b));
          return `${b.length}:${Array.from(d, (x) => x.toString(16).padStart(2, '0')).join('')}`;
        },
        [path, name] as const,
      );
    const before = await digest('2.wav');
    expect(before.startsWith('2000000:')).toBe(true);

    const page = await openPage();
    await page.getByText('Which device?').waitFor();
    await page
      .getByText(`TINGHUGE · ${path}`)
      .locator('xpath=..')
      .getByText('Use This One')
      .click();
    const slot = page.getByTestId('slot-1');
    await slot.getByText('2.wav').waitFor();
    const notices = await watchNotices(page);
    await slot.getByText('Clear').click();
    await page.getByText('Clear Slot 2?').waitFor();
    await page.getByRole('dialog').getByText('Clear Slot', { exact: true }).click();
    await notices.shown('Saved to the device', { message: /^Slot 2 is now empty\.$/ });
    await expect(digest('2.wav')).rejects.toBeTruthy();

    await page.getByText('Restore Config').click();
    await page.getByText('Restore the Saved Config?').waitFor();
    await page.getByRole('dialog').getByText('Restore Config', { exact: true }).click();
    await notices.shown('Saved to the device', { message: /^Config restored\./ });
    expect(await digest('2.wav')).toBe(before);
    await page.close();
  });
});
