// A sample handed over by another tool, sent to the slot the user picks.
import { describe, expect, it, vi } from 'vitest';
import { encodeWav16 } from '../../audio/wav';
import { checkDeviceSpace } from '../../sampler/deviceSpace';
import { StaleConfirmError } from '../../sampler/errors';
import type { PendingSample } from '../pending';
import type { SlotEntry } from './entry';
import type { Notice } from './sendFiles';
import { sendPendingSample, type PendingSendDeps } from './sendPending';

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
      "Slot 10 holds factory sounds on this EP-1320, so it can't be replaced. Pick a slot in the user banks instead.",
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
