// @vitest-environment node
// A batch handed over by another tool, placed from the slot the user picks upwards.
import { describe, expect, it } from 'vitest';
import { encodeWav16 } from '../../audio/wav';
import { checkDeviceSpace } from '../../sampler/deviceSpace';
import type { PendingSample } from '../pending';
import type { SlotEntry } from './entry';
import type { Notice } from './sendFiles';
import { placeBatch, sendPendingBatch } from './sendBatch';
import type { PendingSendDeps } from './sendPending';

const wav = encodeWav16(
  Int16Array.from({ length: 100 }, (_, i) => i * 10),
  46_875,
  1,
);
const sampleNamed = (sampleName: string): PendingSample => ({
  wavData: wav,
  sampleName,
  channels: 1,
  sampleRate: 46_875,
  format: 's16',
});
const entry = (slot: number, name: string): SlotEntry => ({
  nodeId: slot,
  name: `${slot}.pcm`,
  size: 300,
  isDirectory: false,
  flags: 0,
  slot,
  metadata: { name },
  sampleName: name,
});
const target = { serial: 'S', generation: 1 };

function deps(slots: SlotEntry[], over: Partial<PendingSendDeps> = {}) {
  const notices: Notice[] = [];
  const questions: string[] = [];
  const uploads: { slot: number; name: string; intent?: string }[] = [];
  const kept: number[][] = [];
  const d: PendingSendDeps = {
    product: 'EP-133',
    slots: () => new Map(slots.map((e) => [e.slot!, e])),
    listState: () => 'ready',
    soundsFolderId: () => 7,
    protection: () => ({ protect: true, usage: new Map([[302, [1]]]) }),
    captureTarget: () => target,
    confirm: async (q) => {
      questions.push(`${q.title}|${q.message}|${q.confirmLabel}`);
      return target;
    },
    beginJobFor: () => () => {},
    admit: async (bytes) => ({ check: checkDeviceSpace(bytes, 1e6), reservedBytes: bytes }),
    guard: async (records) => {
      kept.push(records.map((r) => r.slot));
      return { proceed: true, stored: records.map((r) => r.slot), failed: [] };
    },
    afterSend: async () => {},
    notify: (n) => notices.push(n),
    ...over,
    uploadRaw: async (pcm, name, folder, slot, metadata, intent) => {
      const nodeId = over.uploadRaw
        ? await over.uploadRaw(pcm, name, folder, slot, metadata)
        : slot;
      uploads.push({ slot, name, intent });
      return nodeId;
    },
  };
  return { d, notices, questions, uploads, kept };
}

describe('placing a batch from a start slot', () => {
  // The EP-1320's factory sounds are locked in its first banks; protection also steps over a slot
  // whose project usage is not known.
  it.each([
    ['steps over a protected sample', 'EP-133', true, 300, 3, [300, 301, 303], [302], 0],
    ['overwrites it with protection off', 'EP-133', false, 300, 3, [300, 301, 302], [], 0],
    ['runs out past the last slot', 'EP-133', true, 998, 3, [998, 999], [], 1],
    ['starts after the factory slots', 'EP-1320', true, 219, 3, [221, 222, 223], [], 0],
  ])('%s', (_, product, protect, start, count, slots, skipped, overflow) => {
    const map = new Map([301, 302].map((s) => [s, entry(s, `S${s}`)]));
    const usage = new Map([[302, [1]]]);
    const placed = placeBatch(count, start, product, map, { protect, usage });
    expect(placed.pairs.map((p) => p.slot)).toEqual(slots);
    expect(placed.protectedSkipped).toEqual(skipped);
    expect(placed.overflow).toBe(overflow);
  });
});

describe('sending a waiting batch', () => {
  it('asks once for the occupied slots, keeps them, skips the protected one, and uploads as one run', async () => {
    const { d, notices, questions, uploads, kept } = deps([entry(301, 'Kick'), entry(302, 'Used')]);
    const batch = {
      samples: [sampleNamed('one'), sampleNamed('a very long sample name'), sampleNamed('')],
    };
    const outcome = await sendPendingBatch(batch, 300, d);
    expect(outcome).toEqual({ kind: 'done', uploaded: 3, total: 3, failed: false });
    expect(notices[0]).toMatchObject({
      title: 'Skipping Protected Slots',
      message: 'Slot 302 is used in projects and will be skipped.',
    });
    expect(questions).toEqual([
      'Upload 3 Samples|Upload 3 samples to slots 300–303 (skipping 1 protected).\n1 existing sample will be overwritten:\nSlot 301: "Kick"|Overwrite & Upload',
    ]);
    expect(kept).toEqual([[301]]);
    expect(uploads).toEqual([
      { slot: 300, name: 'one', intent: 'cross-device' },
      { slot: 301, name: 'a very long samp', intent: 'cross-device' },
      { slot: 303, name: 'sample_303', intent: 'cross-device' },
    ]);
    expect(notices.at(-1)).toMatchObject({
      title: 'Batch Upload Complete',
      message:
        "3 of 3 samples uploaded successfully. 1 name was shortened to the device's 16-character limit.",
    });
  });

  const outcomes: [string, Partial<PendingSendDeps>, SlotEntry[], string, string, number][] = [
    [
      'a cancelled question writes nothing',
      { confirm: async () => null },
      [entry(300, 'Old')],
      '',
      '',
      0,
    ],
    [
      'a slot that changes while its sample is kept is skipped',
      {},
      [entry(300, 'Old')],
      'Slots Changed',
      'Slot 300 changed while the old samples were being kept, so the batch skipped it.',
      1,
    ],
    [
      'an upload error stops the batch and says how far it got',
      {
        uploadRaw: async (_p, _n, _f, slot) => {
          if (slot === 301) throw new Error('cable pulled');
          return slot;
        },
      },
      [],
      'Batch Upload Failed',
      'Uploaded 1 of 2 before error: cable pulled',
      1,
    ],
    [
      'no room refuses before anything is kept',
      {
        admit: async (bytes) => ({ check: checkDeviceSpace(bytes, 10), reservedBytes: 0 }),
      },
      [entry(300, 'Old')],
      'Not Enough Space',
      '',
      0,
    ],
  ];
  it.each(outcomes)('%s', async (name, over, slots, title, message, sent) => {
    let current = slots;
    const t = deps(slots, over);
    if (name.startsWith('a slot that changes')) {
      t.d.slots = () => new Map(current.map((e) => [e.slot!, e]));
      t.d.guard = async (records) => {
        current = [{ ...entry(300, 'New'), nodeId: 4000 }];
        return { proceed: true, stored: records.map((r) => r.slot), failed: [] };
      };
    }
    await sendPendingBatch({ samples: [sampleNamed('a'), sampleNamed('b')] }, 300, t.d);
    expect(t.uploads).toHaveLength(sent);
    if (!title) return;
    const notice = t.notices.find((n) => n.title === title);
    expect(notice).toBeDefined();
    if (message) expect(notice?.message).toBe(message);
    if (title === 'Not Enough Space') expect(t.kept).toEqual([]);
  });
});
