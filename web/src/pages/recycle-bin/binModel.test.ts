// @vitest-environment node
// The page's model: rows, expiry texts, notes, the failure summary, common folders and layout.
import { DAY_MS } from '../../library/constants';
import type { Op, RecycleEntry } from '../../library/types';
import { GROW_BACK, initialLayout, nextLayout } from './binLayout';
import {
  binTotals,
  britishDate,
  buildRow,
  commonFolder,
  deletionNote,
  emptiedMessage,
  errorText,
  expiryText,
  failureSummary,
  formatBinSize,
  interruptedPhrase,
  joinNames,
  unbreakable,
  type FailedCopy,
} from './binModel';
import { binText } from './binStrings';

const NOW = Date.UTC(2025, 2, 5, 12);

function capture(over: Partial<RecycleEntry> & Record<string, unknown> = {}): RecycleEntry {
  return {
    schemaVersion: 1,
    id: 'c1',
    kind: 'ep:sample',
    name: 'Kick',
    deletedAt: NOW,
    expiresAt: NOW + 30 * DAY_MS,
    pinned: false,
    useGeneration: 0,
    type: 'device-capture',
    capture: {
      deviceInstanceId: 'dev-1',
      restoreTarget: { slot: '12' },
      members: [{ path: '012.pcm', hash: 'h', bytes: 2000, role: 'audio' }],
      metadata: null,
      completeness: 'complete',
    },
    ...over,
  } as RecycleEntry;
}

function appItem(metadata: unknown, bytes = [1500, 500]): RecycleEntry {
  return {
    schemaVersion: 1,
    id: 'p1',
    kind: 'ep:project',
    name: 'Song',
    deletedAt: NOW,
    expiresAt: NOW + 30 * DAY_MS,
    pinned: false,
    useGeneration: 0,
    type: 'app-item',
    item: {
      origin: { appStore: 'projects', recordId: 'r' },
      members: bytes.map((b, i) => ({ path: `m${i}`, hash: `h${i}`, bytes: b, role: '' })),
      metadata,
      completeness: 'complete',
    },
  };
}

function libraryEntry(kind: string): RecycleEntry {
  return {
    schemaVersion: 1,
    id: 'l1',
    kind,
    name: 'Snare',
    deletedAt: NOW,
    expiresAt: NOW + 30 * DAY_MS,
    pinned: false,
    useGeneration: 0,
    type: 'library',
    asset: {
      schemaVersion: 1,
      id: 'a1',
      kind,
      name: 'Snare',
      members: [{ path: 'Snare.wav', hash: 'h', bytes: 1200, role: 'audio' }],
      metadata: null,
      tags: [],
      completeness: 'complete',
      provenance: { method: 'imported', at: NOW, appId: 't', appVersion: '1' },
      createdAt: NOW,
      updatedAt: NOW,
    },
  };
}

const ctx = (over = {}) => ({
  held: new Set<string>(),
  deviceNames: new Map([['dev-1', 'EP-133']]),
  now: NOW,
  ...over,
});

describe('rows', () => {
  it('describes a capture by its device and slot', () => {
    expect(
      buildRow(capture(), ctx({ restoreOff: () => 'Connect your EP‑133 to restore.' })),
    ).toEqual({
      id: 'c1',
      name: 'Kick',
      daysLeft: 30,
      expiresAt: NOW + 30 * DAY_MS,
      pinned: false,
      held: false,
      family: 'sample',
      typeLabel: 'Sample',
      fromDevice: 'EP-133',
      restoresTo: 'EP-133, slot 12',
      restoreOff: 'Connect your EP‑133 to restore.',
    });
  });

  it.each([
    [
      'a device no longer known',
      { capture: { deviceInstanceId: 'gone', restoreTarget: { slot: '3' }, members: [] } },
      'your EP, slot 3',
    ],
    [
      'a locator and no slot',
      {
        capture: {
          deviceInstanceId: 'dev-1',
          restoreTarget: { locator: 'sounds/kick.pcm' },
          members: [],
        },
      },
      'EP-133, sounds/kick.pcm',
    ],
    [
      'no target',
      { capture: { deviceInstanceId: 'dev-1', restoreTarget: {}, members: [] } },
      'EP-133',
    ],
  ])('restores to for %s', (_n, over, expected) => {
    expect(buildRow(capture(over as never), ctx()).restoresTo).toBe(expected);
  });

  const kinds = new Map([
    ['ep:sample', { label: 'Sample', category: 'sample' }],
    ['ep:project', { label: 'Project', category: 'project' }],
  ]);
  it.each([
    ['ep:sample', 'sample', 'Sample'],
    ['ep:project', 'project', 'Project'],
    ['x:unknown', 'project', 'Item'],
  ])(
    'a deleted library asset of kind %s is named by its kind and goes back to the library',
    (kind, family, label) => {
      const row = buildRow(libraryEntry(kind), ctx({ kindOf: (k: string) => kinds.get(k) }));
      expect(row).toMatchObject({ family, typeLabel: label, restoresTo: 'Library', rowSize: 1200 });
      expect(row.fromPlace).toBeUndefined();
      expect(row.fromDevice).toBeUndefined();
    },
  );

  it.each([
    [
      'a replaced slot with a model',
      { replacedSlot: 'P03', sourceDeviceModel: 'EP-40' },
      'EP-40, P03',
    ],
    ['a replaced slot without a model', { replacedSlot: 'P03' }, 'your EP, P03'],
    ['no metadata', null, 'Project Library'],
  ])('an app item from %s', (_n, metadata, place) => {
    const row = buildRow(appItem(metadata), ctx());
    expect(row).toMatchObject({
      family: 'project',
      typeLabel: 'Project',
      fromPlace: place,
      restoresTo: 'Project Library',
      rowSize: 2000,
    });
    expect(row).not.toHaveProperty('fromDevice');
  });

  it.each([
    ['a part of a day left', { deletedAt: NOW - 29.5 * DAY_MS }, 1],
    ['past its expiry', { deletedAt: NOW - 31 * DAY_MS }, 0],
    ['deleted in the future (clock behind)', { deletedAt: NOW + 5 * DAY_MS }, 30],
    ['pinned', { pinned: true }, 0],
  ])('days left when %s', (_n, over, days) => {
    expect(buildRow(capture(over), ctx()).daysLeft).toBe(days);
  });

  it('marks held rows and totals every member', () => {
    expect(buildRow(capture(), ctx({ held: new Set(['c1']) })).held).toBe(true);
    expect(binTotals([capture(), appItem(null)])).toEqual({ count: 2, bytes: 4000 });
  });
});

describe('texts', () => {
  it.each([
    [{ pinned: true, held: true, daysLeft: 0 }, 'Pinned', false],
    [{ pinned: false, held: true, daysLeft: 0 }, 'Kept for an unfinished send', false],
    [{ pinned: false, held: false, daysLeft: 0 }, 'Expires today', true],
    [{ pinned: false, held: false, daysLeft: -2 }, 'Expires today', true],
    [{ pinned: false, held: false, daysLeft: 1 }, 'Expires tomorrow', true],
    [{ pinned: false, held: false, daysLeft: 12 }, 'Expires in 12 days', false],
  ])('expiry of %j', (row, text, soon) => {
    expect(expiryText(row)).toEqual({ text, soon });
  });

  it.each([
    [999, '999 B'],
    [1000, '1 KB'],
    [1540, '1.5 KB'],
    [99_940, '99.9 KB'],
    [99_960, '100 KB'],
    [999_600, '1 MB'],
    [123_456_789, '123 MB'],
  ])('size %d reads %s', (bytes, text) => {
    expect(formatBinSize(bytes)).toBe(text);
  });

  it('writes dates in British order and keeps model names whole', () => {
    expect(britishDate(Date.UTC(2025, 2, 5, 12))).toBe('5 March 2025');
    expect(unbreakable('EP-133, slot 5')).toBe('EP\u2011133, slot 5');
    expect(unbreakable('Kick-drum')).toBe('Kick-drum');
  });

  it('fills placeholders by name and keeps unknown ones', () => {
    expect(binText('bin.size', { count: 3, size: '2 MB' })).toBe('3 items, 2 MB in total.');
    expect(binText('bin.expires.days')).toBe('Expires in {days} days');
    expect(binText('bin.title', {}, { 'bin.title': 'Bin' })).toBe('Bin');
  });

  it.each([
    [{ held: [], pinned: [], notFound: [] }, ''],
    [{ held: ['a'], pinned: [], notFound: [] }, '1 item stayed for an unfinished restore.'],
    [
      { held: ['a', 'b'], pinned: ['c'], notFound: ['d', 'e', 'f'] },
      '2 items stayed for an unfinished restore. 1 item stayed pinned. 3 items had already left the bin.',
    ],
  ])('deletion note of %j', (report, note) => {
    expect(deletionNote(report)).toBe(note);
  });

  it('says how many were emptied and what stayed', () => {
    expect(
      emptiedMessage({
        deleted: ['a', 'b'],
        held: ['c'],
        pinned: [],
        notFound: [],
        objectsRemoved: 0,
        bytesFreed: 0,
      }),
    ).toBe('2 items deleted for good. 1 item stayed for an unfinished restore.');
  });

  it.each([
    [['A'], 'A'],
    [['A', 'B'], 'A and B'],
    [['A', 'B', 'C'], 'A, B and C'],
    [['A', 'B', 'C', 'D', 'E'], 'A, B, C and 2 more'],
  ])('joins %j', (names, text) => {
    expect(joinNames(names)).toBe(text);
  });

  it('ends an error message with one full stop before the remark', () => {
    expect(errorText('io: disk full . ', 'Kick is still in the Recycle Bin.')).toBe(
      'io: disk full. Kick is still in the Recycle Bin.',
    );
    expect(errorText('not found: recycle entry x')).toBe('not found: recycle entry x.');
  });

  it('phrases an interrupted restore', () => {
    const op = { target: { slot: '7' }, deviceInstanceId: 'dev-1' } as Op;
    expect(interruptedPhrase(op, capture(), new Map([['dev-1', 'EP-133']]))).toBe(
      'restoring “Kick” to slot 7 on your EP‑133',
    );
    expect(interruptedPhrase({} as Op, undefined, new Map())).toBe('restoring a sample on your EP');
  });
});

describe('the failure summary of several copies', () => {
  const fail = (entryId: string, name: string, code: string, message: string): FailedCopy => ({
    entryId,
    name,
    error: { code, message },
  });

  it('reports only the items that had left the bin', () => {
    expect(
      failureSummary({
        asked: 2,
        saved: 0,
        outcome: 'saved',
        failed: [
          fail('a', 'Kick', 'not-found', 'not found: recycle entry a'),
          fail('b', 'Snare', 'not-found', 'not found: recycle entry b'),
        ],
        listed: new Set(),
      }),
    ).toEqual({
      title: 'Copies Not Saved',
      message: 'Kick and Snare had already left the Recycle Bin.',
      tone: 'failed',
      names: ['Kick', 'Snare'],
    });
  });

  it('names a shared reason with its advice after a partial save', () => {
    const s = failureSummary({
      asked: 3,
      saved: 1,
      outcome: 'saved',
      failed: [
        fail('a', 'Kick', 'io', 'io: No space left on device (os error 28)'),
        fail('b', 'Snare', 'io', 'io: disk is full'),
      ],
    });
    expect(s).toEqual({
      title: 'Some Copies Not Saved',
      message:
        "Saved 1 of 3 copies. Couldn't save Kick and Snare because the disk is full. They're still in the Recycle Bin. Free up some space or choose a folder on another drive, then try again.",
      tone: 'partial',
      names: ['Kick', 'Snare'],
    });
  });

  it.each([
    [
      'copies that could not be read',
      [fail('a', 'Kick', 'not-found', 'not found: object sha256:00')],
      "Couldn't save Kick because its copy couldn't be read. It's still in the Recycle Bin.",
    ],
    [
      'reasons that differ',
      [
        fail('a', 'Kick', 'io', 'io: Permission denied (os error 13)'),
        fail('b', 'Snare', 'hash-mismatch', 'content does not match its hash: object x'),
      ],
      "Couldn't save Kick and Snare. They're still in the Recycle Bin. Choose another folder and try again.",
    ],
    [
      'a listing that failed, with the entry gone',
      [fail('a', 'Kick', 'not-found', 'not found: recycle entry a')],
      'Kick had already left the Recycle Bin.',
    ],
  ])('%s', (_n, failed, message) => {
    expect(failureSummary({ asked: 2, saved: 0, outcome: 'saved', failed })?.message).toBe(message);
  });

  it('asks to try again after a share and says nothing without failures', () => {
    expect(
      failureSummary({
        asked: 1,
        saved: 0,
        outcome: 'shared',
        failed: [fail('a', 'K', 'io', 'io: broken pipe')],
      })?.message,
    ).toBe("Couldn't save K. It's still in the Recycle Bin. Try again.");
    expect(failureSummary({ asked: 1, saved: 1, outcome: 'saved', failed: [] })).toBeUndefined();
  });
});

describe('the common folder of saved items', () => {
  it.each([
    ['one file', [{ name: 'Kick', files: ['/m/Samples/Kick.wav'] }], '/m/Samples'],
    [
      'files in two folders',
      [
        { name: 'Kick', files: ['/m/Samples/Drums/Kick.wav'] },
        { name: 'Bass', files: ['/m/Samples/Bass/Bass.wav'] },
      ],
      '/m/Samples',
    ],
    [
      'an item saved as a numbered folder of its own',
      [
        { name: 'Song', files: ['/m/Out/Song 2/project.json', '/m/Out/Song 2/project.tar'] },
        { name: 'Kick', files: ['/m/Out/Kick.wav'] },
      ],
      '/m/Out',
    ],
    ['nothing saved', [{ name: 'Kick', files: [] }], undefined],
    [
      'backslashes',
      [
        { name: 'A', files: ['C:\\x\\A.wav'] },
        { name: 'B', files: ['C:\\x\\B.wav'] },
      ],
      'C:/x',
    ],
  ])('%s', (_n, items, folder) => {
    expect(commonFolder(items)).toBe(folder);
  });
});

describe('table or list', () => {
  const m = (boxWidth: number, over = {}) => ({ boxWidth, columns: 'a', fontSize: 1, ...over });

  it('falls back to the list when the table does not fit, and comes back with room to spare', () => {
    let s = initialLayout('table', 'a', 1);
    s = nextLayout(s, 'table', m(800, { gridWidth: 900 }));
    expect(s).toMatchObject({ shown: 'list', needed: 900 });
    s = nextLayout(s, 'table', m(900 + GROW_BACK - 1));
    expect(s.shown).toBe('list');
    s = nextLayout(s, 'table', m(900 + GROW_BACK));
    expect(s.shown).toBe('table');
  });

  it('tolerates one pixel, falls back for an overflowing button, and retries on new columns', () => {
    let s = initialLayout('table', 'a', 1);
    expect(nextLayout(s, 'table', m(800, { gridWidth: 801 })).shown).toBe('table');
    s = nextLayout(s, 'table', m(800, { gridWidth: 800, cellOverflow: 12 }));
    expect(s).toMatchObject({ shown: 'list', needed: 812 });
    expect(nextLayout(s, 'table', m(800, { columns: 'b' })).shown).toBe('table');
    expect(nextLayout(s, 'table', m(800, { fontSize: 1.2 })).shown).toBe('table');
    expect(nextLayout(s, 'list', m(5000)).shown).toBe('list');
  });
});
