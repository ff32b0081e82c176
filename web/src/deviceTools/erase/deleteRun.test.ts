// @vitest-environment node
import { describe, expect, it } from 'vitest';
import {
  ALREADY_RUNNING,
  CLOSED_BEFORE_START,
  DeleteRun,
  deleteResultLines,
  deleteResultTitle,
  type DeleteAnswer,
  type DeleteItem,
  type DeleteOutcome,
} from './deleteRun';

const items = (n: number): DeleteItem[] =>
  Array.from({ length: n }, (_, i) => ({
    slot: i + 1,
    nodeId: 100 + i,
    size: 10,
    name: `s${i + 1}`,
  }));

describe('DeleteRun', () => {
  it('stops after the sample in progress and offers the rest again', async () => {
    const run = new DeleteRun();
    const tried: number[] = [];
    const outcome = await run.start(items(10), {
      mode: 'wipe',
      subtitle: '10 samples',
      ticket: run.ticket,
      deleteOne: async (item) => {
        tried.push(item.slot);
        if (item.slot === 3) run.stop();
        return 'deleted';
      },
    });
    expect(tried).toEqual([1, 2, 3]);
    expect(outcome).toMatchObject({ outcome: 'cancelled', deleted: [1, 2, 3] });
    const state = run.store.get();
    expect(state?.step).toBe('result');
    if (state?.step !== 'result') return;
    expect(state.title).toBe('Deleting Stopped');
    expect(state.lines[0]).toBe('3 of 10 deleted. The other 7 are still on your EP.');
    expect(state.remaining.map((i) => i.slot)).toEqual([4, 5, 6, 7, 8, 9, 10]);
    expect(state.statuses.filter((s) => s === 'Deleted')).toHaveLength(3);
  });

  it('ends at a lost device, saying it cannot tell about that slot', async () => {
    const run = new DeleteRun({ classify: () => ({ lost: true, restart: false }) });
    const outcome = await run.start(items(3), {
      mode: 'bin',
      subtitle: '',
      ticket: run.ticket,
      deleteOne: async (item, setPhase) => {
        setPhase('deleting');
        if (item.slot === 2) throw new Error('Not connected to a device');
        return 'deleted';
      },
    });
    expect(outcome).toMatchObject({ outcome: 'failed', stoppedAt: 2, deleted: [1] });
    const state = run.store.get();
    if (state?.step !== 'result') throw new Error('no result');
    expect(state.statuses).toEqual(['Deleted', 'Stopped Here', 'Not Deleted']);
    expect(state.lines).toEqual([
      "Your EP stopped answering at slot 2, s2, so I can't tell if that one was deleted.",
      '1 of 3 deleted. Reconnect your EP, then Delete Remaining.',
      'The one I deleted is in the Recycle Bin if you need it back.',
    ]);
  });

  it('refuses a second start and a start from before a clear', async () => {
    const run = new DeleteRun();
    const old = run.ticket;
    run.clear();
    const opts = { mode: 'wipe' as const, subtitle: '', deleteOne: async () => 'deleted' as const };
    await expect(run.start(items(1), { ...opts, ticket: old })).rejects.toThrow(
      CLOSED_BEFORE_START,
    );
    let release!: () => void;
    const first = run.start(items(1), {
      ...opts,
      ticket: run.ticket,
      deleteOne: () => new Promise<DeleteAnswer>((r) => (release = () => r('deleted'))),
    });
    await expect(run.start(items(1), { ...opts, ticket: run.ticket })).rejects.toThrow(
      ALREADY_RUNNING,
    );
    release();
    await first;
  });
});

describe('delete result texts', () => {
  const out = (p: Partial<DeleteOutcome>): DeleteOutcome => ({
    outcome: 'done',
    deleted: [],
    noCopy: [],
    refused: [],
    ...p,
  });
  const titles: [string, DeleteOutcome, number, string][] = [
    ['stopped', out({ outcome: 'cancelled', deleted: [1] }), 4, 'Deleting Stopped'],
    ['none', out({}), 4, 'Nothing Deleted'],
    ['some', out({ deleted: [1, 2] }), 4, '2 of 4 Samples Deleted'],
    ['one of one', out({ deleted: [1] }), 1, '1 Sample Deleted'],
    ['all', out({ deleted: [1, 2, 3] }), 3, 'All 3 Samples Deleted'],
  ];
  it.each(titles)('title: %s', (_n, o, total, title) => {
    expect(deleteResultTitle(o, total)).toBe(title);
  });

  const lines: [string, 'bin' | 'wipe', DeleteOutcome, string[]][] = [
    [
      'bin, all fine',
      'bin',
      out({ deleted: [1, 2] }),
      ["They're in the Recycle Bin if you need them back."],
    ],
    [
      'wipe, one',
      'wipe',
      out({ deleted: [1] }),
      [
        "It isn't in the Recycle Bin, so only a backup can bring it back. Projects keep their patterns, but pads that used them are now empty.",
      ],
    ],
    [
      'problems first',
      'bin',
      out({ deleted: [1], noCopy: [2, 3], refused: [4] }),
      [
        "Slots 2 and 3: I couldn't save a Recycle Bin copy first.",
        "Slot 4: the EP wouldn't delete it. If a sample is playing, stop it and try again.",
        'The one I deleted is in the Recycle Bin if you need it back.',
      ],
    ],
  ];
  it.each(lines)('lines: %s', (_n, mode, o, expected) => {
    expect(deleteResultLines(mode, items(4), o)).toEqual(expected);
  });
});

describe('DeleteRun page', () => {
  it('never starts once the page that offered it has gone', async () => {
    const run = new DeleteRun();
    run.setPageOpen(false);
    await expect(
      run.start(items(1), {
        mode: 'wipe',
        subtitle: '',
        ticket: run.ticket,
        deleteOne: async () => 'deleted',
      }),
    ).rejects.toThrow(CLOSED_BEFORE_START);
  });
});
