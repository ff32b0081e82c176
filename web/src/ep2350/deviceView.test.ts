// @vitest-environment node
import { afterEach, describe, expect, it } from 'vitest';
import { createFakeBridge } from '../../test-support/fakeBridge';
import { FakeMic, type FakeMicOptions } from '../../test-support/ep2350/fakeMic';
import { encodeWav16 } from '../audio';
import { setBridgeTransport } from '../platform/bridge';
import { ep2350Commands } from './commands';
import { formatConfig } from './config';
import { freeSampleName } from './deviceState';
import { DeviceView } from './deviceView';
import { SavedCopies } from './savedCopies';

const wav = (frames: number) => encodeWav16(new Int16Array(frames), 22050, 1);
const entry = (file: string, pos?: number, playmode = 'oneshot') => ({
  file,
  playmode,
  ...(pos === undefined ? {} : { pos }),
});
const noTimers = { setTimeout: () => 0, clearTimeout: () => {} };

async function open(options: FakeMicOptions, extra: FakeMic[] = []) {
  const mic = new FakeMic(options);
  const handlers = mic.handlers();
  const bridge = createFakeBridge({
    ...handlers,
    scan_ep2350_volumes: () => ({
      volumes: [mic, ...extra].map((m) => m.volume()),
      bootVolumes: [],
    }),
  });
  setBridgeTransport(bridge);
  const copies = new SavedCopies({
    store: mic.copyStore(),
    readLiveConfig: (v) => ep2350Commands.readFile(v.path, 'config.json'),
  });
  const view = new DeviceView({
    commands: ep2350Commands,
    copies,
    supported: true,
    timers: noTimers,
  });
  view.start();
  await view.refresh();
  return { mic, view, bridge };
}

afterEach(() => setBridgeTransport(null));

const configOf = (mic: FakeMic) => JSON.parse(mic.text('config.json')!);

describe('the device view', () => {
  it('reads the mic: its config, slots, sizes and missing files', async () => {
    const { view } = await open({
      files: {
        'config.json': formatConfig({ samples: [entry('a.wav', 2), entry('gone.wav')] }),
        'a.wav': wav(100),
      },
    });
    const s = view.get();
    expect(s.readError).toBeUndefined();
    expect(s.volume?.name).toBe('TINGDISK');
    expect(s.configErrors.map((f) => f.code)).toEqual(['sample-file-missing-on-volume']);
    expect(s.configUnreadable).toBe(false);
    expect(s.slots.map((x) => [x.sample?.file, x.sizeBytes, x.missing])).toEqual([
      ['gone.wav', 0, true],
      [undefined, 0, false],
      ['a.wav', 244, false],
      [undefined, 0, false],
    ]);
    expect(s.configSha256).toMatch(/^[0-9a-f]{64}$/);
  });

  it('marks a config that is not UTF-8 or not JSON unreadable, and refuses to change it', async () => {
    const { view, mic } = await open({ files: { 'config.json': new Uint8Array([0x7b, 0xff]) } });
    expect(view.get().configErrors.map((f) => f.code)).toEqual(['config-not-utf8']);
    expect(view.get().configUnreadable).toBe(true);
    const r = await view.uploadSample(0, wav(10), 'oneshot');
    expect(r.errors.map((f) => f.code)).toEqual(['config-unreadable']);
    expect(mic.requests).toEqual([]);
  });

  it('refuses every write while two candidates wait for a choice', async () => {
    const other = new FakeMic({ path: '/media/user/FXMIC' });
    const { view } = await open({}, [other]);
    expect(view.get().needsSelection).toBe(true);
    for (const r of [await view.uploadSample(0, wav(10), 'hold'), await view.clearSlot(0)]) {
      expect(r.errors).toEqual([
        {
          severity: 'error',
          code: 'no-device',
          path: '',
          message: 'Several possible devices are connected.  Choose which one to work on first.',
        },
      ]);
    }
  });

  it('blocks writes for this mic’s journal only; a journal without a pairing by path', async () => {
    const { view, mic } = await open({ files: { 'config.json': '{}' } });
    const journal = {
      transactionId: 't1',
      volume: mic.path,
      pairingId: 'usb-OTHER',
      generationId: null,
      startedAtSecs: 1,
      snapshotted: [],
      lastStep: 'audio',
    };
    mic.journals.push(journal);
    await view.refresh();
    expect(view.get().interrupted).toBeUndefined();
    mic.journals[0] = { ...journal, pairingId: null, volume: '/media/elsewhere' };
    mic.files.set('x.wav', wav(1));
    await view.refresh();
    expect(view.get().interrupted).toBeUndefined();
    mic.journals[0] = { ...journal, pairingId: null };
    mic.files.set('y.wav', wav(1));
    await view.refresh();
    expect(view.get().interrupted?.transactionId).toBe('t1');
    const r = await view.uploadSample(0, wav(10), 'oneshot');
    expect(r.errors[0].code).toBe('write-interrupted-outstanding');
  });

  it('refuses a volume that is not confirmed, naming its blockers', async () => {
    const { view } = await open({ blockers: ['not FAT', 'no USB match'] });
    const r = await view.clearSlot(0);
    expect(r.errors[0].message).toBe(
      'This volume has not been confirmed as an EP-2350, so nothing will be written to it: not FAT; no USB match.',
    );
  });

  it('adds to an empty slot without pre-deletions when the name is free', async () => {
    const { view, mic } = await open({
      files: { 'config.json': formatConfig({ samples: [entry('1.wav', 0)] }), '1.wav': wav(10) },
    });
    const r = await view.uploadSample(2, wav(50), 'hold');
    expect(r).toMatchObject({ ok: true, backedUp: true });
    expect(mic.requests[0]).not.toHaveProperty('preDeletions');
    expect(mic.requests[0]).not.toHaveProperty('interimConfigText');
    expect(configOf(mic).samples).toEqual([entry('1.wav', 0), entry('3.wav', 2, 'hold')]);
    expect(mic.files.get('3.wav')).toEqual(wav(50));
    expect(view.get().slots[2].sample?.file).toBe('3.wav');
    expect(view.get().hasBackup).toBe(true);
  });

  it('gives a sample added to an empty slot a name no other slot plays', async () => {
    // Slot 0 plays 3.wav: writing the new sample there would change what slot 0 sounds like.
    const { view, mic } = await open({
      files: { 'config.json': formatConfig({ samples: [entry('3.wav', 0)] }), '3.wav': wav(10) },
    });
    expect(freeSampleName(2, [entry('3.wav'), entry('3-2.wav')])).toBe('3-3.wav');
    const r = await view.uploadSample(2, wav(20), 'oneshot');
    expect(r.ok).toBe(true);
    expect(mic.files.get('3.wav')).toEqual(wav(10));
    expect(mic.files.get('3-2.wav')).toEqual(wav(20));
    expect(configOf(mic).samples).toEqual([entry('3.wav', 0), entry('3-2.wav', 2)]);
  });

  it('replaces a sample on a nearly full mic: the old file goes first, under an interim config', async () => {
    const config = formatConfig({ samples: [entry('1.wav', 0), entry('2.wav', 1)] });
    const { view, mic } = await open({
      totalBytes: 40_000,
      allocationUnit: null,
      files: { 'config.json': config, '1.wav': wav(5000), '2.wav': wav(9000) },
    });
    const free = mic.freeBytes;
    const bytes = wav(Math.floor(free / 2) + 500);
    expect(bytes.length).toBeGreaterThan(free);
    const r = await view.uploadSample(1, bytes, 'oneshot');
    expect(r.ok).toBe(true);
    const request = mic.requests[0];
    expect(request.preDeletions).toEqual(['2.wav']);
    expect(JSON.parse(request.interimConfigText as string)).toEqual({
      samples: [entry('1.wav', 0)],
    });
    expect(request.configText).toBe(config);
    expect(mic.files.get('2.wav')).toEqual(bytes);
    expect(mic.text('config.json')).toBe(config);
  });

  it('sends an interim config for a nearly full empty slot whose name a stray file holds', async () => {
    const { view, mic } = await open({
      totalBytes: 30_000,
      allocationUnit: null,
      files: { 'config.json': '{}', '4.wav': wav(8000) },
    });
    const bytes = wav(Math.floor(mic.freeBytes / 2) + 100);
    const r = await view.uploadSample(3, bytes, 'startstop');
    expect(r.ok).toBe(true);
    expect(mic.requests[0]).toMatchObject({
      preDeletions: ['4.wav'],
      interimConfigText: '{}\n',
    });
    expect(configOf(mic)).toEqual({ samples: [entry('4.wav', 3, 'startstop')] });
  });

  it('leaves every entry naming the replaced file out of the interim config', async () => {
    // The native side refuses an interim config that still names a file it is about to delete.
    const config = formatConfig({ samples: [entry('a.wav', 0), entry('a.wav', 1, 'hold')] });
    const { view, mic } = await open({
      totalBytes: 30_000,
      allocationUnit: null,
      files: { 'config.json': config, 'a.wav': wav(6000) },
    });
    const bytes = wav(Math.floor(mic.freeBytes / 2) + 100);
    expect((await view.uploadSample(0, bytes, 'oneshot')).ok).toBe(true);
    expect(mic.requests[0]).toMatchObject({
      preDeletions: ['a.wav'],
      interimConfigText: '{}\n',
    });
    expect(mic.text('config.json')).toBe(config);
    expect(mic.files.get('a.wav')).toEqual(bytes);
  });

  it('refuses a change that does not fit, and a protected target', async () => {
    const { view, mic } = await open({
      totalBytes: 20_000,
      allocationUnit: null,
      files: {
        'config.json': formatConfig({ samples: [entry('1_.wav', 0)] }),
        '1_.wav': wav(10),
      },
    });
    const big = await view.uploadSample(1, wav(20_000), 'oneshot');
    expect(big.errors[0].code).toBe('volume-over-budget');
    expect(big.errors[0].message).toMatch(
      /^This is \d+ bytes more than the device has room for\.$/,
    );
    const factory = await view.uploadSample(0, wav(10), 'oneshot');
    expect(factory.errors[0]).toMatchObject({
      code: 'protected-target',
      path: 'samples[slot 0].file',
    });
    expect(mic.requests).toEqual([]);
  });

  it('clears the only slot, keeps its sample, and Restore Config brings both back', async () => {
    const config = formatConfig({ name: 'p', samples: [entry('2.wav', 1)] });
    const { view, mic } = await open({ files: { 'config.json': config, '2.wav': wav(30) } });
    const r = await view.clearSlot(1);
    expect(r).toMatchObject({ ok: true, backedUp: true });
    expect(mic.requests[0].deletions).toEqual(['2.wav']);
    expect(configOf(mic)).toEqual({ name: 'p' });
    expect(mic.files.has('2.wav')).toBe(false);
    expect(view.get().hasBackup).toBe(true);

    const back = await view.restoreBackup();
    expect(back).toMatchObject({ ok: true, backedUp: true });
    expect(mic.text('config.json')).toBe(config);
    expect(mic.files.get('2.wav')).toEqual(wav(30));
    expect(mic.quarantined).toHaveLength(1);
    // Restoring again undoes the restore.
    await view.restoreBackup();
    expect(configOf(mic)).toEqual({ name: 'p' });
  });

  it('deletes nothing for a shared file, and keeps a factory file with a warning', async () => {
    const { view, mic } = await open({
      files: {
        'config.json': formatConfig({
          samples: [entry('a.wav', 0), entry('a.wav', 1), entry('1_.wav', 2)],
        }),
        'a.wav': wav(10),
        '1_.wav': wav(10),
      },
    });
    expect((await view.clearSlot(0)).ok).toBe(true);
    expect(mic.requests[0].deletions).toEqual([]);
    const r = await view.clearSlot(2);
    expect(mic.requests[1].deletions).toEqual([]);
    expect(r.warnings[0]).toEqual({
      severity: 'warning',
      code: 'protected-file-kept',
      path: 'samples[slot 2].file',
      message:
        '"1_.wav" is a factory sample. Factory samples are left alone until their behaviour is confirmed on hardware.  The slot is unassigned but the file is still on the device.',
    });
    expect((await view.clearSlot(3)).errors[0].message).toBe('Slot 4 is already empty.');
  });

  it('resets an unreadable config to the numbered samples on the mic', async () => {
    const { view, mic } = await open({
      files: { 'config.json': '{"samples": [', '2.WAV': wav(5), '4.wav': wav(5), '5.wav': wav(5) },
    });
    expect(view.get().configUnreadable).toBe(true);
    const r = await view.resetConfigKeepingSamples();
    expect(r).toMatchObject({ ok: true, quarantinedPath: mic.quarantined[0].path });
    expect(configOf(mic)).toEqual({ samples: [entry('2.WAV', 1), entry('4.wav', 3)] });
    expect(new TextDecoder().decode(mic.quarantined[0].bytes)).toBe('{"samples": [');
  });

  it('does not send audio when restoring a config whose sample is still there', async () => {
    const config = formatConfig({ samples: [entry('1.wav', 0)] });
    const { view, mic } = await open({ files: { 'config.json': config, '1.wav': wav(10) } });
    await view.uploadSample(0, wav(12), 'hold');
    const r = await view.restoreBackup();
    expect(r.ok).toBe(true);
    expect(mic.requests[1]).not.toHaveProperty('audio');
    expect(mic.text('config.json')).toBe(config);
  });

  it('puts an interrupted change back', async () => {
    const config = formatConfig({ samples: [entry('1.wav', 0)] });
    const { view, mic } = await open({ files: { 'config.json': config, '1.wav': wav(10) } });
    mic.failAfter = 'audio';
    const failed = await view.uploadSample(0, wav(40), 'hold');
    expect(failed.errors[0].code).toBe('write-failed');
    expect(view.get().interrupted?.lastStep).toBe('audio');
    const put = await view.restoreInterrupted();
    expect(put.ok).toBe(true);
    expect(mic.files.get('1.wav')).toEqual(wav(10));
    expect(mic.text('config.json')).toBe(config);
    expect(view.get().interrupted).toBeUndefined();
  });
});
