// The export saving service against a scripted desktop.
import { DISK_FULL } from '../../test-support/folderStore';
import { installExportDesktop } from '../../test-support/exportSaver';
import { setBridgeTransport } from './bridge';
import {
  exportFailureNotice,
  folderSaveNotice,
  LAST_EXPORT_FOLDERS_KEY,
  listNames,
  saveExportedFile,
  saveFilesToFolder,
  zipFallback,
  type SavedFileOutcome,
} from './exportSaving';
import { ShareFileError } from './files';
import { listZip } from './zip';

const bytes = (n: number) => new Uint8Array(n).fill(3);

afterEach(() => {
  setBridgeTransport(null);
  localStorage.clear();
});

describe('one exported file', () => {
  it('starts the dialog in the last folder of the same kind, and remembers the new one', async () => {
    const desktop = installExportDesktop({ savePath: '/home/u/Sets/beat.zip' });
    localStorage.setItem(LAST_EXPORT_FOLDERS_KEY, JSON.stringify({ pack: '/home/u/Packs' }));
    expect(await saveExportedFile(bytes(4), 'beat.zip', { kind: 'pack', title: 'Export' })).toEqual(
      { result: 'saved', path: '/home/u/Sets/beat.zip' },
    );
    expect(desktop.dialogs[0].options).toMatchObject({
      defaultPath: '/home/u/Packs/beat.zip',
      filters: [{ name: 'ZIP Archive', extensions: ['zip'] }],
    });
    expect(JSON.parse(localStorage.getItem(LAST_EXPORT_FOLDERS_KEY)!)).toEqual({
      pack: '/home/u/Sets',
    });
    expect(desktop.written.get('/home/u/Sets/beat.zip')).toEqual(bytes(4));
  });

  it('answers a cancel, and names a failed write with what to do', async () => {
    installExportDesktop({ savePath: null });
    expect(await saveExportedFile(bytes(1), 'a.wav', { kind: 'k', title: 'T' })).toEqual({
      result: 'cancelled',
    });
    installExportDesktop({ savePath: '/x/a.wav', failures: { 'a.wav': DISK_FULL } });
    const failed = saveExportedFile(bytes(1), 'a.wav', { kind: 'k', title: 'T' });
    await expect(failed).rejects.toBeInstanceOf(ShareFileError);
    await expect(failed).rejects.toThrow(
      "Couldn't save a.wav. Check the location has space and can be saved to, then try again.",
    );
    expect(localStorage.getItem(LAST_EXPORT_FOLDERS_KEY)).toBeNull();
  });
});

describe('several files into a picked folder', () => {
  it('never overwrites: a taken name becomes a numbered copy, and names stay in the folder', async () => {
    const desktop = installExportDesktop({
      existing: ['/home/u/Exports/kick.wav', '/home/u/Exports/kick 2.wav'],
    });
    const result = await saveFilesToFolder(
      [
        { name: 'kick.wav', data: bytes(2) },
        { name: '../../etc/evil.wav', data: bytes(3) },
      ],
      { title: 'Save' },
    );
    expect(desktop.dialogs[0].options).toMatchObject({
      directory: true,
      defaultPath: '/home/u/Downloads',
    });
    expect(result).toMatchObject({
      result: 'saved',
      files: [
        { status: 'saved', savedAs: 'kick 3.wav' },
        { status: 'saved', savedAs: 'evil.wav', path: '/home/u/Exports/evil.wav' },
      ],
    });
    expect([...desktop.written.keys()].sort()).toEqual([
      '/home/u/Exports/evil.wav',
      '/home/u/Exports/kick 3.wav',
    ]);
  });

  it('makes each file only when its turn comes, a file that cannot be made failing alone', async () => {
    const desktop = installExportDesktop({ folder: '/f' });
    const made: string[] = [];
    const make = (name: string, n: number) => async () => {
      made.push(`${name} while ${desktop.written.size} written`);
      if (n === 0) throw new Error('The stem files are no longer available.');
      return bytes(n);
    };
    const result = await saveFilesToFolder(
      [
        { name: 'a.wav', make: make('a', 2) },
        { name: 'b.wav', make: make('b', 0) },
        { name: 'c.wav', data: bytes(1) },
        { name: 'd.wav', make: make('d', 3) },
      ],
      { title: 'S' },
    );
    expect(made).toEqual(['a while 0 written', 'b while 1 written', 'd while 2 written']);
    expect(result).toMatchObject({
      files: [
        { status: 'saved' },
        { status: 'failed', error: 'The stem files are no longer available.' },
        { status: 'saved' },
        { status: 'saved' },
      ],
    });
    expect(desktop.written.get('/f/d.wav')).toEqual(bytes(3));
  });

  it('gives up on a name after 99 taken', async () => {
    const existing = ['/f/a.wav'];
    for (let n = 2; n <= 99; n++) existing.push(`/f/a ${n}.wav`);
    installExportDesktop({ folder: '/f', existing });
    const result = await saveFilesToFolder([{ name: 'a.wav', data: bytes(1) }], { title: 'S' });
    if (result.result !== 'saved') throw new Error('not saved');
    expect(result.files[0]).toEqual({
      name: 'a.wav',
      status: 'failed',
      error: 'a.wav and 98 numbered copies already exist in that folder.',
    });
  });

  const saved = (name: string, savedAs = name): SavedFileOutcome => ({
    name,
    status: 'saved',
    savedAs,
    path: `/m/Out/${savedAs}`,
  });
  const failed = (name: string, error: string): SavedFileOutcome => ({
    name,
    status: 'failed',
    error,
  });

  it.each<[string, SavedFileOutcome[], string, string]>([
    ['all saved', [saved('a.wav'), saved('b.wav')], 'done', 'Saved 2 files to Out.'],
    ['one saved', [saved('a.wav')], 'done', 'Saved a.wav to Out.'],
    [
      'one renamed',
      [saved('a.wav', 'a 2.wav')],
      'done',
      'Saved as a 2.wav in Out, so the a.wav already there is kept.',
    ],
    [
      'a full disk for all',
      [failed('a.wav', DISK_FULL), failed('b.wav', 'No space left on device')],
      'failed',
      "Couldn't save a.wav and b.wav because the disk is full. Free up some space or choose a folder on another drive, then try again.",
    ],
    [
      'some saved',
      [saved('a.wav'), failed('b.wav', 'weird')],
      'partial',
      "Saved 1 of 2 files to Out. Couldn't save b.wav. Choose another folder and try again.",
    ],
    [
      'a stop',
      [saved('a.wav'), { name: 'b.wav', status: 'skipped' }, { name: 'c.wav', status: 'skipped' }],
      'partial',
      'Saved 1 of 3 files to Out. Stopped with 2 files left.',
    ],
  ])('the notice when %s', (_, files, tone, message) => {
    expect(folderSaveNotice(files, '/m/Out')).toEqual({ tone, message });
  });
});

describe('failure words', () => {
  it.each([
    [DISK_FULL, {}, 'failed', "Couldn't save the pack because the disk is full."],
    [
      'EACCES: Permission denied',
      {},
      'failed',
      "Couldn't save the pack because I don't have permission to write to that folder.",
    ],
    [
      'weird',
      { desktop: true },
      'failed',
      "Couldn't save the pack. Check the folder and try again.",
    ],
    ['weird', {}, 'failed', "Couldn't save the pack. Try again."],
    [
      'Saved 2 of 5 files, then stopped: os error 30',
      { planned: 5 },
      'partial',
      "Saved 2 of 5 pack. Couldn't save the rest because the folder is read-only.",
    ],
    // A count that is not the plan is not trusted as a partial save.
    [
      'Saved 2 of 4 files, then stopped: os error 30',
      { planned: 5 },
      'failed',
      "Couldn't save the pack because the folder is read-only.",
    ],
  ] as const)('%s', (error, options, tone, message) => {
    expect(exportFailureNotice('pack', new Error(error), options)).toEqual({ tone, message });
  });

  it('lists at most three names', () => {
    expect(listNames(['a'])).toBe('a');
    expect(listNames(['a', 'b', 'c'])).toBe('a, b and c');
    expect(listNames(['a', 'b', 'c', 'd', 'e'])).toBe('a, b, c and 2 more');
  });
});

describe('the ZIP fallback', () => {
  const files = [
    { name: 'a.wav', data: bytes(1000) },
    { name: 'b.wav', data: bytes(1000) },
  ];
  it('packs the files under the given name when they fit', () => {
    const out = zipFallback(files, '', 1_000_000);
    if (out.result !== 'file') throw new Error('too large');
    expect(out.name).toBe('Export.zip');
    expect(listZip(out.data).map((e) => e.name)).toEqual(['a.wav', 'b.wav']);
  });
  it('answers tooLarge over the limit, with the estimate', () => {
    // Each file twice, 92 bytes and twice its name per file, and 22 for the archive.
    expect(zipFallback(files, 'Pack', 4000)).toEqual({
      result: 'tooLarge',
      total: 22 + 2 * (2000 + 92 + 10),
      limit: 4000,
    });
  });
  it('saves one file alone', () => {
    expect(zipFallback(files.slice(0, 1), 'Pack', 10)).toMatchObject({
      result: 'file',
      name: 'a.wav',
    });
  });
});
