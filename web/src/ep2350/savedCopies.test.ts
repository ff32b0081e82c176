// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { FakeMic } from '../../test-support/ep2350/fakeMic';
import { micKey, SavedCopies, type CopyVolume } from './savedCopies';

const CONFIG = '{\n  "name": "one"\n}\n';
const NEXT = '{\n  "name": "two"\n}\n';

function setup(live = CONFIG) {
  const mic = new FakeMic({ files: { 'config.json': live } });
  const copies = new SavedCopies({
    store: mic.copyStore(),
    readLiveConfig: async () => mic.files.get('config.json') ?? Promise.reject(new Error('gone')),
  });
  return { mic, copies, volume: mic.volume() as CopyVolume };
}

const json = (bytes: Uint8Array | undefined) => JSON.parse(new TextDecoder().decode(bytes));

describe('saved copies', () => {
  it('writes a copy with its sum, and marks it current only when asked', async () => {
    const { mic, copies, volume } = setup();
    const key = await micKey(volume);
    expect(key).toMatch(/^mic-[0-9a-f]{32}$/);
    const taken = await copies.saveCopyBeforeChange(volume, { config: CONFIG }, CONFIG, NEXT);
    expect(taken).toMatchObject({ key, seq: 0 });
    const file = json(mic.restoreFiles.get(`${key}-a.json`));
    expect(Object.keys(file)).toEqual([
      'v',
      'seq',
      'pairingId',
      'generationId',
      'after',
      'config',
      'audio',
      'sum',
    ]);
    expect(file).toMatchObject({ v: 2, seq: 0, pairingId: 'usb-EP2350_0042', config: CONFIG });
    // The mic still holds the old text and there is no marker: not current yet.
    expect((await copies.findCurrentCopy(volume)).current).toBeNull();
    // The mic holds the text written after the copy: current by its `after` hash.
    expect((await copies.findCurrentCopy(volume, NEXT)).current).toBe('a');
    await copies.markCopyCurrent(taken!);
    expect(await copies.currentSavedCopy(volume)).toEqual({ config: CONFIG, audio: null });
  });

  it('alternates slots and numbers each copy one past the highest', async () => {
    const { copies, volume } = setup();
    const first = await copies.saveCopyBeforeChange(volume, { config: CONFIG }, CONFIG, NEXT);
    await copies.markCopyCurrent(first!);
    const second = await copies.saveCopyBeforeChange(volume, { config: NEXT }, NEXT, CONFIG);
    expect(second?.seq).toBe(1);
    const found = await copies.findCurrentCopy(volume, NEXT);
    expect(found.b).toMatchObject({ state: 'ok' });
    expect(found.current).toBe('a');
  });

  it('reads a copy whose sum does not match as bad, never current', async () => {
    const { mic, copies, volume } = setup();
    const taken = await copies.saveCopyBeforeChange(volume, { config: CONFIG }, CONFIG, NEXT);
    await copies.markCopyCurrent(taken!);
    const name = `${taken!.key}-a.json`;
    const text = new TextDecoder().decode(mic.restoreFiles.get(name));
    mic.restoreFiles.set(name, new TextEncoder().encode(text.replace('one', 'onf')));
    const found = await copies.findCurrentCopy(volume);
    expect(found.a).toEqual({ state: 'bad' });
    expect(found.current).toBeNull();
    expect(await copies.currentSavedCopy(volume)).toBeNull();
  });

  it('never restores a copy taken under another generation of the disk', async () => {
    const { mic, copies, volume } = setup();
    const taken = await copies.saveCopyBeforeChange(volume, { config: CONFIG }, CONFIG, NEXT);
    await copies.markCopyCurrent(taken!);
    mic.generationId = 'b'.repeat(64);
    const reformatted = mic.volume() as CopyVolume;
    expect(await micKey(reformatted)).toBe(taken!.key);
    expect((await copies.findCurrentCopy(reformatted)).current).toBeNull();
  });

  it('keeps the removed sample with the copy', async () => {
    const { copies, volume } = setup();
    const data = new Uint8Array([1, 2, 250]);
    const taken = await copies.saveCopyBeforeChange(
      volume,
      { config: CONFIG, audio: { file: '2.wav', data } },
      CONFIG,
      NEXT,
    );
    await copies.markCopyCurrent(taken!);
    expect(await copies.currentSavedCopy(volume)).toEqual({
      config: CONFIG,
      audio: { name: '2.wav', bytes: data },
    });
  });

  it('takes no copy of a config that fails the check, and none outside the shell', async () => {
    const { copies, volume } = setup();
    expect(await copies.saveCopyBeforeChange(volume, { config: '{' }, '{', NEXT)).toBeNull();
    const none = new SavedCopies({ store: null, readLiveConfig: async () => new Uint8Array() });
    expect(await none.saveCopyBeforeChange(volume, { config: CONFIG }, CONFIG, NEXT)).toBeNull();
    expect(await none.currentSavedCopy(volume)).toBeNull();
  });

  it('refuses to write over a copy it could not read, and notices a bad read-back', async () => {
    const { mic, volume } = setup();
    const failing = new SavedCopies({
      store: {
        read: async (name) => {
          if (name.endsWith('-b.json')) throw new Error('EIO');
          return null;
        },
        write: async () => {},
      },
      readLiveConfig: async () => new Uint8Array(),
    });
    await expect(
      failing.saveCopyBeforeChange(volume, { config: CONFIG }, CONFIG, NEXT),
    ).rejects.toThrow("an earlier saved copy couldn't be read, so it was left alone");
    const shortWrites = new SavedCopies({
      store: {
        read: async (name) => mic.restoreFiles.get(name) ?? null,
        write: async (name, data) => void mic.restoreFiles.set(name, data.slice(0, 10)),
      },
      readLiveConfig: async () => new Uint8Array(),
    });
    await expect(
      shortWrites.saveCopyBeforeChange(volume, { config: CONFIG }, CONFIG, NEXT),
    ).rejects.toThrow('the saved copy did not read back as it was written');
  });

  it('names a mic without a pairing by its volume name and path', async () => {
    const { volume } = setup();
    const key = await micKey({
      ...volume,
      name: 'My Mic!',
      identity: { ...volume.identity, pairingId: null },
    });
    expect(key).toMatch(/^my-mic-[0-9a-f]{32}$/);
  });
});
