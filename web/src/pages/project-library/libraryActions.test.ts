// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { encodeWav16 } from '../../audio/wav';
import { readZip } from '../../platform/zip';
import { BACKUP_ZIP_LIMITS } from '../../deviceTools/backups/archive';
import { projectArchive } from '../../../test-support/projects/projectFixture';
import type { LibraryProject, NewProject } from '../../projects/store/types';
import { importFiles, projectCopyBytes, shareBlockReason } from './libraryActions';

const tar = projectArchive({ pads: { a: [[1, 7]] } });
const project: LibraryProject = {
  id: 'p',
  name: 'Dub',
  tags: [],
  groups: [],
  createdAt: 0,
  modifiedAt: 0,
  sourceDevice: 'SERIAL-XYZ',
  sourceDeviceModel: 'EP-40',
  tarData: tar,
  samples: [
    { soundId: 7, wavData: encodeWav16(new Int16Array([1, 2, 3]), 46875, 1), name: 'kick' },
    { soundId: 12, wavData: encodeWav16(new Int16Array([4, 5]), 46875, 1) },
  ],
};

describe('Save a Copy', () => {
  it('lays the project out as a backup with its sounds and without the device serial', () => {
    const files = readZip(projectCopyBytes(project, new Date(0)), BACKUP_ZIP_LIMITS);
    const names = files.map((f) => f.name).sort();
    expect(names).toEqual([
      '/manifest.json',
      '/meta.json',
      '/projects/P01.tar',
      '/sounds/007 kick.wav',
      '/sounds/012 Sound 12.wav',
    ]);
    expect(files.find((f) => f.name === '/projects/P01.tar')!.data).toEqual(tar);
    const text = new TextDecoder().decode(files.find((f) => f.name === '/manifest.json')!.data);
    expect(text).not.toContain('SERIAL-XYZ');
  });
});

describe('Import File', () => {
  it('adds the projects it can read and names the files it cannot', async () => {
    const added: NewProject[] = [];
    const statuses: string[] = [];
    const summary = await importFiles(
      [
        { name: 'beat.tar', read: async () => tar },
        { name: 'notes.ppak', read: async () => new Uint8Array([1, 2, 3]) },
      ],
      { add: async (p) => void added.push(p) },
      (s) => statuses.push(s),
    );
    expect(added.map((p) => p.name)).toEqual(['beat']);
    expect(statuses.slice(0, 2)).toEqual(['Importing 1 of 2', 'Reading beat.tar...']);
    expect(summary).toEqual({
      title: 'Some Projects Left Out',
      message: "Added 1 project.\nnotes.ppak: It isn't a project backup.",
      color: 'yellow',
    });
  });
});

describe('Share', () => {
  it.each([
    ['ab', 'ep-40', 'A title (3+ characters) and a device are required.'],
    ['abc', null, 'A title (3+ characters) and a device are required.'],
    ['x'.repeat(201), 'ep-40', 'A title (3+ characters) and a device are required.'],
    ['abc', 'ep-133', null],
  ])('title %j with device %s', (title, device, reason) => {
    expect(shareBlockReason(title, device)).toBe(reason);
  });
});
