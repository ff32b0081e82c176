// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { readZip } from '../../platform/zip';
import { projectArchive } from '../../../test-support/projects/projectFixture';
import type { LibraryProject } from '../../projects/store/types';
import { shareProject, SIGN_IN_FIRST, type ShareDeps } from './shareProject';

const project: LibraryProject = {
  id: 'p',
  name: 'Dub',
  tags: [],
  groups: [],
  createdAt: 0,
  modifiedAt: 0,
  sourceDevice: 'SERIAL-SECRET',
  sourceDeviceModel: 'EP-40',
  tarData: projectArchive({ pads: { a: [[1, 7]] } }),
  samples: [{ soundId: 7, wavData: new Uint8Array(100), name: 'kick' }],
};

function deps(over: Partial<ShareDeps> = {}) {
  const sent: { bytes: Uint8Array; meta: unknown }[] = [];
  const d: ShareDeps = {
    signedIn: () => true,
    size: async () => 1000,
    get: async () => project,
    publish: async (u) => (sent.push(u), { id: '1', slug: 'dub' }),
    webUrl: (slug) => `https://network.vantorel.com/projects/${slug}`,
    ...over,
  };
  return { d, sent };
}

const form = { title: 'Dub', description: '', device: 'ep-40' };

describe('shareProject', () => {
  it('publishes a package that never carries the device serial', async () => {
    const { d, sent } = deps();
    expect(await shareProject('p', form, d)).toEqual({
      ok: true,
      url: 'https://network.vantorel.com/projects/dub',
    });
    expect(sent[0].meta).toEqual({
      title: 'Dub',
      description: '',
      device: 'ep-40',
      visibility: 'public',
    });
    const limits = { maxEntries: 10, maxEntryBytes: 1e7, maxTotalBytes: 1e7 };
    for (const f of readZip(sent[0].bytes, limits))
      expect(new TextDecoder().decode(f.data)).not.toContain('SERIAL-SECRET');
  });

  it.each([
    ['signed out', { signedIn: () => false }, form, SIGN_IN_FIRST],
    [
      'a 2-character title',
      {},
      { ...form, title: 'ab' },
      { ok: false, message: 'A title (3+ characters) and a device are required.' },
    ],
    [
      'a project over 25 MB with its samples',
      { size: async () => 26 * 1024 * 1024 },
      form,
      {
        ok: false,
        message: 'This project is over 26 MB with its samples, past the 25 MB sharing limit.',
      },
    ],
    [
      'a project gone from the library',
      { get: async () => undefined },
      form,
      { ok: false, message: 'The project could not be loaded from the library.' },
    ],
    [
      'a refused token',
      { publish: async () => Promise.reject(Object.assign(new Error('x'), { status: 401 })) },
      form,
      { ok: false, message: 'Please sign in to share.' },
    ],
    [
      'a server error',
      { publish: async () => Promise.reject(new Error('x')) },
      form,
      { ok: false, message: 'Could not share. Please try again.' },
    ],
  ])('refuses %s', async (_, over, f, outcome) => {
    expect(await shareProject('p', f, deps(over as Partial<ShareDeps>).d)).toEqual(outcome);
  });
});
