// @vitest-environment node
import { describe, expect, it, vi } from 'vitest';
import type { PageStore } from './pageStore';
import { intentKey, obsKey, opsKey, PresetWrites } from './presetWrites';
import type { Ep2350RunCommands, PairingRecord, RunRecord, RunResult } from './runCommands';
import type { WriteRecord } from './writeRecords';

const PATH = '/media/TING';
const ID = 'usb-1';

const pairing = (over: Partial<PairingRecord> = {}): PairingRecord => ({
  pairingId: ID,
  usbSerial: '1',
  displayName: 'ting',
  firmwareBuild: null,
  firmwareStatus: 'unknown',
  unconfirmedReason: null,
  generations: [],
  currentGeneration: 'g1',
  readmeSha256: null,
  lastSeenSecs: 0,
  ...over,
});

const finished = (operationId: string, movedAside: string[] = []): RunResult => ({
  operationId,
  outcome: { finished: { finalDigest: 'd', exceptions: [], movedAside } },
  recoveryPointId: `rp-${operationId}`,
  testStateId: null,
});

const unfinishedRun = (operationId: string, kind = 'write', pairingId = ID): RunRecord =>
  ({
    journal: { operationId, kind, pairingId, recoveryPointId: 'rp' },
    source: {},
    supersedes: [],
  }) as unknown as RunRecord;

function world(
  opts: { runs?: RunRecord[] | 'fail'; stored?: Record<string, unknown>; failSave?: string[] } = {},
) {
  const values: Record<string, unknown> = { ...opts.stored };
  let runs = opts.runs ?? [];
  const store: PageStore = {
    failed: false,
    get: (k) => values[k],
    set: (k, v) => {
      if (v === null) delete values[k];
      else values[k] = v;
    },
    setWaiting: async (k, v) => {
      if (opts.failSave?.some((p) => k.startsWith(p))) return false;
      values[k] = v;
      return true;
    },
  };
  let pair = pairing();
  const commands = {
    writeConfig: vi.fn(async () => finished('op-1')),
    restoreBackup: vi.fn(async () => finished('op-2')),
    unfinishedRuns: vi.fn(async () => {
      if (runs === 'fail') throw new Error('no listing');
      return runs;
    }),
    dismissRun: vi.fn(async () => undefined),
    resumeRun: vi.fn(async () => finished('op-1')),
    restoreUnfinishedRun: vi.fn(async () => finished('op-3')),
    keptNotes: vi.fn(async () => []),
    ackKeptNames: vi.fn(async () => undefined),
    ackKeptNotes: vi.fn(async () => undefined),
    devices: vi.fn(async () => ({ devices: [], bootVolumes: [], pairings: [pair] })),
    stateFirmware: vi.fn(async (_: string, build: string) => {
      pair = pairing({ firmwareBuild: build, firmwareStatus: 'stated' });
      return pair;
    }),
    eject: vi.fn(async () => undefined),
    setTestState: vi.fn(),
  } satisfies Ep2350RunCommands;
  const rescan = vi.fn(async () => undefined);
  const writes = new PresetWrites({
    commands,
    store,
    readFile: async () => new Uint8Array([1]),
    rescan,
    now: () => '2026-01-01T00:00:00.000Z',
  });
  return {
    writes,
    commands,
    values,
    rescan,
    setRuns: (r: RunRecord[] | 'fail') => (runs = r),
    open: () => writes.setContext({ path: PATH, pairingId: ID, generation: 'g1' }),
  };
}

const recordsOf = (values: Record<string, unknown>) => values[opsKey(ID)] as WriteRecord[];

describe('writing presets', () => {
  it('writes, records, ejects, and a started answer with a build saves an observation', async () => {
    const w = world();
    await w.open();
    expect(w.writes.writeBlockedReason).toBeUndefined();
    expect(await w.writes.write('{}\n', 'sha', ['1.wav'])).toBe(true);
    expect(w.commands.writeConfig).toHaveBeenCalledWith(PATH, '{}\n', 'sha');
    expect(recordsOf(w.values)).toMatchObject([
      { operationId: 'op-1', state: 'written', recoveryPointId: 'rp-op-1', diskGeneration: 'g1' },
    ]);
    expect(w.values[intentKey(ID)]).toBeUndefined();
    expect(w.writes.writeBlockedReason).toBe('Say how the last change went first.');
    await w.writes.eject();
    expect(w.commands.eject).toHaveBeenCalledWith(PATH);
    expect(recordsOf(w.values)[0].state).toBe('ejected');
    await w.writes.answer('started', ' 1.4.0 ');
    expect(w.commands.stateFirmware).toHaveBeenCalledWith(ID, '1.4.0');
    expect(recordsOf(w.values)[0]).toMatchObject({ state: 'started', firmwareBuild: '1.4.0' });
    const obs = w.values[obsKey(ID)] as { outputHash: string }[];
    expect(obs).toMatchObject([
      { firmwareBuild: '1.4.0', generationId: 'g1', operationId: 'op-1' },
    ]);
    expect(
      w.writes.findObservation(obs[0].outputHash, recordsOf(w.values)[0].assetFingerprint),
    ).toBeDefined();
    expect(w.writes.writeBlockedReason).toBeUndefined();
  });

  it('puts the recovery point back when the mic did not start, and opens writing again', async () => {
    const w = world();
    await w.open();
    await w.writes.write('{}\n', 'sha', []);
    await w.writes.answer('not-started');
    expect(w.commands.restoreBackup).toHaveBeenCalledWith(PATH, 'rp-op-1');
    expect(recordsOf(w.values)[0].state).toBe('not-started');
    expect(w.writes.writeBlockedReason).toBeUndefined();
  });

  it('keeps the record open when putting the recovery point back fails', async () => {
    const w = world();
    await w.open();
    await w.writes.write('{}\n', 'sha', []);
    w.commands.restoreBackup.mockRejectedValueOnce('The mic is not connected.');
    await w.writes.answer('not-started');
    expect(w.writes.state.get().error).toBe('The mic is not connected.');
    expect(recordsOf(w.values)[0].state).toBe('written');
  });

  it.each([
    ['a failed write with nothing unfinished deletes the intent', [], undefined, undefined],
    [
      'a failed write that left a run keeps writing blocked',
      [unfinishedRun('op-9')],
      'A write to this mic may not have finished. Settle it above before writing anything else.',
      'Resume Write',
    ],
  ])('%s', async (_, after, blocked, main) => {
    const w = world();
    await w.open();
    w.commands.writeConfig.mockImplementationOnce(async () => {
      w.setRuns(after);
      throw 'The mic changed since you opened this, so nothing was written.';
    });
    expect(await w.writes.write('{}\n', 'sha', [])).toBe(false);
    expect(w.writes.state.get().error).toBe(
      'The mic changed since you opened this, so nothing was written.',
    );
    expect(w.values[intentKey(ID)] === undefined).toBe(blocked === undefined);
    expect(w.writes.writeBlockedReason).toBe(blocked);
    expect(w.writes.interrupted?.main).toBe(main);
  });

  it('keeps writing blocked after a paused write, and settles it with Keep Current', async () => {
    const w = world();
    await w.open();
    w.commands.writeConfig.mockImplementationOnce(async () => {
      w.setRuns([unfinishedRun('op-1'), unfinishedRun('other', 'write', 'usb-2')]);
      return { ...finished('op-1'), outcome: 'paused' };
    });
    await w.writes.write('{}\n', 'sha', []);
    expect(w.writes.state.get().error).toBe(
      'The write stopped part way. Resume it or keep the mic as it is before writing again.',
    );
    expect(w.writes.interrupted).toMatchObject({ main: 'Resume Write', putBack: true });
    w.commands.dismissRun.mockImplementationOnce(async () => void w.setRuns([]));
    await w.writes.dismissInterrupted();
    expect(w.commands.dismissRun).toHaveBeenCalledWith('op-1');
    expect(w.writes.interrupted).toBeUndefined();
    expect(w.values[intentKey(ID)]).toBeUndefined();
  });

  it('moves open records of an earlier disk generation to superseded-by-reformat', async () => {
    const old = { ...recordsOfOne('ejected'), diskGeneration: 'g0' };
    const w = world({ stored: { [opsKey(ID)]: [old] } });
    await w.open();
    expect(recordsOf(w.values)[0].state).toBe('superseded-by-reformat');
    expect(w.writes.pending).toBeUndefined();
  });

  it('turns writing off when the unfinished runs cannot be listed, until a check works', async () => {
    const w = world({ runs: 'fail' });
    await w.open();
    expect(w.writes.interrupted?.main).toBe('Check Again');
    await w.writes.recheckInterrupted();
    expect(w.writes.state.get().error).toMatch(/^I still couldn't check/);
    w.setRuns([]);
    await w.writes.recheckInterrupted();
    expect(w.writes.interrupted).toBeUndefined();
    expect(w.writes.writeBlockedReason).toBeUndefined();
  });

  it('shows the kept note of a write and acknowledges it once shown', async () => {
    const w = world();
    await w.open();
    w.commands.writeConfig.mockResolvedValueOnce(finished('op-1', ['kssold1.tmp']));
    await w.writes.write('{}\n', 'sha', []);
    expect(w.writes.state.get().keptNote).toMatch(/set it aside as kssold1\.tmp\. Keep it/);
    await w.writes.keptShown();
    expect(w.commands.ackKeptNotes).toHaveBeenCalledWith('op-1');
    expect(w.commands.ackKeptNames).toHaveBeenCalledWith(ID, ['kssold1.tmp']);
  });
});

function recordsOfOne(state: WriteRecord['state']): WriteRecord {
  return {
    operationId: 'op-0',
    transactionId: 'op-0',
    kind: 'write',
    outputHash: 'h',
    assetFingerprint: 'f',
    firmwareBuild: null,
    diskGeneration: 'g1',
    recoveryPointId: 'rp',
    state,
    updatedAt: '2025-01-01T00:00:00.000Z',
  };
}
