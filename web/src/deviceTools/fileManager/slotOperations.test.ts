// @vitest-environment node
// The slot operations against a simulated EP-133 and the in-memory Recycle Bin: what ends up in
// which slot, what is kept first, and what the user is told, including when the device
// misbehaves halfway.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { plugSimulatedSampler, type SimulatedSetup } from '../../../test-support/sampler';
import { createMemoryLibrary } from '../../../test-support/library/memory/memoryLibrary';
import { createLibraryClient, type LibraryClient } from '../../library/client';
import type { CaptureEntry } from '../../library/types';
import type { BinProvider } from '../../sampler/binCapture';
import { EPDeviceConnection } from '../../sampler/connection';
import type { ConfirmTarget } from '../../sampler/deviceConnectionController';
import { setSessionLogSink } from '../../sampler/log';
import { slotFromFileName } from '../../sampler/metadata';
import { resetSightingsForTests } from '../../sampler/profiles';
import { keepDeviceSample } from '../overwriteGuard';
import type { SlotEntry } from './entry';
import type { Notice } from './sendFiles';
import { PACING_MS, slotDevice, swapSamples, type SlotOpsDeps } from './slotMoves';
import { SlotOperations, type OperationQuestion } from './slotOperations';
import { connectSimulatedSampler } from '../../../test-support/device/samplerConnection';

const SERIAL = 'SIMEP1330042';
const TARGET: ConfirmTarget = { serial: SERIAL, generation: 1 };
const audio = (bytes: number, seed: number) =>
  Uint8Array.from({ length: bytes }, (_, i) => (i * 7 + seed * 31) & 0xff);

beforeEach(() => {
  setSessionLogSink(() => {});
  resetSightingsForTests();
});
const connections: EPDeviceConnection[] = [];
afterEach(() => {
  for (const c of connections.splice(0)) c.disconnect?.();
  setSessionLogSink(null);
});

interface Rig extends SimulatedSetup {
  ops: SlotOpsDeps;
  client: LibraryClient;
  operations: SlotOperations;
  notices: Notice[];
  asked: OperationQuestion[];
  waits: number[];
  /** The answer to the next confirmations; `open` leaves them open until closed. */
  answer: { confirm: boolean; open?: boolean };
  /** Whether the last question was closed unanswered. */
  closed(): boolean;
  /** Tells the operations the slots or the selection changed. */
  changed(): void;
  select(slots: number[]): void;
  slots: Map<number, SlotEntry>;
  relist(): Promise<void>;
  contents(): Promise<Record<number, string>>;
  bin(): Promise<string[]>;
}

async function rig(sounds: Record<number, { bytes: number; name: string; meta?: object }>) {
  const setup = plugSimulatedSampler({ model: 'EP-133', serial: SERIAL });
  const seeds = new Map<number, Uint8Array>();
  for (const [slot, s] of Object.entries(sounds)) {
    const pcm = audio(s.bytes, Number(slot));
    seeds.set(Number(slot), pcm);
    setup.sampler.setSound(Number(slot), pcm, { name: s.name, format: 's16', ...s.meta });
  }
  const connection = await connectSimulatedSampler(setup);
  connections.push(connection);
  const memory = createMemoryLibrary();
  const client = createLibraryClient({ invoke: memory.invoke, listen: memory.listen });
  await client.registerKinds([{ id: 'ep:sample', label: 'Sample' }]);
  const provider: BinProvider = async () => client;
  const sounds0 = (await connection.listAllFiles(0)).find((e) => e.name === 'sounds')!.nodeId;
  const waits: number[] = [];
  const ops: SlotOpsDeps = {
    device: slotDevice(connection, sounds0),
    product: 'EP-133',
    keep: (item) =>
      keepDeviceSample(SERIAL, item, {
        getFileMetadata: (n) => connection.getFileMetadata(n),
        downloadFile: (n) => connection.downloadFile(n),
        cache: null,
        provider,
      }),
    restoreZones: async (m) => m,
    wait: async (ms) => void waits.push(ms),
    step: () => {},
    // As the page does: what an operation wrote shows at once, before the list is read again.
    wrote: (slot, w) => {
      if (!w) return void slots.delete(slot);
      const name = String(w.metadata.name ?? '');
      slots.set(slot, { ...w, name: '', isDirectory: false, flags: 0, slot, sampleName: name });
    },
  };
  const slots = new Map<number, SlotEntry>();
  const relist = async () => {
    slots.clear();
    for (const f of await connection.listAllFiles(sounds0)) {
      const slot = slotFromFileName(f.name)!;
      const metadata = (await connection.getFileMetadata(f.nodeId)) ?? null;
      slots.set(slot, { ...f, slot, metadata, sampleName: String(metadata?.name ?? '') });
    }
  };
  await relist();
  const notices: Notice[] = [];
  const asked: OperationQuestion[] = [];
  const answer: Rig['answer'] = { confirm: true };
  let selection: number[] = [];
  const listeners = new Set<() => void>();
  let lastClose: AbortSignal | undefined;
  const operations = new SlotOperations({
    serial: () => SERIAL,
    product: () => 'EP-133',
    slots: () => slots,
    selection: () => selection,
    uploading: () => false,
    protection: () => ({ protect: false, usage: new Map() }),
    captureTarget: () => TARGET,
    targetCurrent: () => true,
    confirm: async (q, close) => {
      asked.push(q);
      lastClose = close;
      if (answer.open)
        return new Promise((resolve) => close?.addEventListener('abort', () => resolve(null)));
      return answer.confirm ? TARGET : null;
    },
    onChange: (l) => {
      listeners.add(l);
      return () => listeners.delete(l);
    },
    beginJobFor: () => () => {},
    operations: () => ops,
    readAudio: async (e) => (await connection.downloadFile(e.nodeId)).data,
    notify: (n) => notices.push(n),
    track: () => {},
    trackError: () => {},
    select: (s) => {
      selection = [s];
    },
    changed: () => {},
  });
  const contents = async () => {
    await relist();
    const out: Record<number, string> = {};
    for (const [slot, e] of slots) {
      const seed = [...seeds].find(([, pcm]) => {
        const now = setup.sampler.sound(slot)!.pcm;
        return now.length === pcm.length && now.every((b, i) => b === pcm[i]);
      });
      out[slot] = `${e.sampleName}${seed ? `@${seed[0]}` : '@?'}`;
    }
    return out;
  };
  const bin = async () =>
    ((await client.recycleList()) as CaptureEntry[])
      .map((e) => `${e.capture.restoreTarget.slot}:${e.name}`)
      .sort();
  return {
    ...setup,
    ops,
    client,
    operations,
    notices,
    asked,
    waits,
    answer,
    closed: () => lastClose?.aborted ?? false,
    changed: () => listeners.forEach((l) => l()),
    select: (list: number[]) => {
      selection = list;
    },
    slots,
    relist,
    contents,
    bin,
  } satisfies Rig;
}

const messages = (r: { notices: Notice[] }) => r.notices.map((n) => `${n.title}: ${n.message}`);

describe('moving samples on a simulated EP-133', () => {
  it('moves a sample into an empty slot, keeping it in the Recycle Bin first', async () => {
    const r = await rig({ 5: { bytes: 900, name: 'Kick' } });
    await r.operations.moveOrSwap(5, 9);
    expect(r.asked[0]).toMatchObject({
      title: 'Move Sample?',
      lines: ['Move “Kick” from slot 5 to slot 9?'],
      confirmLabel: 'Move',
    });
    expect(messages(r)).toEqual(['Sample Moved: Moved sample from slot 5 to slot 9.']);
    expect(await r.contents()).toEqual({ 9: 'Kick@5' });
    expect(await r.bin()).toEqual(['5:Kick']);
    expect(r.waits).toEqual([PACING_MS, PACING_MS]);
    expect(r.operations.undoSize).toBe(1);

    await r.operations.undo();
    expect(messages(r).at(-1)).toBe('Undo Successful: Moved sample from slot 9 to slot 5.');
    expect(await r.contents()).toEqual({ 5: 'Kick@5' });
    expect(r.operations.undoSize).toBe(0);
  });

  it('shows what each operation wrote at once, before the list is read again', async () => {
    const r = await rig({ 5: { bytes: 900, name: 'Kick' }, 6: { bytes: 400, name: 'Hat' } });
    const names = () =>
      Object.fromEntries([...r.slots].map(([slot, e]) => [slot, e.sampleName])) as object;
    await r.operations.moveOrSwap(5, 9);
    expect(names()).toEqual({ 6: 'Hat', 9: 'Kick' });
    await r.operations.moveOrSwap(6, 9);
    expect(names()).toEqual({ 6: 'Kick', 9: 'Hat' });
    await r.operations.duplicate(9);
    expect(names()).toEqual({ 6: 'Kick', 9: 'Hat', 10: 'Hat' });
    await r.operations.undo();
    expect(names()).toEqual({ 6: 'Kick', 9: 'Hat' });
    await r.operations.deleteOne(6);
    expect(names()).toEqual({ 9: 'Hat' });
    // Each entry is the node the device now holds there.
    await r.operations.deleteOne(9);
    expect(r.sampler.soundSlots()).toEqual([]);
  });

  it.each([
    ['a move', (r: Rig) => r.operations.moveOrSwap(5, 9), [5]],
    ['a swap', (r: Rig) => r.operations.moveOrSwap(5, 6), [5, 6]],
    ['a duplicate', (r: Rig) => r.operations.duplicate(6), [7]],
  ])('shows the upload of %s in the rows that show its step', async (_what, operate, rows) => {
    const r = await rig({ 5: { bytes: 9_000, name: 'Kick' }, 6: { bytes: 8_000, name: 'Hat' } });
    const seen = new Map<number, number[]>();
    r.operations.store.subscribe(() => {
      for (const [slot, f] of r.operations.store.get().progress)
        if (seen.get(slot)?.at(-1) !== f) seen.set(slot, [...(seen.get(slot) ?? []), f]);
    });
    await operate(r);
    expect([...seen.keys()].sort((a, b) => a - b)).toEqual(rows);
    for (const row of rows) {
      const fractions = seen.get(row)!;
      // Several steps on the way, never backwards, ending with all of it sent.
      expect(fractions.length).toBeGreaterThan(1);
      expect(fractions).toEqual([...fractions].sort((a, b) => a - b));
      expect(fractions.at(-1)).toBe(1);
    }
    expect(r.operations.store.get().progress.size).toBe(0);
  });

  it('keeps a source whose crc changed during the move', async () => {
    const r = await rig({ 5: { bytes: 900, name: 'Kick' } });
    r.sampler.after({ op: 'put-init' }, () =>
      r.sampler.setSound(5, audio(900, 77), { name: 'Edited', format: 's16' }),
    );
    await r.operations.moveOrSwap(5, 9);
    expect(messages(r)).toEqual([
      'Sample Moved: Slot 5 changed on the device during the move, so I kept it. Slot 9 has the sample as it was when the move started.',
    ]);
    expect(await r.contents()).toEqual({ 5: 'Edited@?', 9: 'Kick@5' });
    expect(r.operations.undoSize).toBe(0);
  });

  it('moves a selection up by one from the top down, and skips a target another sample holds', async () => {
    const r = await rig({
      5: { bytes: 300, name: 'A' },
      6: { bytes: 310, name: 'B' },
      7: { bytes: 320, name: 'C' },
      20: { bytes: 330, name: 'D' },
      22: { bytes: 340, name: 'Held' },
    });
    await r.operations.moveSelection([5, 6, 7], 6);
    const puts = r.sampler.log.filter((l) => l.op === 'put-init').length;
    expect(puts).toBe(3);
    expect(messages(r)).toEqual(['Batch Move Complete: Moved 3 of 3 samples.']);
    expect(await r.contents()).toMatchObject({ 6: 'A@5', 7: 'B@6', 8: 'C@7' });
    expect(r.slots.has(5)).toBe(false);

    await r.operations.moveSelection([8, 20], 21);
    expect(r.asked.at(-1)).toMatchObject({
      title: 'Move 1 Sample?',
      lines: ["They'll go to slots 21 to 21."],
      sections: [
        {
          title: 'Occupied Slots',
          text: '1 target slot is occupied (22). These will be skipped.',
        },
      ],
      table: [{ from: 8, to: 21, name: 'C' }],
    });
    expect(await r.contents()).toMatchObject({ 20: 'D@20', 21: 'C@7', 22: 'Held@22' });

    // Both batches undo, newest first, each as one entry.
    await r.operations.undo();
    await r.operations.undo();
    expect(messages(r).slice(-2)).toEqual([
      'Undo Successful: Reversed 1 of 1 moves.',
      'Undo Successful: Reversed 3 of 3 moves.',
    ]);
    expect(await r.contents()).toEqual({ 5: 'A@5', 6: 'B@6', 7: 'C@7', 20: 'D@20', 22: 'Held@22' });
  });

  it('refuses to undo a move whose old slot is taken, and keeps the entry', async () => {
    const r = await rig({ 5: { bytes: 400, name: 'Kick' } });
    await r.operations.moveOrSwap(5, 9);
    r.sampler.setSound(5, audio(100, 3), { name: 'New', format: 's16' });
    await r.operations.undo();
    expect(messages(r).at(-1)).toBe(
      "Undo Failed: Slot 9 wasn't moved back because slot 5 has a sample in it now. Move or delete that sample, then undo again.",
    );
    expect(r.operations.undoSize).toBe(1);
    expect(await r.contents()).toEqual({ 5: 'New@?', 9: 'Kick@5' });
  });

  it('checks the plan the confirmation was shown for', async () => {
    const r = await rig({ 5: { bytes: 400, name: 'Kick' } });
    r.answer.confirm = true;
    const original = r.slots.get(5)!;
    // The slot is read again while the question is open.
    const swapIn = r.operations.moveOrSwap(5, 9);
    r.slots.set(5, { ...original, nodeId: 555 });
    await swapIn;
    expect(messages(r)).toEqual([
      'Nothing Moved: Nothing moved because slot 5 changed after you chose the move. Choose the samples again.',
    ]);
    expect(r.sampler.log.some((l) => l.op === 'put-init')).toBe(false);
  });
});

describe('a move question whose plan breaks while it is open', () => {
  const fill = (slot: number) => async (r: Rig) => {
    r.sampler.setSound(slot, audio(50, 9), { name: 'New', format: 's16' });
    await r.relist();
  };
  const cases: [string, (r: Rig) => Promise<void>, (r: Rig) => unknown, string][] = [
    [
      'the target of a move is filled',
      (r) => r.operations.moveOrSwap(5, 9),
      fill(9),
      'slot 9 changed',
    ],
    [
      'the other sample of a swap is deleted',
      (r) => r.operations.moveOrSwap(5, 6),
      (r) => r.slots.delete(6),
      'slot 6 changed',
    ],
    [
      'a target of a batch move is filled',
      (r) => r.operations.moveSelection([5, 6], 20),
      fill(21),
      'slot 21 changed',
    ],
    [
      'the selection of a batch move changes',
      (r) => r.operations.moveSelection([5, 6], 20),
      (r) => r.select([5]),
      'the selection changed',
    ],
  ];
  it.each(cases)('closes it with nothing written when %s', async (_name, start, change, why) => {
    const r = await rig({ 5: { bytes: 400, name: 'Kick' }, 6: { bytes: 300, name: 'Hat' } });
    r.select([5, 6]);
    r.answer.open = true;
    const running = start(r);
    await vi.waitFor(() => expect(r.asked).toHaveLength(1));
    // The EP changing is the dialog's own to notice; it says so in the same words.
    expect(r.asked[0].staleText).toBe(
      'Nothing moved because the device changed after you chose the move. Choose the samples again.',
    );
    // A change the plan does not depend on leaves the question open.
    r.changed();
    expect(r.closed()).toBe(false);
    await change(r);
    r.changed();
    await running;
    expect(r.closed()).toBe(true);
    expect(messages(r)).toEqual([
      `Nothing Moved: Nothing moved because ${why} after you chose the move. Choose the samples again.`,
    ]);
    expect(r.sampler.log.some((l) => l.op === 'put-init')).toBe(false);
  });
});

describe('swapping samples on a simulated EP-133', () => {
  const both = { 5: { bytes: 600, name: 'Kick' }, 9: { bytes: 700, name: 'Snare' } };
  const cases: [string, (r: Rig) => void, string, Record<number, string>][] = [
    ['nothing goes wrong', () => {}, 'Swapped slot 5 with slot 9.', { 5: 'Snare@9', 9: 'Kick@5' }],
    [
      'the second upload fails before writing',
      (r) =>
        r.sampler.injectFault(
          { op: 'put-init', skip: 1 },
          { kind: 'refuse', text: 'no space left' },
        ),
      'Swap failed on second upload. Rollback succeeded - no data was lost.',
      { 5: 'Kick@5', 9: 'Snare@9' },
    ],
    [
      'the second upload fails after part-writing slot 5',
      (r) => {
        r.sampler.injectFault(
          { op: 'put-init', skip: 1 },
          { kind: 'refuse', text: 'no space left' },
        );
        r.sampler.after({ op: 'put-init', skip: 1 }, () =>
          r.sampler.setSound(5, audio(10, 1), { name: 'Kick', format: 's16' }),
        );
      },
      'Swap failed on second upload. Rollback succeeded - no data was lost.',
      { 5: 'Kick@5', 9: 'Snare@9' },
    ],
    [
      'the rollback fails too',
      (r) =>
        r.sampler.injectFault(
          { op: 'put-init', skip: 1 },
          { kind: 'refuse', text: 'no space left' },
          2,
        ),
      'Swap failed: second upload and rollback both failed.  Slot 9 now contains data from slot 5.  Original data for slot 9 may be lost.',
      { 5: 'Kick@5', 9: 'Kick@5' },
    ],
    [
      'slot 5 cannot be put back after a part-write',
      (r) => {
        r.sampler.injectFault(
          { op: 'put-init', skip: 1 },
          { kind: 'refuse', text: 'no space left' },
        );
        r.sampler.injectFault(
          { op: 'put-init', skip: 2 },
          { kind: 'refuse', text: 'no space left' },
        );
        r.sampler.after({ op: 'put-init', skip: 1 }, () =>
          r.sampler.setSound(5, audio(10, 1), { name: 'Kick', format: 's16' }),
        );
      },
      "Swap failed on second upload, and slot 5 doesn't hold its sample as before. Its copy is in the Recycle Bin.",
      { 5: 'Kick@?', 9: 'Snare@9' },
    ],
  ];
  it.each(cases)('when %s', async (_name, arrange, message, after) => {
    const r = await rig(both);
    arrange(r);
    await r.operations.moveOrSwap(5, 9);
    expect(r.asked[0].lines).toEqual(['Swap “Kick” (slot 5) with “Snare” (slot 9)?']);
    expect(r.notices[0].message).toBe(message);
    expect(await r.contents()).toEqual(after);
    expect(await r.bin()).toEqual(['5:Kick', '9:Snare']);
  });

  it('warns to check both slots when the rollback fails', async () => {
    const r = await rig(both);
    r.sampler.injectFault(
      { op: 'put-init', skip: 1 },
      { kind: 'refuse', text: 'no space left' },
      2,
    );
    const slot = (s: number) => ({
      slot: s,
      nodeId: r.slots.get(s)!.nodeId,
      size: r.slots.get(s)!.size,
    });
    const result = await swapSamples(r.ops, slot(5), slot(9));
    expect(result).toMatchObject({
      ok: false,
      warning:
        "Slot 9 was overwritten but slot 5 was not updated.  Please check both slots and restore from backup if needed. A copy of slot 9's sample is in the Recycle Bin.",
    });
  });
});

describe('duplicating, renaming and deleting on a simulated EP-133', () => {
  it('duplicates into the next empty slot, and undo moves the copy to the Recycle Bin', async () => {
    const r = await rig({ 5: { bytes: 500, name: 'Kick' }, 6: { bytes: 10, name: 'Hat' } });
    await r.operations.duplicate(5);
    expect(messages(r)).toEqual(['Sample Duplicated: Duplicated to slot 7.']);
    expect(await r.contents()).toMatchObject({ 5: 'Kick@5', 7: 'Kick@5' });
    await r.operations.undo();
    expect(messages(r).at(-1)).toBe(
      "Undo Successful: Removed duplicate from slot 7. It's in the Recycle Bin if you need it back.",
    );
    expect(await r.bin()).toEqual(['7:Kick']);
    expect(await r.contents()).toEqual({ 5: 'Kick@5', 6: 'Hat@6' });
  });

  it('asks before duplicating a multisample whose zones are not known, and writes one sample', async () => {
    const r = await rig({ 5: { bytes: 800, name: 'Keys', meta: { 'sample.mode': 'multi' } } });
    r.answer.confirm = false;
    await r.operations.duplicate(5);
    expect(r.asked[0]).toMatchObject({
      title: 'Duplicate as One Sample?',
      confirmLabel: 'Duplicate Anyway',
    });
    expect(r.asked[0].lines[0]).toContain('the copy in slot 6 will play as one sample');
    expect(r.slots.has(6)).toBe(false);
    r.answer.confirm = true;
    await r.operations.duplicate(5);
    expect(r.sampler.sound(6)?.metadata['sample.mode']).toBe('single');
  });

  it('renames to the first 16 characters, and undo restores the old name', async () => {
    const r = await rig({ 5: { bytes: 500, name: 'Kick' } });
    await r.operations.rename(5, 'A Twenty Char Name!!');
    expect(r.sampler.sound(5)?.metadata.name).toBe('A Twenty Char Na');
    await r.operations.undo();
    expect(messages(r)).toEqual(['Undo Successful: Restored name to "Kick".']);
    expect(r.sampler.sound(5)?.metadata.name).toBe('Kick');
  });

  it('renames by a pattern 150 ms apart, and undoes them together', async () => {
    const r = await rig({ 5: { bytes: 500, name: 'Kick' }, 8: { bytes: 500, name: 'Snare' } });
    await r.operations.batchRename([5, 8], 'Drum {nn}', 1);
    expect([r.sampler.sound(5)?.metadata.name, r.sampler.sound(8)?.metadata.name]).toEqual([
      'Drum 01',
      'Drum 02',
    ]);
    expect(r.waits).toEqual([PACING_MS]);
    await r.relist();
    await r.operations.undo();
    expect(messages(r).at(-1)).toBe('Undo Successful: Restored 2 sample names.');
    expect(r.sampler.sound(8)?.metadata.name).toBe('Snare');
  });

  it('deletes one sample after keeping it, and keeps it when the copy fails', async () => {
    const r = await rig({ 5: { bytes: 500, name: 'Kick' }, 6: { bytes: 500, name: 'Hat' } });
    await r.operations.deleteOne(5);
    expect(r.asked[0]).toMatchObject({
      title: 'Delete Sample',
      lines: ['Are you sure you want to delete “Kick”? You can restore it from the Recycle Bin.'],
    });
    r.sampler.injectFault({ op: 'get-init', slot: 6 }, { kind: 'refuse', text: 'invalid file id' });
    await r.operations.deleteOne(6);
    expect(messages(r)).toEqual([
      "Sample Deleted: Deleted 'Kick' from slot 5. A copy is in the Recycle Bin.",
      "Sample Not Deleted: Slot 6 wasn't deleted because I couldn't save a recovery copy. I couldn't read the sample from your EP. Try again.",
    ]);
    expect(await r.contents()).toEqual({ 6: 'Hat@6' });
    expect(await r.bin()).toEqual(['5:Kick']);
  });
});
