// @vitest-environment node
// Sending files onto slots: the refusals before anything is written, the space booked, the
// old samples kept, and the run with its read-back, Stop, Send Remaining and wording.
import { describe, expect, it, vi } from 'vitest';
import { checkDeviceSpace } from '../../sampler/deviceSpace';
import type { SlotEntry } from './entry';
import { sendFilesToSlots, type Notice, type SendFilesDeps } from './sendFiles';
import {
  leftDuringRun,
  runWording,
  SendQueue,
  itemStateText,
  type SendOperations,
} from './sendRun';
import { protectionRefusal, worstCaseBytes } from './sending';

interface F {
  name: string;
  bytes: number;
}
const f = (name: string, bytes = 1000): F => ({ name, bytes });
const entry = (slot: number, size = 500, name = `old ${slot}`): SlotEntry => ({
  nodeId: 1000 + slot,
  name: `${slot}.pcm`,
  size,
  isDirectory: false,
  flags: 0,
  slot,
  metadata: { name },
  sampleName: name,
});

function gate() {
  let open!: () => void;
  const p = new Promise<void>((r) => (open = r));
  return { p, open };
}

function queueOf(over: Partial<SendOperations<F>> = {}) {
  const uploaded: number[] = [];
  const ops: SendOperations<F> = {
    upload: async (item) => void uploaded.push(item.slot),
    readBack: async () => ({ name: 'x' }),
    beginJob: () => () => {},
    ...over,
  };
  return { queue: new SendQueue<F>(ops), uploaded };
}

function deps(over: Partial<SendFilesDeps<F>> = {}) {
  const slots = new Map<number, SlotEntry>([
    [10, entry(10)],
    [11, entry(11)],
  ]);
  const notices: Notice[] = [];
  const { queue, uploaded } = queueOf();
  const admitted: number[] = [];
  const d: SendFilesDeps<F> = {
    slots: () => slots,
    listState: () => 'ready',
    soundsFolderKnown: () => true,
    queue,
    protection: () => ({ protect: false, usage: new Map() }),
    nameOf: (x) => x.name.replace(/\.[^.]+$/, ''),
    estimate: async (x) => x.bytes,
    admit: async (bytes) => {
      admitted.push(bytes);
      return { check: checkDeviceSpace(bytes, 1_000_000), reservedBytes: bytes };
    },
    guard: async (records) => ({ proceed: true, stored: records.map((r) => r.slot), failed: [] }),
    overLong: async () => [],
    markQueued: vi.fn(),
    notify: (n) => notices.push(n),
    ...over,
  };
  return { d, slots, notices, queue, uploaded, admitted };
}

describe('before anything is sent', () => {
  it('refuses 5 files on slot 997 because the last would pass 999', async () => {
    const { d, notices, admitted } = deps();
    const out = await sendFilesToSlots(
      [1, 2, 3, 4, 5].map((i) => f(`${i}.wav`)),
      997,
      'drop',
      d,
    );
    expect(out.kind).toBe('refused');
    expect(notices[0].message).toBe(
      'Cannot upload 5 files starting at slot 997. Would exceed slot 999.',
    );
    expect(admitted).toEqual([]);
  });

  it('refuses the factory slots of an EP-1320 before anything is sent', async () => {
    for (const [start, count, message] of [
      [
        5,
        1,
        'Slot 5 holds factory sounds on this Medieval, so nothing was sent. Pick a slot in the user banks instead.',
      ],
      [
        219,
        4,
        'Slots 219 and 220 hold factory sounds on this Medieval, so nothing was sent. Pick a slot in the user banks instead.',
      ],
    ] as const) {
      const { d, notices, admitted, uploaded } = deps({ deviceName: 'EP-1320' });
      const files = Array.from({ length: count }, (_, i) => f(`${i}.wav`));
      expect((await sendFilesToSlots(files, start, 'drop', d)).kind).toBe('refused');
      expect(notices).toMatchObject([{ title: 'Factory Slot', message }]);
      expect(admitted).toEqual([]);
      expect(uploaded).toEqual([]);
    }
    // The same slots take samples on an EP-133, whose factory sounds can be replaced.
    const { d, notices } = deps({ deviceName: 'EP-133' });
    expect((await sendFilesToSlots([f('a.wav')], 5, 'drop', d)).kind).toBe('queued');
    expect(notices).toEqual([]);
  });

  it('refuses a slot the running upload already has', async () => {
    const hold = gate();
    const { queue } = queueOf({ upload: () => hold.p });
    const { d, notices } = deps({ queue });
    queue.add([
      { file: f('a.wav'), slot: 20, name: 'a' },
      { file: f('b.wav'), slot: 21, name: 'b' },
    ]);
    const out = await sendFilesToSlots([f('c.wav'), f('d.wav')], 21, 'drop', d);
    expect(out.kind).toBe('refused');
    expect(notices[0]).toMatchObject({
      title: 'Already in This Upload',
      message:
        'Slot 21 is already in this upload. Drop them on other slots, or wait until it finishes.',
    });
    hold.open();
    await queue.whenIdle();
  });

  it('refuses while the list is still being read, writing nothing', async () => {
    const { d, notices, admitted } = deps({ listState: () => 'reading' });
    await sendFilesToSlots([f('a.wav')], 5, 'drop', d);
    expect(notices[0].message).toBe(
      'Still reading the device, so nothing was changed. Try again when the sample list has loaded.',
    );
    expect(admitted).toEqual([]);
  });

  it('skips a slot whose sample changed while it was being kept and sends the others', async () => {
    const { d, slots, notices, queue, uploaded } = deps();
    d.guard = async (records) => {
      slots.set(11, { ...entry(11, 999), nodeId: 77 });
      return { proceed: true, stored: records.map((r) => r.slot), failed: [] };
    };
    const out = await sendFilesToSlots([f('a.wav'), f('b.wav'), f('c.wav')], 10, 'drop', d);
    expect(out.kind).toBe('queued');
    await queue.whenIdle();
    expect(uploaded).toEqual([10, 12]);
    expect(notices).toContainEqual(
      expect.objectContaining({
        title: 'Slot Changed',
        message:
          'Slot 11 changed while the old sample was being kept, so it was skipped. Try the upload again.',
      }),
    );
    expect(queue.state?.items.find((i) => i.slot === 10)?.old).toBe('binned');
  });

  it('sends nothing when the user cancels at the overwrite guard', async () => {
    const release = vi.fn();
    const { d, uploaded } = deps({
      guard: async () => ({ proceed: false, stored: [], failed: [10] }),
      admit: async (bytes) => ({
        check: checkDeviceSpace(bytes, 1e6),
        reservedBytes: bytes,
        hold: { heldBytes: bytes, written: () => {}, release },
      }),
    });
    expect((await sendFilesToSlots([f('a.wav')], 10, 'drop', d)).kind).toBe('cancelled');
    expect(uploaded).toEqual([]);
    expect(release).toHaveBeenCalled();
  });

  it('books the worst moment of the run over three items with replaced sizes', async () => {
    // growths: 1000-500=500, 3000-500=2500, 200-0=200; worst: 3200 - 200 + 200 or - 2500 + 3000
    const { d, admitted } = deps();
    await sendFilesToSlots([f('a.wav', 1000), f('b.wav', 3000), f('c.wav', 200)], 10, 'drop', d);
    expect(admitted).toEqual([3700]);
    expect(
      worstCaseBytes([
        { bytes: 1000, replacedBytes: 500 },
        { bytes: 3000, replacedBytes: 500 },
        { bytes: 200, replacedBytes: 0 },
      ]),
    ).toBe(3700);
    expect(worstCaseBytes([{ bytes: 100, replacedBytes: 900 }])).toBe(100);
  });

  it('refuses with the space notice, which stays until closed', async () => {
    const { d, notices, uploaded } = deps({
      admit: async (bytes) => ({ check: checkDeviceSpace(bytes, 10), reservedBytes: 0 }),
    });
    await sendFilesToSlots([f('a.wav')], 30, 'drop', d);
    expect(notices[0]).toMatchObject({ title: 'Not Enough Space', sticky: true });
    expect(uploaded).toEqual([]);
  });

  const protections: [string, Parameters<typeof protectionRefusal>[1], string | undefined][] = [
    ['off', { protect: false, usage: null }, undefined],
    [
      'one used slot',
      { protect: true, usage: new Map([[10, [1, 2]]]) },
      'Slot 10 ("old 10") is used in P01, P02 and is protected. Disable "Protect samples used in projects" to overwrite.',
    ],
    [
      'usage unknown',
      {
        protect: true,
        usage: null,
        note: (w) =>
          `I haven’t read the projects on the device, so I can’t tell whether any of them use ${w}.`,
      },
      'I haven’t read the projects on the device, so I can’t tell whether any of them use this slot. To overwrite it anyway, turn off “Protect samples used in projects”.',
    ],
    ['unused', { protect: true, usage: new Map() }, undefined],
  ];
  it.each(protections)('protection %s', (_name, facts, message) => {
    expect(protectionRefusal([entry(10)], facts)?.message).toBe(message);
  });
});

describe('the run', () => {
  it('counts an upload whose metadata cannot be read back as sent, not checked', async () => {
    const { queue } = queueOf({
      readBack: async (item) => {
        if (item.slot === 6) throw new Error('invalid file id');
        return item.slot === 7 ? null : { name: 'ok' };
      },
    });
    queue.add([5, 6, 7].map((slot) => ({ file: f(`${slot}.wav`), slot, name: `s${slot}` })));
    await queue.whenIdle();
    const s = queue.state!;
    expect(s.phase).toBe('done');
    expect(runWording(s)).toEqual({
      title: 'Samples Sent, Not Checked',
      lines: [
        'Slot 5 read back fine.',
        "I couldn't read slots 6 and 7 back, so check them on your EP.",
      ],
    });
    expect(s.items.map((i) => itemStateText(s, i))).toEqual([
      'checked',
      'not checked',
      'not checked',
    ]);
  });

  it('stops after the current sample, drops the placeholders and sends the rest on Send Remaining', async () => {
    const first = gate();
    const dropped: number[] = [];
    const uploaded: number[] = [];
    const queue = new SendQueue<F>({
      upload: async (item) => {
        if (item.slot === 1) await first.p;
        uploaded.push(item.slot);
      },
      readBack: async () => ({}),
      beginJob: () => () => {},
      dropPlaceholder: (slot) => dropped.push(slot),
    });
    const files = [1, 2, 3].map((slot) => ({ file: f(`${slot}.wav`), slot, name: `n${slot}` }));
    const ids = queue.add(files);
    await Promise.resolve();
    queue.stop();
    expect(queue.state!.stopping).toBe(true);
    first.open();
    await queue.whenIdle();
    expect(uploaded).toEqual([1]);
    expect(dropped).toEqual([2, 3]);
    expect(runWording(queue.state!)).toEqual({
      title: 'Sending Stopped',
      lines: ['1 of 3 samples sent.', 'The 1 that landed stays on your EP.'],
    });
    expect(leftDuringRun(queue.state!).lines).toEqual([
      'You left the File Manager, so sending stopped. 1 of 3 sent. Not sent: 2 and 3.',
    ]);
    const key = queue.state!.key;
    queue.sendRemaining(new Map(ids.map((id, i) => [id, files[i].file])));
    await queue.whenIdle();
    expect(uploaded).toEqual([1, 2, 3]);
    expect(queue.state).toMatchObject({ key, phase: 'done' });
    expect(runWording(queue.state!).title).toBe('All 3 Samples Sent');
    expect(runWording(queue.state!).lines).toEqual(["They're in slots 1 to 3 on your EP."]);
  });

  it('stops at a failed item and says where its old sample went', async () => {
    const { queue } = queueOf({
      upload: async (item) => {
        if (item.slot === 9) throw new Error('Request timed out after 5000 ms');
      },
    });
    queue.add([
      { file: f('a.wav'), slot: 8, name: 'a' },
      { file: f('b.wav'), slot: 9, name: 'b', old: 'binned' },
      { file: f('c.wav'), slot: 10, name: 'c' },
    ]);
    await queue.whenIdle();
    expect(runWording(queue.state!)).toEqual({
      title: "Slot 9 Didn't Finish",
      lines: [
        '“b” timed out part-way.',
        'Request timed out after 5000 ms',
        'Slot 9 may hold part of it. Its old sample is in the Recycle Bin.',
        '1 of 3 sent.',
        'Check the cable, then Send Remaining.',
      ],
    });
  });

  it('lets drops during a run join behind the current item, counted as added', async () => {
    const first = gate();
    const order: number[] = [];
    const { queue } = queueOf({
      upload: async (item) => {
        if (item.slot === 50) await first.p;
        order.push(item.slot);
      },
    });
    queue.add([
      { file: f('a.wav'), slot: 50, name: 'a' },
      { file: f('b.wav'), slot: 60, name: 'b' },
    ]);
    await Promise.resolve();
    queue.add([{ file: f('c.wav'), slot: 55, name: 'c' }]);
    expect(queue.state!.addedCount).toBe(1);
    first.open();
    await queue.whenIdle();
    expect(order).toEqual([50, 55, 60]);
    expect(queue.state!.sent).toHaveLength(3);
    expect(queue.state!.items.map((i) => i.slot)).toEqual([50, 55, 60]);
  });

  it('shows what joined as added for four seconds after the last drop', async () => {
    vi.useFakeTimers();
    try {
      const hold = gate();
      const { queue } = queueOf({ upload: () => hold.p });
      queue.add([{ file: f('a.wav'), slot: 1, name: 'a' }]);
      queue.add([{ file: f('b.wav'), slot: 2, name: 'b' }]);
      await vi.advanceTimersByTimeAsync(3_000);
      queue.add([{ file: f('c.wav'), slot: 3, name: 'c' }]);
      await vi.advanceTimersByTimeAsync(3_999);
      expect(queue.state!.added).toHaveLength(2);
      await vi.advanceTimersByTimeAsync(1);
      expect(queue.state).toMatchObject({ added: [], addedCount: 2 });
      hold.open();
      await queue.whenIdle();
    } finally {
      vi.useRealTimers();
    }
  });

  it('works the time left out from this stretch of sending only', async () => {
    let now = 0;
    const gates = [gate(), gate(), gate(), gate()];
    let n = 0;
    const { queue } = queueOf({ upload: () => gates[n++].p, now: () => now });
    const ids = queue.add(
      [1, 2, 3, 4].map((slot) => ({ file: f(`${slot}.wav`), slot, name: `${slot}` })),
    );
    await Promise.resolve();
    await Promise.resolve();
    expect(queue.timeLeft()).toBe('Working out time left…');
    now = 60_000;
    gates[0].open();
    await vi.waitFor(() => expect(queue.state!.sent).toHaveLength(1));
    expect(queue.timeLeft()).toBe('About 3 minutes left');
    queue.stop();
    gates[1].open();
    await queue.whenIdle();
    expect(queue.timeLeft()).toBe('');
    // Send Remaining starts the clock again for the two that are left.
    now = 1_000_000;
    queue.sendRemaining(new Map(ids.map((id, i) => [id, f(`${i + 1}.wav`)])));
    await Promise.resolve();
    expect(queue.timeLeft()).toBe('Working out time left…');
    now += 20_000;
    gates[2].open();
    await vi.waitFor(() => expect(queue.state!.sent).toHaveLength(3));
    expect(queue.timeLeft()).toBe('Less than a minute left');
    gates[3].open();
    await queue.whenIdle();
  });
});
