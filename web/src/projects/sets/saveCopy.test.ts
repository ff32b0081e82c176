// @vitest-environment node
// Save a Copy of a set: one .ppak per member still in the library, named by its place.
import { describe, expect, it } from 'vitest';
import { projectArchive } from '../../../test-support/projects/projectFixture';
import { encodeWav16 } from '../../audio/wav';
import { BACKUP_ZIP_LIMITS, parseBackupArchive } from '../../deviceTools/backups/archive';
import { readZip } from '../../platform/zip';
import type { LibraryProject } from '../store/types';
import { buildSetCopy, NO_BACKABLE, setCopyFileName } from './saveCopy';

const tar = projectArchive({ pads: { a: [[1, 300]] } });
const wav = encodeWav16(Int16Array.from([1, -2, 3, -4]), 46875, 1);

const member = (id: string, name: string): LibraryProject => ({
  id,
  name,
  tags: [],
  groups: [],
  createdAt: 0,
  modifiedAt: 0,
  sourceDevice: 'SERIAL-1',
  sourceDeviceModel: 'EP-40',
  tarData: tar,
  samples: [{ soundId: 300, wavData: wav, name: 'kick', metadata: { 'sound.pitch': 2 } }],
});

const library = (rows: LibraryProject[]) => ({
  get: async (id: string) => rows.find((r) => r.id === id),
});

const set = (name: string, projectIds: string[]) => ({
  id: 's1',
  name,
  projectIds,
  createdAt: 0,
  modifiedAt: 0,
});

describe('a copy of a set', () => {
  it('holds a .ppak per present member, numbered in order, without the device serial', async () => {
    const copy = await buildSetCopy(
      set('Friday', ['a', 'gone', 'b']),
      library([member('a', 'Intro'), member('b', '')]),
    );
    if (!copy.ok) throw new Error(copy.message);
    expect(copy).toMatchObject({ fileName: 'Friday (Set).zip', saved: 2, missing: 1 });
    const files = readZip(copy.zip, BACKUP_ZIP_LIMITS);
    expect(files.map((f) => f.name)).toEqual(['P01 Intro.ppak', 'P02 Project 2.ppak']);
    const inner = readZip(files[0].data, BACKUP_ZIP_LIMITS);
    expect(inner.map((f) => f.name)).toEqual([
      '/meta.json',
      '/manifest.json',
      '/sounds/300 kick.wav',
      '/projects/P01.tar',
    ]);
    expect(inner[3].data).toEqual(tar);
    const text = new TextDecoder().decode(inner[1].data);
    expect(text).not.toContain('SERIAL-1');
    const parsed = parseBackupArchive(files[0].data);
    expect([...parsed.projects.keys()]).toEqual(['01']);
    expect([...parsed.samples.keys()]).toEqual([300]);
  });

  it.each([
    ['a plain name', 'Gig', 'Gig (Set).zip'],
    ['an unnamed set', '  ', 'project-set (Set).zip'],
    ['a name with a path in it', '../x/y', '..-x-y (Set).zip'],
  ])('is named for %s', (_case, name, file) => {
    expect(setCopyFileName({ name })).toBe(file);
  });

  it('refuses a set whose members are all gone', async () => {
    expect(await buildSetCopy(set('Gig', ['x']), library([]))).toEqual({
      ok: false,
      message: NO_BACKABLE,
    });
  });
});
