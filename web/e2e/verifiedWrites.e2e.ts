// Writes to a simulated sampler that behaves as the samplers do (no zones sent back, node ids
// that are not slots), through the real app in kestrin-headless, each checked on the device's
// state: a Sample Editor send to an EP-1320 stored at its rate, a second backup after a rename
// and a re-record on the device, a set loaded without a backup, a stereo sample restored from
// the Recycle Bin onto a device that will not change its channels afterwards, and a multisample
// the app sent moved to another slot with the zones it remembers.
import { describe, expect, it } from 'vitest';
import { unzipSync } from 'fflate';
import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { projectArchive } from '../test-support/projects/projectFixture';
import { sineWav } from '../test-support/audio/fixtures';
import { headlessSuite, simulatedMidiPage } from './fixtures';

const suite = headlessSuite({ openPage: false });

interface DeviceSound {
  pcm: number[];
  metadata: Record<string, unknown>;
}
declare const window: {
  __simulatedMidi: {
    plug(n: string, o: object): void;
    sound(n: string, slot: number): DeviceSound | null;
    soundBytes(n: string, slot: number): number[] | null;
    projectBytes(n: string, slot: number): number[] | null;
    setSound(n: string, slot: number, pcm: number[], metadata: object): void;
    setProject(n: string, slot: number, archive: number[]): void;
    changeSettings(n: string, slot: number, changes: object): void;
  };
  __kestrinBridge: { invoke(c: string, a?: unknown): Promise<unknown> };
  location: Location;
};

const LIB = 'plugin:vantorel-library|';

interface BinEntry {
  kind: string;
  name: string;
  item: { metadata: { replacedSlot: string }; members: { role: string; hash: string }[] };
}

const deviceSound = (page: Page, model: string, slot: number) =>
  page.evaluate(([m, s]) => window.__simulatedMidi.sound(m, s), [model, slot] as const);

const recycleBin = (page: Page) =>
  page.evaluate((c) => window.__kestrinBridge.invoke(c, {}), `${LIB}recycle_list`) as Promise<
    BinEntry[]
  >;

/** Waits until a button named `name` can be pressed. */
async function enabled(page: Page, name: string) {
  await page.getByRole('button', { name, exact: true }).waitFor();
  await page.waitForFunction(
    (n) =>
      [...document.querySelectorAll('button')].some(
        (b) => b.textContent === n && !(b as HTMLButtonElement).disabled,
      ),
    name,
    { timeout: 90_000 },
  );
}

describe('writes checked on a simulated sampler', () => {
  it('stores a 44.1 kHz sample sent from the Sample Editor to an EP-1320 at 46,875 Hz', async () => {
    const page = await simulatedMidiPage(suite.browser);
    await page.goto(`${suite.app.url}#/sample-editor`);
    await page.waitForSelector('[data-testid=sample-drop]');
    await page.evaluate(() =>
      window.__simulatedMidi.plug('EP-1320', {
        model: 'EP-1320',
        serial: 'M1320',
        soundNames: { 221: 'Kick' },
        soundSettings: { channels: 1, samplerate: 46_875 },
      }),
    );
    await page.getByText('One Shot', { exact: true }).click();
    const wav = sineWav(440, 44_100, 4_410);
    await page.evaluate((list) => {
      const dt = new DataTransfer();
      dt.items.add(new File([Uint8Array.from(list)], 'Tone.wav'));
      document
        .querySelector('[data-testid=sample-drop]')!
        .dispatchEvent(
          new DragEvent('drop', { dataTransfer: dt, bubbles: true, cancelable: true }),
        );
    }, Array.from(wav));
    await enabled(page, 'Send to Device');
    await page.locator('body').press('Control+e');
    await page.waitForSelector('[data-testid=fm-pending]', { timeout: 30_000 });
    // The EP-1320's user slots start at 221, in its first bank after the factory ones.
    await page.click('[data-testid="fm-bank-APERTO 1"]', { timeout: 90_000 });
    await page.waitForSelector('[data-testid=fm-row-221] >> text=Kick', { timeout: 90_000 });
    await page.click('[data-testid=fm-row-221]');
    await page.getByRole('button', { name: 'Overwrite', exact: true }).click();
    await page.waitForSelector('[data-testid=fm-pending]', { state: 'detached', timeout: 60_000 });

    const sound = await deviceSound(page, 'EP-1320', 221);
    expect(sound?.metadata).toMatchObject({ samplerate: 46_875, channels: 1 });
    expect(sound?.metadata.name).not.toBe('Kick');
    // 4,410 frames at 44.1 kHz are 4,688 at 46,875 Hz: converted, not relabelled.
    expect(sound?.pcm.length).toBe(4_688 * 2);
    await page.context().close();
  }, 240_000);

  it('backs up the device’s current name and audio after a rename and a re-record', async () => {
    const page = await simulatedMidiPage(suite.browser);
    await page.goto(`${suite.app.url}#/backup-restore`);
    await page.getByTestId('backup-restore-page').waitFor();
    await page.evaluate(() =>
      window.__simulatedMidi.plug('EP-40', {
        model: 'EP-40',
        serial: 'R0041',
        soundNames: { 1: 'kick', 2: 'snare', 3: 'hat' },
        soundSettings: { channels: 1, samplerate: 46_875 },
      }),
    );
    await page.waitForFunction(
      () => document.querySelector('[data-testid=backup-status]')?.textContent === 'Ready',
      undefined,
      { timeout: 90_000 },
    );
    const data = join(suite.app.home, '.local/share/app.kestrin.desktop/device-backups');
    const backups = () => readdirSync(data).filter((n) => !n.endsWith('.pending'));
    const backUp = async (count: number) => {
      await page.getByRole('button', { name: 'Back Up Device' }).click();
      await expect
        .poll(() => page.getByTestId('backup-row').count(), { timeout: 60_000 })
        .toBe(count);
    };

    await backUp(1);
    const first = backups();
    // On the device: slot 2 renamed, slot 3 recorded over with audio of the same length.
    const old = (await page.evaluate(() => window.__simulatedMidi.soundBytes('EP-40', 3)))!;
    const recorded = old.map((b) => 255 - b);
    await page.evaluate((pcm) => {
      window.__simulatedMidi.changeSettings('EP-40', 2, { name: 'rim' });
      window.__simulatedMidi.setSound('EP-40', 3, pcm, {
        name: 'hat',
        channels: 1,
        samplerate: 46_875,
      });
    }, recorded);
    await backUp(2);
    const second = backups().find((n) => !first.includes(n))!;
    const zip = unzipSync(new Uint8Array(readFileSync(join(data, second, 'backup.bin'))));
    const manifest = JSON.parse(new TextDecoder().decode(zip['/manifest.json'])) as {
      sounds: { slot: number; name: string; filename: string }[];
    };
    expect(manifest.sounds.map((s) => [s.slot, s.name])).toEqual([
      [1, 'kick'],
      [2, 'rim'],
      [3, 'hat'],
    ]);
    const hat = Buffer.from(zip[`/sounds/${manifest.sounds[2].filename}`]);
    expect(hat.includes(Buffer.from(recorded))).toBe(true);
    expect(hat.includes(Buffer.from(old))).toBe(false);
    await page.context().close();
  }, 240_000);

  it('keeps each project a set load replaces in the Recycle Bin when loaded without a backup', async () => {
    const page = await simulatedMidiPage(suite.browser);
    await page.goto(`${suite.app.url}#/project-sets`);
    const empty = Array.from(new Uint8Array(1024));
    const projectBytes: Record<number, number[]> = {};
    for (let n = 1; n <= 9; n++) projectBytes[n] = empty;
    const members = [4, 5, 6].map((n, i) =>
      Array.from(projectArchive({ pads: { a: [[1, i + 1]] }, bpm: 90 + i })),
    );
    members.forEach((bytes, i) => (projectBytes[4 + i] = bytes));
    await page.evaluate(
      (bytes) =>
        window.__simulatedMidi.plug('EP-40', {
          model: 'EP-40',
          serial: 'R0042',
          soundNames: { 1: 'kick', 2: 'snare', 3: 'hat' },
          projectBytes: bytes,
        }),
      projectBytes,
    );
    await page.getByLabel('New set name').fill('Saturday');
    await page.getByRole('button', { name: 'Save Device as Set' }).click();
    await page.getByText('Created “Saturday” from 3 projects on your device.').waitFor();

    // Then the user makes three projects of their own in P01 to P03 on the device.
    const own = [1, 2, 3].map((n) =>
      Array.from(projectArchive({ pads: { b: [[2, n]] }, bpm: 120 + n })),
    );
    await page.evaluate(
      (list) =>
        list.forEach((bytes, i) => window.__simulatedMidi.setProject('EP-40', i + 1, bytes)),
      own,
    );
    await page.getByRole('button', { name: 'Send to Device' }).click();
    const overwrites = page.getByTestId('load-overwrites');
    await overwrites
      .getByText('Projects on your device in P01, P02, P03 will be written over.')
      .waitFor();
    await page.getByText('Continue Without Backup').click();
    await page.getByRole('button', { name: 'Load Set' }).click();
    await page.getByText('Loaded 3 projects into P01 to P03.').waitFor({ timeout: 90_000 });

    const slots = await page.evaluate(() =>
      [1, 2, 3].map((n) => window.__simulatedMidi.projectBytes('EP-40', n)),
    );
    expect(slots).toEqual(members);
    // Each replaced project is in the bin as the device held it.
    const bin = (await recycleBin(page)).filter((e) => e.kind === 'ep:project');
    expect(bin).toHaveLength(3);
    for (const entry of bin) {
      const slot = Number(entry.item.metadata.replacedSlot.slice(1));
      const tar = entry.item.members.find((m) => m.role === 'project')!;
      const kept = await page.evaluate(
        async ([c, hash]) =>
          Array.from((await window.__kestrinBridge.invoke(c, { hash })) as Uint8Array),
        [`${LIB}read_object`, tar.hash] as const,
      );
      expect(kept).toEqual(own[slot - 1]);
    }
    await page.context().close();
  }, 240_000);

  it('restores a stereo sample from the bin with its settings on a device that keeps its channels', async () => {
    const page = await simulatedMidiPage(suite.browser);
    await page.goto(`${suite.app.url}#/file-manager`);
    await page.waitForSelector('[data-testid=header-title]');
    // The device turns down a change of channels once the audio is there: the restore must
    // say stereo when it starts the write.
    await page.evaluate(() =>
      window.__simulatedMidi.plug('EP-133', {
        model: 'EP-133',
        serial: 'K0188',
        soundNames: { 5: 'Pad', 6: 'Tom' },
        soundSettings: { samplerate: 46_875, 'sound.pan': 4 },
        slotSettings: { 5: { channels: 2 }, 6: { channels: 1 } },
        refusesChangesTo: ['channels'],
      }),
    );
    await page.waitForSelector('[data-testid=fm-row-6] >> text=Tom', { timeout: 90_000 });
    const pad = (await deviceSound(page, 'EP-133', 5))!;

    await page.click('[data-testid=fm-row-5]');
    await page.click('[data-testid=fm-row-6]', { modifiers: ['Shift'] });
    await page.waitForSelector('[data-testid=fm-selection-summary] >> text=/^2 selected/');
    await page.keyboard.press('Delete');
    await page.getByTestId('fm-bulk-delete').getByRole('button', { name: 'Delete 2' }).click();
    await page.getByText('All 2 Samples Deleted').waitFor({ timeout: 60_000 });
    expect(await deviceSound(page, 'EP-133', 5)).toBeNull();

    await page.evaluate(() => (window.location.hash = '#/recycle-bin'));
    await page.getByRole('button', { name: 'Restore Pad' }).click();
    await page.getByText('Restored to slot 5.').waitFor({ timeout: 60_000 });
    const restored = (await deviceSound(page, 'EP-133', 5))!;
    expect(restored.pcm).toEqual(pad.pcm);
    expect(restored.metadata).toMatchObject({ name: 'Pad', channels: 2, 'sound.pan': 4 });
    const left = (await recycleBin(page)).map((e) => e.name);
    expect(left).not.toContain('Pad');
    expect(left).toContain('Tom');
    await page.context().close();
  }, 240_000);

  it('moves a multisample it sent to a device that sends no zones back, zones and all', async () => {
    const page = await simulatedMidiPage(suite.browser);
    await page.goto(`${suite.app.url}#/sample-editor`);
    await page.waitForSelector('[data-testid=sample-drop]');
    await page.evaluate(() =>
      window.__simulatedMidi.plug('EP-40', {
        model: 'EP-40',
        serial: 'R0199',
        soundNames: { 1: 'Kick', 2: 'Snare' },
        soundSettings: { channels: 1, samplerate: 46_875 },
      }),
    );
    const files = [
      { name: 'Piano C4.wav', bytes: Array.from(sineWav(262, 46_875, 4_000)) },
      { name: 'Piano E4.wav', bytes: Array.from(sineWav(330, 46_875, 4_000)) },
    ];
    await page.evaluate((list) => {
      const dt = new DataTransfer();
      for (const f of list) dt.items.add(new File([Uint8Array.from(f.bytes)], f.name));
      document
        .querySelector('[data-testid=sample-drop]')!
        .dispatchEvent(
          new DragEvent('drop', { dataTransfer: dt, bubbles: true, cancelable: true }),
        );
    }, files);
    await page.getByRole('slider', { name: 'Split after Piano C4.wav' }).waitFor();
    await enabled(page, 'Send to Device');
    await page.locator('body').press('Control+e');
    await page.waitForSelector('[data-testid=fm-pending]', { timeout: 30_000 });
    await page.click('[data-testid=fm-run-3] >> text=Show Slots', { timeout: 90_000 });
    await page.click('[data-testid=fm-row-3]');
    await page.waitForSelector('[data-testid=fm-pending]', { state: 'detached', timeout: 60_000 });
    await expect
      .poll(() => deviceSound(page, 'EP-40', 3), { timeout: 60_000 })
      .toMatchObject({ metadata: { regions: expect.any(Array) } });
    const sent = (await deviceSound(page, 'EP-40', 3))!;
    expect(sent.metadata.regions).toHaveLength(2);

    // Its zones never come back from the device; the move takes them from what was sent.
    await page.click('[data-testid=fm-run-4] >> text=Show Slots');
    await page.waitForSelector('[data-testid=fm-row-9]');
    await page.dragAndDrop('[data-testid=fm-row-3]', '[data-testid=fm-row-9]');
    await page.getByRole('dialog').getByRole('button', { name: 'Move' }).click();
    await page.getByText('Moved sample from slot 3 to slot 9.').waitFor({ timeout: 60_000 });
    const moved = (await deviceSound(page, 'EP-40', 9))!;
    expect(moved.pcm).toEqual(sent.pcm);
    expect(moved.metadata.regions).toEqual(sent.metadata.regions);
    expect(await deviceSound(page, 'EP-40', 3)).toBeNull();
    await page.context().close();
  }, 240_000);
});
