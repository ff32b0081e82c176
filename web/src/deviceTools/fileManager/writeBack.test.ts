// @vitest-environment node
// The Batch Processor's write-back: each target checked against the slot as it is now.
import { describe, expect, it } from 'vitest';
import { encodeWav16 } from '../../audio/wav';
import { checkDeviceSpace } from '../../sampler/deviceSpace';
import type { PendingBatch, PendingSample } from '../pending';
import type { SlotEntry } from './entry';
import type { Notice } from './sendFiles';
import type { PendingSendDeps } from './sendPending';
import { planWriteBack, sendWriteBack, writeBackQuestion } from './writeBack';

const wav = encodeWav16(
  Int16Array.from({ length: 64 }, (_, i) => i),
  46_875,
  1,
);
const processed = (slot: number | undefined, over: Partial<PendingSample> = {}): PendingSample => ({
  wavData: wav,
  sampleName: `s${slot}`,
  channels: 1,
  sampleRate: 46_875,
  format: 's16',
  originSlot: slot,
  originNodeId: slot,
  originDeviceSerial: 'S',
  ...over,
});
const entry = (
  slot: number,
  metadata: SlotEntry['metadata'] = { 'sound.pitch': 0 },
): SlotEntry => ({
  nodeId: slot,
  name: `${slot}.pcm`,
  size: 300,
  isDirectory: false,
  flags: 0,
  slot,
  metadata,
  sampleName: `old${slot}`,
});
const overwrite = (samples: PendingSample[]): PendingBatch => ({
  samples,
  writeBack: { placement: 'overwrite' },
});
const slotsOf = (entries: SlotEntry[]) => new Map(entries.map((e) => [e.slot!, e]));

describe('planning the write-back', () => {
  const cases: [string, string, PendingBatch, SlotEntry[], number[], string[]][] = [
    [
      'skips each kind of slot it cannot take and says so',
      'EP-1320',
      overwrite([
        processed(300),
        processed(5),
        processed(301, { originNodeId: 99 }),
        processed(302, { slotLooped: true }),
        processed(303),
        processed(304, { doubleSpeed: true }),
      ]),
      [entry(300), entry(301), entry(302), entry(303, null), entry(304, { 'sound.pitch': -30 })],
      [300],
      [
        "Couldn't Read Slot Settings|I couldn't read the settings of slot 303, so it was not overwritten. Try the write-back again.",
        "Pitch Too Low for Double Speed|Slot 304 is already pitched too low for Double Speed to take an octave off, so I didn't overwrite it. Reload it from the device and write back again to choose what to do.",
        'Some slots changed|1 sample skipped — the slot changed since loading. Reload from the device to write it back.',
        "Looped samples skipped|1 looped or multi-region sample was not overwritten, because the write-back can't carry their loop settings. Use New Free Slots for it.",
        'ROM slots skipped|1 sample lives in read-only ROM slots and cannot be overwritten.',
      ],
    ],
    [
      'nothing written when every slot changed',
      'EP-133',
      overwrite([processed(300, { originNodeId: 7 }), processed(301, { originNodeId: 8 })]),
      [entry(300), entry(301)],
      [],
      [
        'Nothing written|Every target slot changed since the samples were loaded. Reload them from the device and try again.',
      ],
    ],
    [
      'nothing more said when every sample was already reported unreadable',
      'EP-133',
      overwrite([processed(300)]),
      [entry(300, null)],
      [],
      [
        "Couldn't Read Slot Settings|I couldn't read the settings of slot 300, so it was not overwritten. Try the write-back again.",
      ],
    ],
    [
      'settings taken at loading stand in for a slot whose listing is not read yet',
      'EP-133',
      overwrite([processed(300, { slotSettings: { 'sound.pitch': 2 } })]),
      [entry(300, undefined)],
      [300],
      [],
    ],
    [
      'free slots take the lowest empty user slots',
      'EP-1320',
      { samples: [processed(300), processed(301)], writeBack: { placement: 'free_slots' } },
      [entry(221), entry(223)],
      [222, 224],
      [],
    ],
  ];
  it.each(cases)('%s', (_, product, batch, entries, targets, notices) => {
    const plan = planWriteBack(batch, slotsOf(entries), product);
    expect(plan.targets.map((t) => t.slot)).toEqual(targets);
    expect(plan.notices.map((n) => `${n.title}|${n.message}`)).toEqual(notices);
  });

  it('lists the first twelve slots in the question', () => {
    const batch = overwrite(Array.from({ length: 13 }, (_, i) => processed(300 + i)));
    expect(writeBackQuestion(batch).message).toBe(
      'The processed audio will be written back over 13 original slots (300, 301, 302, 303, 304, 305, 306, 307, 308, 309, 310, 311…).\nThis cannot be undone without a backup.',
    );
  });
});

describe('running the write-back', () => {
  function deps(over: Partial<PendingSendDeps> = {}) {
    const notices: Notice[] = [];
    const uploads: { slot: number; metadata: Record<string, unknown> }[] = [];
    const target = { serial: 'S', generation: 1 };
    const d: PendingSendDeps = {
      product: 'EP-133',
      serial: 'S',
      slots: () => slotsOf([entry(300, { 'sound.pitch': 4, 'sound.pan': 3 })]),
      listState: () => 'ready',
      soundsFolderId: () => 7,
      protection: () => ({ protect: false, usage: new Map() }),
      captureTarget: () => target,
      confirm: async () => target,
      beginJobFor: () => () => {},
      admit: async (bytes) => ({ check: checkDeviceSpace(bytes, 1e6), reservedBytes: bytes }),
      guard: async (records) => ({ proceed: true, stored: records.map((r) => r.slot), failed: [] }),
      uploadRaw: async (_pcm, _name, _folder, slot, metadata) => {
        uploads.push({ slot, metadata });
        return slot;
      },
      afterSend: async () => {},
      notify: (n) => notices.push(n),
      ...over,
    };
    return { d, notices, uploads };
  }
  const batch = overwrite([processed(300, { slotSettingEdits: { 'sound.pan': -2 } })]);

  it.each([
    ['writes the slot settings with the edits on top', {}, 'Write-Back Complete', 1],
    ['refuses samples from another EP', { serial: 'T' }, 'Different device connected', 0],
    [
      'a different EP confirmed is refused',
      { confirm: async () => ({ serial: 'S', generation: 2 }) },
      'Device changed',
      0,
    ],
    [
      'a declined keep writes nothing',
      { guard: async () => ({ proceed: false, stored: [], failed: [300] }) },
      'Write-Back Cancelled',
      0,
    ],
  ] as [string, Partial<PendingSendDeps>, string, number][])(
    '%s',
    async (_, over, title, written) => {
      const t = deps(over);
      await sendWriteBack(batch, t.d);
      expect(t.notices.at(-1)?.title).toBe(title);
      expect(t.uploads).toHaveLength(written);
      if (written)
        expect(t.uploads[0].metadata).toMatchObject({ 'sound.pitch': 4, 'sound.pan': -2 });
    },
  );
});
