// @vitest-environment node
import { describe, expect, it } from 'vitest';
import {
  assetFingerprint,
  keptNoteText,
  moveRecord,
  pruneRecords,
  splitKeptNote,
  writeBlockedReason,
  type BlockInputs,
  type RecordState,
  type WriteRecord,
} from './writeRecords';

const record = (n: number, state: RecordState = 'started'): WriteRecord => ({
  operationId: `op-${n}`,
  transactionId: `op-${n}`,
  kind: 'write',
  outputHash: 'h',
  assetFingerprint: 'f',
  firmwareBuild: null,
  diskGeneration: 'g1',
  recoveryPointId: `rp-${n}`,
  state,
  updatedAt: `2026-01-01T00:${String(Math.floor(n / 60)).padStart(2, '0')}:${String(n % 60).padStart(2, '0')}.000Z`,
});

describe('write records', () => {
  it('keeps the open records and the 48 most recently updated others out of 60', () => {
    const records = Array.from({ length: 60 }, (_, i) => record(i));
    records[3] = record(3, 'written');
    records[5] = record(5, 'awaiting-check-in');
    const kept = pruneRecords(records);
    expect(kept).toHaveLength(50);
    expect(kept.map((r) => r.operationId)).toEqual([
      'op-3',
      'op-5',
      ...Array.from({ length: 48 }, (_, i) => `op-${i + 12}`),
    ]);
  });

  it.each([
    ['written', 'ejected', true],
    ['written', 'awaiting-check-in', false],
    ['ejected', 'awaiting-check-in', true],
    ['awaiting-check-in', 'ejected', false],
    ['awaiting-check-in', 'not-started', true],
    ['ejected', 'superseded-by-reformat', true],
    ['started', 'not-tested', false],
  ] as const)('moves %s to %s: %s', (from, to, allowed) => {
    const move = () => moveRecord(record(1, from), to, 'now');
    if (allowed) expect(move()).toMatchObject({ state: to, updatedAt: 'now' });
    else expect(move).toThrow(`An operation cannot go from ${from} to ${to}`);
  });

  it('fingerprints the played files by name and bytes, whatever their order', async () => {
    const files: Record<string, number[]> = { 'A.wav': [1], 'b.wav': [2] };
    const read = async (n: string) => {
      if (!files[n]) throw new Error('gone');
      return new Uint8Array(files[n]);
    };
    const one = await assetFingerprint(['A.wav', 'b.wav'], read);
    expect(await assetFingerprint(['b.wav', 'A.wav'], read)).toBe(one);
    files['b.wav'] = [3];
    expect(await assetFingerprint(['A.wav', 'b.wav'], read)).not.toBe(one);
    // An unreadable file still counts.
    expect(await assetFingerprint(['A.wav', 'c.wav'], read)).not.toBe(
      await assetFingerprint(['A.wav'], read),
    );
  });

  it('words the kept note for one and for several names, and splits it off an error', () => {
    expect(keptNoteText([])).toBeUndefined();
    expect(keptNoteText(['kssold1.tmp'])).toBe(
      'I found an edited copy of your config left on the mic and set it aside as kssold1.tmp. Keep it if you want those edits, or delete it.',
    );
    const two = keptNoteText(['kssold1.tmp', 'kssold2.tmp'])!;
    expect(two).toContain(
      'as kssold1.tmp and kssold2.tmp. Keep them if you want those edits, or delete them.',
    );
    expect(splitKeptNote(`The mic changed. ${two}`)).toEqual({
      error: 'The mic changed.',
      note: two,
      names: ['kssold1.tmp', 'kssold2.tmp'],
    });
    expect(splitKeptNote('Plain.')).toEqual({ error: 'Plain.', names: [] });
  });

  const base: BlockInputs = {
    pairingId: 'usb-1',
    loaded: true,
    storeFailed: false,
    unfinished: [],
    intent: undefined,
    pending: undefined,
  };
  const intent = {
    outputHash: 'h',
    assetFingerprint: 'f',
    firmwareBuild: null,
    diskGeneration: 'g',
    startedAt: 'now',
  };

  it.each([
    [
      { pairingId: null },
      'This mic is not recognised yet, so writing is off. Reconnect it and try again.',
    ],
    [{ loaded: false }, 'Loading what was saved about this mic. Try again in a moment.'],
    [
      { storeFailed: true },
      "I couldn't read what was saved about this mic, so writing is off. Restart the app and try again.",
    ],
    [
      { unfinished: 'unknown' as const },
      "I couldn't check whether an earlier write finished, so writing is off. Check again above.",
    ],
    [
      { intent },
      'A write to this mic may not have finished. Settle it above before writing anything else.',
    ],
    [
      { unfinished: [{}], pending: record(1, 'written') },
      'A write to this mic may not have finished. Settle it above before writing anything else.',
    ],
    // An intent left beside a pending record and no unfinished run is only an unsaved note.
    [{ intent, pending: record(1, 'written') }, 'Say how the last change went first.'],
    [{}, undefined],
  ])('blocks writing for %j', (over, reason) => {
    expect(writeBlockedReason({ ...base, ...over })).toBe(reason);
  });
});
