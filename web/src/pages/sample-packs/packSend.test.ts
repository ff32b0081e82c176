// @vitest-environment node
import { describe, expect, it, vi } from 'vitest';
import { encodeWav16 } from '../../audio/wav';
import type { SlotRecord } from '../../deviceTools/overwriteGuard';
import type { SamplePack } from '../../projects/packs/store';
import { checkDeviceSpace } from '../../sampler/deviceSpace';
import type { FileEntry } from '../../sampler/fileProtocol';
import { changedText, PackSender, type PackSendDeps } from './packSend';

const wav = () => encodeWav16(new Int16Array(32), 44100, 1);

function pack(entries: { name: string; slot?: number; bad?: boolean }[]): SamplePack {
  return {
    id: 'p1',
    name: 'Kit',
    createdAt: 1,
    modifiedAt: 1,
    samples: entries.map((e, i) => ({
      id: `e${i}`,
      name: e.name,
      audioData: e.bad ? new Uint8Array([1, 2, 3]) : wav(),
      audioByteLength: 100,
      sampleRate: 44100,
      bitDepth: 16,
      channels: 1,
      ...(e.slot !== undefined ? { slot: e.slot } : {}),
    })),
  } as SamplePack;
}

const SOUNDS = 7;

/** A sampler whose sounds folder holds `slots`; uploads land there unless told to fail. */
function setup(
  p: SamplePack,
  o: {
    slots?: Record<number, string>;
    product?: string;
    free?: number;
    failAt?: number;
    keep?: boolean;
  } = {},
) {
  const slots = new Map(Object.entries(o.slots ?? {}).map(([k, v]) => [Number(k), v]));
  let generation = 1;
  let failAt = o.failAt;
  // An upload to `holdAt` waits until the test lets it finish.
  let holdAt: number | undefined;
  let letGo: () => void = () => {};
  const held = new Promise<void>((r) => (letGo = r));
  const uploading: number[] = [];
  const guarded: SlotRecord[][] = [];
  const written: number[] = [];
  const events: string[] = [];
  const listFiles = async (node = 0): Promise<FileEntry[]> =>
    node === 0
      ? [{ nodeId: SOUNDS, name: 'sounds', isDirectory: true, flags: 0, size: 0 }]
      : [...slots].map(([slot]) => ({
          nodeId: 100 + slot,
          name: `${String(slot).padStart(3, '0')}.pcm`,
          isDirectory: false,
          flags: 0,
          size: 1000,
        }));
  const device = {
    state: { currentDevice: { serial: 'S1', product: o.product ?? 'EP-133' }, isMockMode: false },
    listFiles,
    // A listing names files by slot only; the sound's name is in its settings.
    getFileMetadata: async (node: number) => ({ name: slots.get(node - 100) }),
    downloadFile: vi.fn(),
    admitDeviceWrite: async (bytes: number) => ({
      check: checkDeviceSpace(bytes, o.free ?? 1e9),
      reservedBytes: bytes,
    }),
    beginDeviceJob: () => () => {},
    captureConfirmTarget: () => ({ serial: 'S1', generation }),
    confirmTargetCurrent: (t: { generation: number } | null | undefined) =>
      t?.generation === generation,
    onDeviceChange: () => () => {},
  };
  const deps: PackSendDeps = {
    device,
    loadPack: async () => p,
    upload: async (_file, folder, slot, name) => {
      expect(folder).toBe(SOUNDS);
      if (slot === failAt) throw new Error('timed out');
      uploading.push(slot);
      if (slot === holdAt) await held;
      written.push(slot);
      slots.set(slot, name);
    },
    estimate: async () => 100,
    guard: async (_serial, records) => {
      guarded.push([...records]);
      return {
        proceed: o.keep !== false,
        stored: records.map((r) => r.slot),
        failed: [],
      };
    },
    logEvent: (type) => events.push(type),
  };
  return {
    sender: new PackSender(deps),
    slots,
    guarded,
    written,
    events,
    swap: () => generation++,
    heal: () => (failAt = undefined),
    hold: (slot: number) => (holdAt = slot),
    letGo: () => letGo(),
    uploading,
  };
}

const finished = (s: PackSender) => {
  const v = s.view;
  if (v.phase !== 'finished') throw new Error(`not finished: ${v.phase}`);
  return v;
};

describe('sending a pack', () => {
  it('keeps the replaced sound first, then writes every planned slot', async () => {
    const t = setup(
      pack([{ name: 'Kick' }, { name: 'Snare', slot: 12 }, { name: 'Bad', bad: true }]),
      {
        slots: { 12: 'Old Snare' },
      },
    );
    expect(await t.sender.makeMap('p1', 10, true)).toEqual({ ok: true });
    const mapped = t.sender.view;
    expect(mapped.phase === 'mapped' && mapped.map.summary).toEqual([
      '1 go to empty slots, 1 replace a sound and 1 are skipped. Replaced sounds go to the Recycle Bin.',
      '2 samples to EP-133, slots 10 to 12',
    ]);
    expect(await t.sender.send()).toEqual({ ok: true });
    expect(t.guarded).toEqual([[{ slot: 12, nodeId: 112, deviceName: 'Old Snare', size: 1000 }]]);
    expect(t.written).toEqual([10, 12]);
    const v = finished(t.sender);
    expect(v.result.title).toBe('All 2 Samples Sent');
    expect(v.result.body).toBe(
      "They're on EP-133 now. Samples they replaced are in the Recycle Bin.",
    );
    expect(v.map.plan.map((s) => t.sender.stateOf(s))).toEqual(['Sent', 'Sent', 'Skipped']);
    expect(t.events).toEqual(['sample_pack_pushed']);
  });

  it.each([
    ['the device swapped after the map', 'swap', changedText('EP-133')],
    ['a planned slot filled after the map', 'fill', changedText('EP-133')],
    ['the replaced sound not kept', 'nokeep', 'The sounds on your EP were left as they were.'],
    ['too little space', 'full', undefined],
  ])('writes nothing when %s', async (_name, change, message) => {
    const t = setup(pack([{ name: 'Kick' }, { name: 'Snare', slot: 12 }]), {
      slots: { 12: 'Old' },
      keep: change !== 'nokeep',
      free: change === 'full' ? 10 : undefined,
    });
    await t.sender.makeMap('p1', 10, true);
    if (change === 'swap') t.swap();
    if (change === 'fill') t.slots.set(10, 'Someone');
    const r = await t.sender.send();
    expect(r.ok).toBe(false);
    if (message && !r.ok) expect(r.message).toBe(message);
    expect(t.written).toEqual([]);
    expect(t.sender.view.phase).toBe('mapped');
  });

  it('stops at a failed sample, and Send Remaining sends the rest but not the skipped', async () => {
    const t = setup(pack([{ name: 'A' }, { name: 'B' }, { name: 'C' }, { name: 'X', slot: 5 }]), {
      slots: { 5: 'Taken' },
      failAt: 11,
    });
    await t.sender.makeMap('p1', 10, false);
    await t.sender.send();
    let v = finished(t.sender);
    expect(v.result).toEqual({
      title: "B Didn't Reach Slot 11",
      body: "They're on EP-133 now. Nothing on it was replaced.",
      sendRemaining: {
        label: 'Send Remaining (2)',
        hint: 'Send Remaining tries the 2 not sent. Skipped samples are left out.',
      },
    });
    expect(v.map.plan.map((s) => t.sender.stateOf(s))).toEqual([
      'Sent',
      'Stopped Here',
      'Not Sent',
      'Skipped',
    ]);
    expect(t.events).toEqual([]);

    t.heal();
    expect(await t.sender.send()).toEqual({ ok: true });
    expect(t.written).toEqual([10, 11, 12]);
    v = finished(t.sender);
    expect(v.result.title).toBe('All 3 Samples Sent');
    expect(v.map.plan.map((s) => t.sender.stateOf(s))).toEqual(['Sent', 'Sent', 'Sent', 'Skipped']);
    expect(t.events).toEqual(['sample_pack_pushed']);
  });

  it.each([
    ['an empty pack', pack([]), {}, 1, 'An empty pack has nothing to send or save.'],
    [
      'a start slot in the factory range',
      pack([{ name: 'A' }]),
      { product: 'EP-1320' },
      100,
      "Slots 1 to 220 hold factory sounds on this device and can't be written to. Pick a start slot of 221 or higher.",
    ],
    [
      'a start slot past 999',
      pack([{ name: 'A' }]),
      {},
      1000,
      'Start slot must be between 1 and 999',
    ],
  ])('refuses to map %s', async (_name, p, o, start, message) => {
    const t = setup(p, o);
    const r = await t.sender.makeMap('p1', start, false);
    expect(r).toEqual({ ok: false, title: expect.any(String), message });
  });

  it('Stop finishes the sample on its way and leaves the rest for Send Remaining', async () => {
    const t = setup(pack([{ name: 'A' }, { name: 'B' }, { name: 'C' }]));
    t.hold(10);
    await t.sender.makeMap('p1', 10, false);
    const sending = t.sender.send();
    await expect.poll(() => t.uploading).toEqual([10]);
    t.sender.stop();
    const v = t.sender.view;
    expect(v.phase === 'sending' && v.stopping).toBe(true);
    t.letGo();
    await sending;
    const done = finished(t.sender);
    expect(t.written).toEqual([10]);
    expect(done.result).toMatchObject({
      title: 'Sending Stopped',
      sendRemaining: { label: 'Send Remaining (2)' },
    });
    expect(done.map.plan.map((s) => t.sender.stateOf(s))).toEqual([
      'Sent',
      'Stopped Here',
      'Not Sent',
    ]);
  });
});
