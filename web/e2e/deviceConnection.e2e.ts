// The device connection in a browser: the real app through kestrin-headless finds a simulated
// sampler by itself and shows its storage in the header; the demo EP lists its sounds.
import { describe, expect, it } from 'vitest';
import type { Browser } from 'playwright-core';
import { bundleScript, headlessSuite, simulatedMidiPage, storedRecords } from './fixtures';

const suite = headlessSuite({ openPage: false });

/** The simulated access stays in place: the host's web MIDI bridge script cannot replace it. */
async function openWithSimulatedMidi(browser: Browser, url: string) {
  const page = await simulatedMidiPage(browser);
  const context = page.context();
  await page.goto(url);
  await page.waitForSelector('[data-testid=header-title]');
  return { page, context };
}

describe('the device connection', () => {
  it('connects a plugged sampler by itself and shows its storage in the header', async () => {
    const { page, context } = await openWithSimulatedMidi(
      suite.browser,
      `${suite.app.url}#/device-info`,
    );
    expect(await page.getAttribute('[data-testid=device-chip]', 'aria-label')).toBe(
      'No EP. Choose Device',
    );
    await page.evaluate(() => {
      const midi = (window as unknown as { __simulatedMidi: { plug(n: string, o: object): void } })
        .__simulatedMidi;
      midi.plug('EP-133', {
        model: 'EP-133',
        serial: 'K0042',
        soundNames: { 1: 'kick', 2: 'snare', 3: 'hat' },
      });
    });
    await page.waitForFunction(
      () => document.querySelector('[data-testid=storage-count]')?.textContent === '3 / 999',
    );
    expect(await page.textContent('[data-testid=device-chip-name]')).toBe('EP-133');
    expect(await page.getAttribute('[data-testid=device-chip]', 'data-status')).toMatch(
      /^(connected|busy)$/,
    );
    expect(await page.textContent('[data-testid=storage-percent]')).toMatch(/^\d+%$/);

    // A second EP: the tip offers it once, and switching to it moves the header over.
    await page.evaluate(() =>
      (
        window as unknown as { __simulatedMidi: { plug(n: string, o: object): void } }
      ).__simulatedMidi.plug('EP-40', { model: 'EP-40', serial: 'R0007', soundNames: { 1: 'a' } }),
    );
    await page.getByText('2 EPs Connected').waitFor();
    // Shown in the tip and announced to assistive technology.
    expect(
      await page
        .getByText(
          "The EP-40 is plugged in. You're still using the EP-133. Choose which EP to use here, any time.",
        )
        .count(),
    ).toBe(2);
    await page.getByRole('button', { name: 'Switch to EP-40' }).click();
    await page.waitForFunction(
      () => document.querySelector('[data-testid=device-chip-name]')?.textContent === 'EP-40',
    );
    await page.waitForFunction(
      () => document.querySelector('[data-testid=storage-count]')?.textContent === '1 / 999',
    );
    await context.close();
  });
});

describe('the background sample cache', () => {
  it('fills the cache of a connected EP once it has been idle a moment', async () => {
    const { page, context } = await openWithSimulatedMidi(
      suite.browser,
      `${suite.app.url}#/device-info`,
    );
    await page.evaluate(() =>
      (
        window as unknown as { __simulatedMidi: { plug(n: string, o: object): void } }
      ).__simulatedMidi.plug('EP-133', {
        model: 'EP-133',
        serial: 'K0099',
        soundNames: { 1: 'kick', 2: 'snare', 3: 'hat' },
      }),
    );
    const cachedSlots = async () =>
      (
        await storedRecords<{ serial: string; slot: number }>(
          page,
          'kestrin-sample-cache',
          'sampleMeta',
        )
      )
        .filter((r) => r.serial === 'K0099')
        .map((r) => r.slot)
        .sort((a, b) => a - b);
    await expect.poll(cachedSlots, { timeout: 45_000, interval: 500 }).toEqual([1, 2, 3]);
    await context.close();
  });
});

interface SimulatedMidi {
  plug(name: string, options: object): void;
  soundBytes(name: string, slot: number): number[] | null;
}
declare const window: {
  __simulatedMidi: SimulatedMidi;
  __kestrinBridge: { invoke(c: string, a?: unknown): Promise<unknown> };
  location: Location;
};

describe('restoring a sample from the bin to its EP', () => {
  it('offers another slot, keeps the occupant, writes, reads back and takes the entry out of the bin', async () => {
    const { page, context } = await openWithSimulatedMidi(
      suite.browser,
      `${suite.app.url}#/device-info`,
    );
    const call = <T>(command: string, args?: unknown) =>
      page.evaluate(([c, a]) => window.__kestrinBridge.invoke(c as string, a), [
        command,
        args,
      ] as const) as Promise<T>;
    await page.evaluate(() =>
      window.__simulatedMidi.plug('EP-133', {
        model: 'EP-133',
        serial: 'K0042',
        soundNames: { 905: 'occupant' },
      }),
    );
    await page.waitForFunction(
      () => document.querySelector('[data-testid=storage-count]')?.textContent === '1 / 999',
    );
    const occupant = await page.evaluate(() => window.__simulatedMidi.soundBytes('EP-133', 905));

    // A sample of that EP's slot 905 waits in the bin.
    const LIB = 'plugin:vantorel-library|';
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
    const device = await call<{ id: string }>(`${LIB}device_sighted`, {
      sighting: { familyId: 'ep', modelId: 'EP-133', name: 'EP-133', serial: 'K0042' },
    });
    const audio = Array.from({ length: 600 }, (_, i) => (i * 29 + 1) & 0xff);
    const staged = await page.evaluate(
      (b) =>
        window.__kestrinBridge.invoke('plugin:vantorel-library|stage_bytes', new Uint8Array(b)),
      audio,
    );
    const capture = await call<{ id: string }>(`${LIB}recycle_capture`, {
      request: {
        kind: 'ep:sample',
        name: 'my loop',
        deviceInstanceId: device.id,
        restoreTarget: { slot: '905' },
        members: [
          { path: '905.pcm', role: 'audio', source: { staged: (staged as { id: string }).id } },
        ],
        metadata: {
          serial: 'K0042',
          slot: 905,
          deviceName: 'my loop',
          device: { name: 'my loop', channels: 1, samplerate: 46875, crc: 7 },
        },
      },
    });

    await page.evaluate(() => (window.location.hash = '#/recycle-bin'));
    await page.locator(`[data-row-id="${capture.id}"]`).waitFor();
    await page.getByRole('button', { name: 'Restore my loop' }).click();
    const dialog = page.getByRole('dialog');
    await dialog.getByText('Slot 905 already contains “occupant”.').waitFor();
    expect(await dialog.getByRole('button', { name: 'Use Slot 900' }).isVisible()).toBe(true);
    await dialog.getByRole('button', { name: 'Overwrite' }).click();
    await page.getByText('Restored to slot 905.').waitFor();

    expect(await page.evaluate(() => window.__simulatedMidi.soundBytes('EP-133', 905))).toEqual(
      audio,
    );
    const left = await call<
      { id: string; name: string; capture: { members: { hash: string }[] } }[]
    >(`${LIB}recycle_list`, {});
    expect(left.map((e) => e.name)).toEqual(['occupant']);
    await page.locator(`[data-row-id="${capture.id}"]`).waitFor({ state: 'detached' });
    const kept = await page.evaluate(
      async (hash) =>
        Array.from(
          (await window.__kestrinBridge.invoke('plugin:vantorel-library|read_object', {
            hash,
          })) as Uint8Array,
        ),
      left[0].capture.members[0].hash,
    );
    expect(kept).toEqual(occupant);
    const ops = await call<{ kind: string; state: string; recoveryEntryId?: string }[]>(
      `${LIB}journal_list`,
      { unsettledOnly: false },
    );
    expect(ops.find((o) => o.kind === 'device-restore')).toMatchObject({
      state: 'committed',
      recoveryEntryId: left[0].id,
    });
    await context.close();
  });
});

describe('the demo device', () => {
  it('lists the demo sounds', async () => {
    const script = await bundleScript('pages/deviceDemo.ts');
    const page = await suite.browser.newPage();
    const origin = 'http://device-demo.test';
    await page.route(`${origin}/**`, (route) =>
      new URL(route.request().url()).pathname === '/page.js'
        ? route.fulfill({ body: script, contentType: 'text/javascript; charset=utf-8' })
        : route.fulfill({
            contentType: 'text/html',
            body: '<!doctype html><p id="status">loading</p><p id="device"></p><ul id="sounds"></ul><script src="/page.js"></script>',
          }),
    );
    await page.goto(`${origin}/`);
    await page.waitForFunction(() => document.getElementById('status')?.textContent !== 'loading');
    expect(await page.textContent('#status')).toBe('listed');
    expect(await page.textContent('#device')).toBe(
      'EP-40 Riddim EP40DEMO 48 sounds, 47185920 free',
    );
    const sounds = await page.locator('#sounds li').allTextContents();
    expect(sounds).toHaveLength(48);
    expect(sounds[0]).toBe('001.pcm ark kick 47919');
    expect(sounds.at(-1)).toMatch(/^80[0-9]\.pcm loop \d+ \d+$/);
    await page.close();
  });
});
