// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { initialBackupState, type DiscRecord } from '../../deviceTools/backups/state';
import {
  bulkDeleteQuestion,
  cacheSyncNotice,
  bulkDeleteResult,
  bulkExportTooLarge,
  bulkExportZipName,
  deviceLabel,
  discFraction,
  discOutcome,
  emptyListText,
  largeLibraryWarning,
  pageOf,
  progressPercent,
  projectCells,
  restoreQuestion,
  slotCells,
  slotsDetail,
  savedToLibraryText,
  statusLine,
} from './backupPageModel';

const disc = (o: Partial<DiscRecord>): DiscRecord => ({
  slots: [1, 2, 3, 4],
  cached: [],
  slotIndex: 0,
  projectIds: [],
  projectIndex: 0,
  projectsSaved: [],
  projectsUnread: [],
  step: 'samples',
  archive: 0,
  bytesProcessed: 0,
  totalBytes: 0,
  complete: false,
  outcome: 'running',
  ...o,
});

describe('the status line and progress', () => {
  it.each([
    [false, 'idle', null, 'Device not connected'],
    [true, 'idle', null, 'Ready'],
    [
      true,
      'backup',
      { phase: 'downloading', message: '', bytesProcessed: 25, totalBytes: 100 },
      'Backup in progress: 25% complete',
    ],
    [
      true,
      'backup',
      { phase: 'preparing', message: '', currentItem: 1, totalItems: 3 },
      'Backup in progress: 33% complete',
    ],
    [true, 'restore', { phase: 'complete', message: '' }, 'Restore in progress: 100% complete'],
  ] as const)('%s %s %j → %s', (connected, operation, progress, text) => {
    expect(
      statusLine(
        { ...initialBackupState(), operation, progress: progress ? { ...progress } : null },
        connected,
      ),
    ).toBe(text);
  });

  it('weighs samples, projects and the archive 8:1:1', () => {
    expect(discFraction(disc({ slotIndex: 2 }))).toBeCloseTo(0.4);
    expect(
      discFraction(disc({ step: 'projects', projectIds: ['01', '02'], projectIndex: 1 })),
    ).toBeCloseTo(0.85);
    expect(discFraction(disc({ step: 'archive', archive: 0.5 }))).toBeCloseTo(0.95);
    expect(discFraction(disc({ complete: true }))).toBe(1);
    expect(progressPercent(null)).toBe(0);
  });

  it.each([
    [
      disc({ outcome: 'done', projectsSaved: ['01'] }),
      true,
      'Backup Saved',
      '4 samples and 1 projects, saved to your backup library.',
    ],
    [
      disc({ outcome: 'done', projectsUnread: ['02', '05'] }),
      false,
      'Backup Saved',
      "4 samples and 0 projects, saved to a .pak file. P02 and P05 couldn't be read, so they aren't in it.",
    ],
    [
      disc({ outcome: 'failed', stoppedAtSlot: 3 }),
      true,
      'Backup Failed',
      'It stopped while reading slot 3. Nothing was saved as a backup. Samples read so far are cached, so the next try is quicker. Check the cable and that the EP is awake, then try again.',
    ],
    [
      disc({ outcome: 'failed', stoppedAtProject: '04' }),
      true,
      'Backup Failed',
      expect.stringMatching(/^It stopped while reading project 4\. Nothing/),
    ],
    [disc({ outcome: 'cancelled' }), true, 'Backup Cancelled', 'Nothing was saved as a backup.'],
  ])('the outcome %#', (d, shell, title, message) => {
    expect(discOutcome(d, shell)).toEqual({ title, message });
  });
});

describe('the running backup’s grids', () => {
  it('marks each slot read, cached, reading, stopped or still to read', () => {
    expect(slotCells(disc({ slotIndex: 2, cached: [2] })).map((c) => c.state)).toEqual([
      'read',
      'cached',
      'reading',
      'waiting',
    ]);
    expect(
      slotCells(disc({ slotIndex: 1, outcome: 'failed', stoppedAtSlot: 2 })).map((c) => c.state),
    ).toEqual(['read', 'stopped', 'waiting', 'waiting']);
    expect(slotsDetail([3, 9, 40])).toBe('3 samples, slots 3 to 40');
    expect(slotsDetail([7])).toBe('slot 7');
  });

  it('lays the nine projects out, those not on the device left out', () => {
    const cells = projectCells(
      disc({
        step: 'projects',
        projectIds: ['01', '03', '04'],
        projectIndex: 1,
        projectsSaved: ['01'],
      }),
    );
    expect(cells.slice(0, 5).map((c) => c.state)).toEqual([
      'read',
      'absent',
      'reading',
      'waiting',
      'absent',
    ]);
  });
});

describe('saving to the library', () => {
  it.each([
    [3, 0, '3 projects saved to library.'],
    [1, 2, '1 project saved to library.  2 slots could not be saved.'],
    [0, 1, 'No projects were saved. 1 slot could not be saved.'],
    [0, 0, 'No projects were saved. No non-empty projects found on device.'],
  ])('%d saved, %d failed', (saved, failed, text) => {
    expect(savedToLibraryText(saved, failed)).toBe(text);
  });
});

describe('Your Backups', () => {
  it.each([
    [
      'device',
      'S1',
      'No backups yet for this device. Take a full device backup above to keep one here.',
    ],
    ['device', null, 'Connect a device to see its backups.'],
    ['all', null, 'No backups yet. Take a full device backup above to keep one here.'],
  ] as const)('empty %s %s', (view, serial, text) =>
    expect(emptyListText(view, serial)).toBe(text),
  );

  it('labels a device by nickname, model and serial', () => {
    expect(deviceLabel({ model: 'EP-40', serial: 'R1' }, 'Stage')).toEqual({
      title: 'Stage',
      model: 'EP-40',
      serial: 'R1',
    });
    expect(deviceLabel({ model: '', serial: 'unknown' }, null)).toEqual({
      title: 'Unknown device',
      model: null,
      serial: null,
    });
  });

  it('warns above 2 GiB and pages by ten', () => {
    expect(largeLibraryWarning(2_147_483_648)).toBeNull();
    expect(largeLibraryWarning(3 * 1_073_741_824)).toBe(
      'Your backup library is using 3072.0 MB. Delete older backups or export them to disk to free up space.',
    );
    const rows = Array.from({ length: 23 }, (_, i) => i);
    expect(pageOf(rows, 3)).toEqual({ rows: [20, 21, 22], pages: 3 });
    expect(pageOf([], 1)).toEqual({ rows: [], pages: 1 });
  });

  it.each([
    [1, 0, 'Delete 1 backup from your library? This cannot be undone.'],
    [
      3,
      1,
      'Delete 3 backups from your library? This cannot be undone. One of them is marked as kept.',
    ],
    [
      3,
      2,
      'Delete 3 backups from your library? This cannot be undone. 2 of them are marked as kept.',
    ],
  ])('asks before deleting %d (%d kept)', (n, kept, text) =>
    expect(bulkDeleteQuestion(n, kept)).toBe(text),
  );

  it('tells how a bulk delete went', () => {
    expect(bulkDeleteResult(2, 0)).toEqual({
      title: 'Backups Deleted',
      message: 'Removed 2 backups from your library.',
    });
    expect(bulkDeleteResult(3, 1)).toEqual({
      title: 'Some Backups Not Deleted',
      message: 'Removed 2 of 3 backups.  1 could not be deleted.',
    });
  });

  it('estimates a bulk export and refuses one past the limit', () => {
    const MB = 1_048_576;
    expect(bulkExportTooLarge([{ filename: 'a.pak', sizeBytes: 150 * MB }])).toBeNull();
    expect(bulkExportTooLarge([{ filename: 'a.pak', sizeBytes: 250 * MB }])).toBe(
      'This backup comes to 250 MB. On a phone or in the browser, you can export up to about 200 MB at once. Use the desktop app for this one.',
    );
    expect(
      bulkExportTooLarge([
        { filename: 'a.pak', sizeBytes: 60 * MB },
        { filename: 'b.pak', sizeBytes: 50 * MB },
      ]),
    ).toBe(
      'These 2 backups come to 110 MB. On a phone or in the browser, you can export up to about 100 MB at once. Select fewer, or use the desktop app.',
    );
    expect(bulkExportZipName(new Date(2026, 4, 3))).toBe('EP Backups 3 May 2026');
  });
});

describe('the cache sync note', () => {
  it.each([
    { state: 'scanning', running: false, shown: true },
    { state: 'syncing', running: false, shown: true },
    { state: 'paused', running: false, shown: true },
    { state: 'syncing', running: true, shown: false },
    { state: 'complete', running: false, shown: false },
    { state: 'idle', running: false, shown: false },
    { state: 'error', running: false, shown: false },
  ])('$state with an operation running: $running', ({ state, running, shown }) => {
    const note = cacheSyncNotice({ state, cachedCount: 3, totalCount: 9 }, running);
    expect(note).toEqual(
      shown
        ? {
            title: 'Sample cache sync in progress',
            message: '3 / 9 samples cached. For fastest backups, wait for caching to complete.',
          }
        : null,
    );
  });
});

describe('the question Restore asks before loading a stored backup', () => {
  const SAME =
    'Restore the backup from 3 May? I will load it and show you exactly what will change before anything is written to your device.';
  const other = (text: string) => [
    'This backup is from a different device.',
    text,
    'Only continue if this is what you intend.',
  ];
  it.each([
    {
      why: 'this device',
      backup: { model: 'EP-133', serial: 'S1' },
      now: { model: 'EP-133', serial: 'S1' },
      paragraphs: [SAME],
    },
    {
      why: 'no serial known and the same model',
      backup: { model: 'EP-133', serial: 'S1' },
      now: { model: 'EP-133', serial: null },
      paragraphs: [SAME],
    },
    {
      why: 'a model that is only a stand-in is not compared',
      backup: { model: 'EP Device', serial: 'S1' },
      now: { model: 'EP-40', serial: 'S1' },
      paragraphs: [SAME],
    },
    {
      why: 'another unit of the same model',
      backup: { model: 'EP-133', serial: 'S1' },
      now: { model: 'EP-133', serial: 'S2' },
      paragraphs: other(
        'It was taken from EP-133 (S1), but EP-133 (S2) is connected now. Restoring it will overwrite the connected device.',
      ),
    },
    {
      why: 'another model, no serial connected',
      backup: { model: 'EP-133', serial: 'S1' },
      now: { model: 'EP-1320', serial: null },
      paragraphs: other(
        'It was taken from EP-133 (S1), but EP-1320 is connected now. Restoring it will overwrite the connected device, and content from a different model may not be compatible.',
      ),
    },
    {
      why: 'a backup of an unknown device',
      backup: { model: 'unknown', serial: 'unknown' },
      now: { model: null, serial: 'S2' },
      paragraphs: other(
        'It was taken from Unknown device, but the connected device (S2) is connected now. Restoring it will overwrite the connected device.',
      ),
    },
  ])('$why', ({ backup, now, paragraphs }) => {
    const q = restoreQuestion(backup, now, '3 May');
    expect(q.paragraphs).toEqual(paragraphs);
    const same = paragraphs[0] === SAME;
    expect(q.title).toBe(same ? 'Restore Backup' : 'Restore a Backup from Another Device?');
    expect(q.confirm).toBe(same ? 'Restore Backup' : 'Restore Anyway');
  });
});
