// @vitest-environment node
// The library rules the pages share with the native library.
import { daysLeft, entryBytes, heldEntryIds, matchesBinFilter, sortBinEntries } from './binRules';
import { DAY_MS } from './constants';
import {
  WAV_FORMAT,
  createKindRegistry,
  type DeviceProfileSpec,
  type KindSpec,
} from './kindRegistry';
import { memberPathProblem } from './memberPath';
import {
  fileNameWithExtension,
  fileStem,
  foldName,
  safeFileName,
  trimName,
  uniqueName,
} from './names';
import type { Op, RecycleEntry } from './types';

describe('file names', () => {
  it.each([
    ['con.txt', 'con_.txt'],
    ['  ...notes  ', 'notes'],
    ['a'.repeat(300), 'a'.repeat(200)],
    ['Kick: 01?', 'Kick_ 01_'],
    ['LPT¹', 'LPT¹_'],
    ['tab\there', 'tab here'],
    ['C1\u0085\u009fend', 'C1__end'],
    ['', ''],
    ['...', ''],
  ])('safeFileName(%j) is %j', (name, expected) => {
    expect(safeFileName(name)).toBe(expected);
  });

  it.each([
    ['Loop.WAV', '', 'Loop'],
    ['', '', 'file'],
    ['', 'Fallback?', 'Fallback_'],
    ['Cafe\u0301.zip', '', 'Café'],
  ])('fileStem(%j, %j) is %j', (name, fallback, expected) => {
    expect(fileStem(name, fallback)).toBe(expected);
  });

  it('keeps a short extension apart from the stem', () => {
    expect(fileNameWithExtension(' bass/line.WAV ')).toBe('bass_line.WAV');
    expect(fileNameWithExtension('???.wav', 'Sample')).toBe('___.wav');
    expect(fileNameWithExtension('.wav', 'Sample')).toBe('Sample.wav');
  });
});

describe('memberPathProblem', () => {
  it.each([
    ['Folder/kick.wav', undefined],
    ['.hidden', undefined],
    ['', 'empty'],
    [42, 'empty'],
    ['/a', 'must be relative with forward slashes'],
    ['a\\b', 'must be relative with forward slashes'],
    ['C:/x', 'must be relative with forward slashes'],
    ['a\u0085b', 'control character'],
    ['a//b', 'empty, `.` or `..` segment'],
    ['a/./b', 'empty, `.` or `..` segment'],
    ['a/', 'empty, `.` or `..` segment'],
    ['ok/name.', 'a segment ends with a space or a full stop'],
    ['a /b', 'a segment ends with a space or a full stop'],
    ['a./..', 'a segment ends with a space or a full stop'],
  ])('%j gives %j', (path, reason) => {
    expect(memberPathProblem(path)).toBe(reason);
  });
});

describe('names', () => {
  it('trims Unicode white space and U+FEFF, and folds for comparison', () => {
    expect(trimName('\u0085 Kick\u00a0\ufeff')).toBe('Kick');
    expect(foldName('CAFE\u0301')).toBe('café');
    expect(foldName('Kick', false)).toBe('Kick');
  });

  const bytes = { caseInsensitive: true, nfc: true, lengthUnit: 'utf8-bytes' as const };

  it.each([
    ['free name', 'Kick', [], {}, 'Kick'],
    ['taken, numbered', 'Kick', ['kick'], {}, 'Kick 2'],
    ['lowest free number', 'Kick', ['Kick', 'Kick 2', 'Kick 4'], {}, 'Kick 3'],
    [
      'extension kept after the number',
      'Kick.wav',
      ['kick.wav'],
      { extensions: ['.wav'] },
      'Kick 2.wav',
    ],
    ['cut in UTF-8 bytes', 'Café Bass', ['café bass'], { maxLength: 8 }, 'Café 2'],
    ['too long even when free', 'Snare drum', [], { maxLength: 8 }, 'Snare 2'],
    ['no room at all', 'Kick', ['kick'], { maxLength: 2 }, undefined],
    ['decomposed equals precomposed', 'Cafe\u0301', ['Café'], {}, 'Café 2'],
  ])('%s', (_n, name, existing, extra, expected) => {
    expect(uniqueName(name, existing, { ...bytes, ...extra })).toBe(expected);
  });

  it('counts UTF-16 units unless told otherwise', () => {
    // "é" is one unit but two bytes: the stem is cut only when bytes are counted.
    expect(uniqueName('éé', ['éé'], { caseInsensitive: false, nfc: true, maxLength: 4 })).toBe(
      'éé 2',
    );
    expect(uniqueName('éé', ['éé'], { ...bytes, maxLength: 4 })).toBe('é 2');
    expect(uniqueName('éé', ['éé'], { ...bytes, maxLength: 3 })).toBeUndefined();
  });

  it('compares case-sensitively when the rule says so', () => {
    expect(uniqueName('KICK', ['kick'], { caseInsensitive: false, nfc: true })).toBe('KICK');
  });
});

describe('bin helpers', () => {
  const now = 1_700_000_000_000;
  const entry = (over: Partial<RecycleEntry> = {}): RecycleEntry =>
    ({
      schemaVersion: 1,
      id: 'e',
      kind: 'ep:sample',
      name: 'Kick',
      deletedAt: now,
      expiresAt: now + 30 * DAY_MS,
      pinned: false,
      useGeneration: 0,
      type: 'device-capture',
      capture: {
        deviceInstanceId: 'd1',
        restoreTarget: { slot: '1' },
        members: [
          { path: 'a', hash: 'h', bytes: 10, role: 'audio' },
          { path: 'b', hash: 'h2', bytes: 5, role: '' },
        ],
        metadata: null,
        completeness: 'complete',
      },
      ...over,
    }) as RecycleEntry;

  it.each([
    ['deleted 29.5 days ago', { deletedAt: now - 29.5 * DAY_MS }, 1],
    ['deleted 31 days ago', { deletedAt: now - 31 * DAY_MS }, 0],
    ['deleted now', {}, 30],
    ['imported with its own expiry', { importExpiresAt: now + 2 * DAY_MS + 1 }, 3],
    ['pinned', { pinned: true }, undefined],
  ])('daysLeft of an entry %s', (_n, over, expected) => {
    expect(daysLeft(entry(over as Partial<RecycleEntry>), now)).toBe(expected);
  });

  it('holds the entries of unsettled ops only', () => {
    const op = (state: Op['state'], entryId: string, recoveryEntryId?: string) =>
      ({ state, entryId, recoveryEntryId }) as Op;
    expect([
      ...heldEntryIds([
        op('writing', 'a', 'b'),
        op('recovery-required', 'c'),
        op('committed', 'd'),
        op('interrupted', 'e', 'f'),
      ]),
    ]).toEqual(['a', 'b', 'c']);
  });

  it('sorts newest first, ties by id in byte order', () => {
    const sorted = sortBinEntries([
      { id: 'b', deletedAt: 1 },
      { id: 'ab', deletedAt: 2 },
      { id: 'a', deletedAt: 2 },
      { id: 'Z', deletedAt: 1 },
    ]);
    expect(sorted.map((e) => e.id)).toEqual(['a', 'ab', 'Z', 'b']);
  });

  it('sums member bytes and filters', () => {
    const e = entry();
    expect(entryBytes(e)).toBe(15);
    expect(
      matchesBinFilter(e, { search: '  KI ', deviceInstanceId: 'd1', type: 'device-capture' }),
    ).toBe(true);
    expect(matchesBinFilter(e, { deviceInstanceId: 'd2' })).toBe(false);
    expect(matchesBinFilter(e, { kind: 'ep:project' })).toBe(false);
  });
});

describe('the kind registry', () => {
  const naming = { pattern: '.+', describe: 'Any', caseInsensitive: false, nfc: true };
  const sample: KindSpec = {
    id: 'ep:sample',
    label: 'Sample',
    category: 'sample',
    formats: ['wav'],
    naming,
    memberRoles: ['audio'],
  };
  const profile = (over: Partial<DeviceProfileSpec> = {}): DeviceProfileSpec => ({
    familyId: 'ep',
    modelId: 'EP-133',
    formats: [WAV_FORMAT],
    kinds: [sample],
    roots: [{ path: '/sounds', kinds: ['ep:sample'], writable: true, confidence: 'verified' }],
    ...over,
  });

  it('accepts the same kind object twice and refuses another with its id', () => {
    const r = createKindRegistry();
    r.registerFormat(WAV_FORMAT);
    r.registerKind(sample);
    r.registerKind(sample);
    expect(() => r.registerKind({ ...sample })).toThrow('kind ep:sample is already registered');
    expect(() => r.registerFormat({ ...WAV_FORMAT })).toThrow('format wav is already registered');
  });

  it.each([
    [{ id: 'Sample' }, 'kind id "Sample" isn\'t <namespace>:<name>'],
    [{ formats: [] }, 'ep:sample has no formats'],
    [
      { formats: ['wav', 'aiff', 'mp3'] },
      'ep:sample names unknown format aiff; ep:sample names unknown format mp3',
    ],
    [{ relocation: 'none' as const }, 'ep:sample is relocation none without a relocationReason'],
    [{ memberRoles: [] }, 'ep:sample has no member roles'],
    [
      { category: 'synth-preset', memberRoles: ['sample'] },
      'ep:sample is a synth preset but can carry samples; register it as a sample instrument',
    ],
    [{ category: 'sample-instrument' }, "ep:sample is a sample instrument but can't carry samples"],
    [{ sendOrder: ['audio', 'meta'] }, 'ep:sample sendOrder names unknown role meta'],
    [{ maxNameBytes: 0 }, 'ep:sample maxNameBytes must be at least 1'],
  ])('refuses %j', (over, message) => {
    const r = createKindRegistry();
    r.registerFormat(WAV_FORMAT);
    expect(() => r.registerKind({ ...sample, ...over })).toThrow(`invalid request: ${message}`);
  });

  it('registers nothing of a refused device profile', () => {
    const r = createKindRegistry();
    const bad = profile({
      roots: [
        { path: 'sounds', kinds: ['ep:sample', 'ep:x'], writable: true, confidence: 'community' },
        {
          path: '/p',
          kinds: [],
          writable: false,
          confidence: 'verified',
          verify: 'hash',
          reprocessesUploads: true,
        },
      ],
      references: [{ label: 'Pads', targetKinds: ['ep:pad'] }],
    });
    let message = '';
    try {
      r.registerDevice(bad);
    } catch (e) {
      message = (e as Error).message;
    }
    expect(message).toBe(
      'invalid request: ' +
        [
          "ep/EP-133 root sounds isn't absolute on the device",
          'ep/EP-133 root sounds names unknown kind ep:x',
          'ep/EP-133 root sounds is writable on community evidence',
          "ep/EP-133 root /p re-encodes uploads, so it can't verify by hash",
          'ep/EP-133 reference "Pads" names unknown kind ep:pad',
        ].join('; '),
    );
    expect(r.kinds()).toEqual([]);
    expect(r.format('wav')).toBeUndefined();
    expect(r.device('ep', 'EP-133')).toBeUndefined();
  });

  it('shares kinds between profiles and refuses a profile twice', () => {
    const r = createKindRegistry();
    r.registerDevice(profile());
    r.registerDevice(profile({ modelId: 'EP-40' }));
    expect(() => r.registerDevice(profile())).toThrow('device ep/EP-133 is already registered');
    expect(r.devices()).toHaveLength(2);
    expect(r.requireKind('ep:sample')).toBe(sample);
    expect(() => r.requireKind('ep:nope')).toThrow('unknown kind: ep:nope');
  });

  it('gives the native form of every kind', () => {
    const r = createKindRegistry();
    r.registerFormat(WAV_FORMAT);
    r.registerKind(sample);
    r.registerKind({
      ...sample,
      id: 'ep:pack',
      relocation: 'none',
      relocationReason: 'fixed',
      appItemsToLibrary: true,
      naming: { ...naming, caseInsensitive: true, lengthUnit: 'utf8-bytes', maxLength: 64 },
    });
    expect(r.nativeKinds()).toEqual([
      { id: 'ep:sample', label: 'Sample', relocation: 'keep-both', caseInsensitiveNames: false },
      {
        id: 'ep:pack',
        label: 'Sample',
        relocation: 'none',
        caseInsensitiveNames: true,
        maxNameBytes: 64,
        appItemsToLibrary: true,
      },
    ]);
  });
});
