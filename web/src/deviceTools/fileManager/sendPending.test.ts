// @vitest-environment node
// A sample handed over by another tool, sent to the slot the user picks.
import { describe, expect, it, vi } from 'vitest';
import { encodeWav16 } from '../../audio/wav';
import { checkDeviceSpace } from '../../sampler/deviceSpace';
import { StaleConfirmError } from '../../sampler/errors';
import type { PendingSample } from '../pending';
import type { SlotEntry } from './entry';
import type { Notice } from './sendFiles';
import { pendingQuestions, sendPendingSample, type PendingSendDeps } from './sendPending';

const wav = encodeWav16(
  Int16Array.from({ length: 100 }, (_, i) => i * 10),
  46_875,
  1,
);
const sample: PendingSample = {
  wavData: wav,
  sampleName: 'Chopped',
  channels: 1,
  sampleRate: 46_875,
  format: 's16',
};
const occupant: SlotEntry = {
  nodeId: 905,
  name: '905.pcm',
  size: 300,
  isDirectory: false,
  flags: 0,
  slot: 905,
  metadata: { name: 'Old' },
  sampleName: 'Old',
};
const target = { serial: 'S', generation: 1 };

function deps(over: Partial<PendingSendDeps> = {}) {
  const notices: Notice[] = [];
  const uploads: { slot: number; bytes: number; name: string }[] = [];
  const d: PendingSendDeps = {
    product: 'EP-133',
    slots: () => new Map([[905, occupant]]),
    listState: () => 'ready',
    soundsFolderId: () => 7,
    protection: () => ({ protect: false, usage: new Map() }),
    captureTarget: () => target,
    confirm: async () => target,
    beginJobFor: () => () => {},
    admit: async (bytes) => ({ check: checkDeviceSpace(bytes, 1e6), reservedBytes: bytes }),
    guard: async () => ({ proceed: true, stored: [905], failed: [] }),
    uploadRaw: async (pcm, name, _folder, slot) => {
      uploads.push({ slot, bytes: pcm.length, name });
      return slot;
    },
    afterSend: async () => {},
    notify: (n) => notices.push(n),
    ...over,
  };
  return { d, notices, uploads };
}

describe('sending a waiting sample to a slot', () => {
  it('writes the data chunk to an empty slot and says so', async () => {
    const { d, notices, uploads } = deps();
    expect(await sendPendingSample(sample, 12, d)).toBe('sent');
    expect(uploads).toEqual([{ slot: 12, bytes: 200, name: 'Chopped' }]);
    expect(notices.at(-1)?.message).toBe("Sent 'Chopped' to slot 12.");
  });

  it('asks before writing over a sample, and a cancel writes nothing', async () => {
    const confirm = vi.fn(async () => null);
    const { d, uploads } = deps({ confirm });
    expect(await sendPendingSample(sample, 905, d)).toBe('cancelled');
    expect(confirm).toHaveBeenCalledWith({
      title: 'Overwrite Sample?',
      message: 'Slot 905 already contains "Old". Do you want to replace it with "Chopped"?',
      confirmLabel: 'Overwrite',
    });
    expect(uploads).toEqual([]);
  });

  const refusals: [string, Partial<PendingSendDeps>, number, string][] = [
    [
      'a factory slot',
      { product: 'EP-1320', slots: () => new Map() },
      10,
      "Slot 10 holds factory sounds on this Medieval, so it can't be replaced. Pick a slot in the user banks instead.",
    ],
    [
      'another EP connected before the write',
      {
        beginJobFor: () => {
          throw new StaleConfirmError('x');
        },
      },
      905,
      "A different EP was connected before the upload started, so slot 905 wasn't replaced. Check which EP is connected and pick the slot again.",
    ],
    [
      'a protected sample',
      { protection: () => ({ protect: true, usage: new Map([[905, [3]]]) }) },
      905,
      'Slot 905 ("Old") is used in P03 and is protected. Disable "Protect samples used in projects" to overwrite.',
    ],
  ];
  it.each(refusals)('refuses %s and writes nothing', async (_name, over, slot, message) => {
    const { d, notices, uploads } = deps(over);
    expect(await sendPendingSample(sample, slot, d)).toBe('refused');
    expect(notices.at(-1)?.message).toBe(message);
    expect(uploads).toEqual([]);
  });

  it('writes nothing when the old sample is not kept and the user cancels', async () => {
    const { d, uploads } = deps({
      guard: async () => ({ proceed: false, stored: [], failed: [905] }),
    });
    expect(await sendPendingSample(sample, 905, d)).toBe('cancelled');
    expect(uploads).toEqual([]);
  });
});

describe('what is asked before a waiting sample replaces a slot', () => {
  const multi: SlotEntry = {
    ...occupant,
    metadata: { name: 'Keys', 'sample.mode': 'multi' },
    sampleName: 'Keys',
  };
  const fromOtherEp: PendingSample = {
    ...sample,
    originSlot: 905,
    originDeviceSerial: 'EP133AAAA1234',
    originDeviceModel: 'EP-133',
  };
  const here = { product: 'EP-133', serial: 'EP133BBBB5678' };
  const cases: [string, PendingSample, SlotEntry | undefined, string[]][] = [
    ['nothing over an empty slot', fromOtherEp, undefined, []],
    ['the plain overwrite', sample, occupant, ['Overwrite Sample?']],
    ['the zones of a multisample', sample, multi, ['Replace the Zones in Slot 905?']],
    [
      'a slot whose settings did not read',
      sample,
      { ...occupant, metadata: null },
      ['Replace Slot 905?'],
    ],
    [
      'its origin slot on another EP, then its zones',
      fromOtherEp,
      multi,
      ['Different EP Connected', 'Replace the Zones in Slot 905?'],
    ],
    ['its origin slot on another EP alone', fromOtherEp, occupant, ['Different EP Connected']],
    [
      'its origin slot whose zones the EP did not report',
      { ...fromOtherEp, originDeviceSerial: here.serial, originZonesNotReported: true },
      occupant,
      ['Replace the Zones in Slot 905?'],
    ],
  ];
  it.each(cases)('%s', (_name, pending, entry, titles) => {
    expect(pendingQuestions(pending, 905, entry, here).map((q) => q.title)).toEqual(titles);
  });

  it('words the other EP and the zones as the user sees them', () => {
    const [ep, zones] = pendingQuestions(fromOtherEp, 905, multi, here);
    expect(ep).toMatchObject({
      confirmLabel: 'Save to This EP Anyway',
      message:
        'This sample came from your K.O. II (serial …1234). The connected K.O. II (serial …5678) is a different unit. If you save now, it replaces slot 905 on the connected unit, and the sample there goes to the recycle bin first. The sample on the EP it came from stays as it is. To send it back there, connect that EP instead.',
    });
    expect(zones).toMatchObject({
      confirmLabel: 'Replace Anyway',
      message:
        "Slot 905 holds a multisample, and this is one sample. Sending it replaces the slot's zones with this one sample. The recycle bin keeps the old audio, but it may not bring the zones back. To keep the zones, send this to an empty slot instead.",
    });
  });

  it('a cancel at either question writes nothing', async () => {
    let answers = 0;
    const { d, uploads } = deps({
      slots: () => new Map([[905, multi]]),
      serial: here.serial,
      confirm: async () => (answers++ === 0 ? target : null),
    });
    expect(await sendPendingSample(fromOtherEp, 905, d)).toBe('cancelled');
    expect(answers).toBe(2);
    expect(uploads).toEqual([]);
  });

  it('reports the send with the editor’s details and the settings sent, not the name', async () => {
    const track = vi.fn();
    const { d } = deps({ track });
    await sendPendingSample({ ...sample, analytics: { source: 'sample_editor' } }, 12, d);
    expect(track).toHaveBeenCalledWith(
      'send_to_device',
      expect.objectContaining({ source: 'sample_editor', model: 'EP-133' }),
    );
    expect(track.mock.calls[0][1].settings).not.toHaveProperty('name');
    expect(track.mock.calls[0][1].settings).toMatchObject({ samplerate: 46_875 });
  });
});
