// The EP-2350 page's Presets part in headless Chromium against kestrin-headless and a fixture mic:
// a starter is edited and written as a run, the mic is ejected, and the check-in either records
// an observation or puts the recovery point back through the native command.
import { beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { bundleScript, headlessSuite, type PageBridge } from './fixtures';

declare const window: { __kestrinBridge: PageBridge };

const suite = headlessSuite();
const PAGE = `<!doctype html>
<html><head><meta charset="utf-8"><title>ep2350</title></head>
<body><div id="root"></div><script src="/ep2350-presets.js"></script></body></html>`;

let script: string;

beforeAll(async () => {
  script = await bundleScript('pages/ep2350Page.ts');
});

const CONFIG = `${JSON.stringify(
  { name: 'Fixture', samples: [{ file: '1.wav', playmode: 'hold', pos: 0 }] },
  null,
  2,
)}\n`;

async function openMic(
  name: string,
  disk: string,
  serial: string,
): Promise<{ page: Page; path: string }> {
  const { path } = (await suite.page.evaluate(
    ([config, name, disk, serial]) =>
      window.__kestrinBridge.invoke('plugin:kestrin-test|ep2350_add_mic', {
        name,
        disk,
        serial,
        files: { 'config.json': config, '1.wav': 'RIFF0000WAVE' },
      }),
    [CONFIG, name, disk, serial] as const,
  )) as { path: string };
  const page = await suite.browser.newPage();
  await page.route(`${suite.app.origin}/ep2350-presets*`, (route) =>
    new URL(route.request().url()).pathname.endsWith('.js')
      ? route.fulfill({ body: script, contentType: 'text/javascript' })
      : route.fulfill({ body: PAGE, contentType: 'text/html' }),
  );
  await page.goto(`${suite.app.origin}/ep2350-presets.html?token=${suite.app.token}`);
  // With more than one fixture mic attached the page asks which one to use.
  const ask = page.getByText('Which device?');
  const presetsTab = page.getByRole('tab', { name: 'Presets' });
  await Promise.race([ask.waitFor(), presetsTab.waitFor()]);
  if ((await ask.count()) > 0)
    await page.getByText(`${name} · ${path}`).locator('xpath=..').getByText('Use This One').click();
  await presetsTab.click();
  await page.getByTestId('presets').waitFor();
  return { page, path };
}

async function savedState(): Promise<Record<string, unknown>> {
  return (await suite.page.evaluate(() =>
    window.__kestrinBridge.invoke('ep2350_state_load', {}),
  )) as Record<string, unknown>;
}

async function micConfig(path: string): Promise<string> {
  const bytes = await suite.page.evaluate(
    async (path) =>
      Array.from(
        (await window.__kestrinBridge.invoke('read_ep2350_file', {
          volume: path,
          name: 'config.json',
        })) as Uint8Array,
      ),
    path,
  );
  return Buffer.from(bytes).toString('utf8');
}

async function writeTinCan(page: Page) {
  await page.getByTestId('preset-slot-1').click();
  await page.getByText('Load a Starter').click();
  await page.getByRole('menuitem', { name: 'TIN CAN' }).click();
  await page.getByText('TIN CAN loaded into slot 2. Undo puts the slot back.').waitFor();
  await page.getByText('Review and Write').click();
  await page.getByText('Slot 2: Adds "TIN CAN"').waitFor();
  await page.getByRole('button', { name: 'Send to EP-2350' }).click();
  await page.getByText('Written to the mic').waitFor();
  await page.getByText('How Did the Last Change Go?').waitFor();
}

describe('the EP-2350 preset editor through kestrin-headless', () => {
  it('loads a starter, moves a row with Alt+ArrowUp and shows the JSON it would write', async () => {
    const { page } = await openMic('TINGEDIT', 'sdd', 'EP2350-0101');
    await page.getByTestId('preset-slot-1').click();
    await page.getByText('Load a Starter').click();
    await page.getByRole('menuitem', { name: 'TIN CAN' }).click();
    await page.getByTestId('preset-slot-1').getByText('TIN CAN, 3 rows').waitFor();
    await page.getByTestId('preset-row-1').focus();
    await page.keyboard.press('Alt+ArrowUp');
    await page.getByText('Moved to position 1. Its modulation moved with it.').waitFor();
    expect(await page.getByTestId('preset-row-0').getAttribute('aria-label')).toBe('1 Lowpass');
    await page.getByText('View JSON').click();
    const text = await page.getByTestId('proposed-json').textContent();
    const config = JSON.parse(CONFIG);
    config.presets = [
      {
        pos: 1,
        name: 'TIN CAN',
        comment: 'Thin and boxy, like a voice down a phone line. The handle opens it up.',
        list: [
          { effect: 'LOWPASS', cutoff: 0.55 },
          { effect: 'HIGHPASS', cutoff: 0.35 },
          { effect: 'SAMPLE' },
        ],
        handle: { row: 0, param: 'cutoff', depth: 0.4 },
        trigger: { row: 2 },
      },
    ];
    expect(text).toBe(`${JSON.stringify(config, null, 2)}\n`);
    await page.close();
  });

  it('writes, ejects, and "It Started" with a build saves an observation', async () => {
    const { page, path } = await openMic('TINGSTART', 'sde', 'EP2350-0102');
    await writeTinCan(page);
    expect(JSON.parse(await micConfig(path)).presets[0].name).toBe('TIN CAN');
    const id = 'usb-EP2350_0102';
    expect((await savedState())[`ops:${id}`]).toMatchObject([{ state: 'written', kind: 'write' }]);
    // Until the check-in, the sample slots (on the tab not shown) write nothing either.
    expect(
      await page
        .getByTestId('slot-1')
        .getByRole('button', { includeHidden: true })
        .first()
        .isDisabled(),
    ).toBe(true);
    await page.getByText('Eject Mic').click();
    await page.getByText('Did the mic start with the new presets?', { exact: false }).waitFor();
    expect((await savedState())[`ops:${id}`]).toMatchObject([{ state: 'ejected' }]);
    await page.getByText('It Started').click();
    await page.getByRole('textbox', { name: 'Firmware Build' }).fill('1.2.0');
    await page.getByText('Save Build and Record').click();
    await page.getByText('How Did the Last Change Go?').waitFor({ state: 'detached' });
    // The observation is saved after the record that closes the card.
    await expect.poll(async () => (await savedState())[`obs:${id}`]).toBeDefined();
    const state = await savedState();
    const ops = state[`ops:${id}`] as { operationId: string; outputHash: string }[];
    expect(ops).toMatchObject([{ state: 'started', firmwareBuild: '1.2.0' }]);
    expect(state[`obs:${id}`]).toEqual([
      {
        outputHash: ops[0].outputHash,
        assetFingerprint: expect.stringMatching(/^[0-9a-f]{64}$/),
        firmwareBuild: '1.2.0',
        generationId: expect.any(String),
        operationId: ops[0].operationId,
      },
    ]);
    expect(state[`intent:${id}`]).toBeUndefined();
    await page.close();
  });

  it('"Did Not Start" puts the recovery point back on the mic', async () => {
    const { page, path } = await openMic('TINGBACK', 'sdf', 'EP2350-0103');
    await writeTinCan(page);
    expect(await micConfig(path)).not.toBe(CONFIG);
    await page.getByText('Answer Now').click();
    await page.getByText('Did Not Start').click();
    await page.getByText('How Did the Last Change Go?').waitFor({ state: 'detached' });
    expect(JSON.parse(await micConfig(path))).toEqual(JSON.parse(CONFIG));
    expect((await savedState())['ops:usb-EP2350_0103']).toMatchObject([{ state: 'not-started' }]);
    await page.close();
  });
});
