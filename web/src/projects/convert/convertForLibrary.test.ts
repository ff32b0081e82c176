// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { decodeProject } from '../codec';
import {
  buildArchive,
  padBytes,
  patternBytes,
  type NoteRow,
} from '../../../test-support/projects/archiveFixture';
import type { LibraryProject } from '../store/types';
import { conversionPreview, convertedCopy } from './convertForLibrary';
import { convertProject } from './convertProject';

const notes = (n: number): NoteRow[] =>
  Array.from({ length: n }, (_, i) => [i, 1, 60, 100, 24] as NoteRow);

const archive = (events = 3) =>
  buildArchive([
    { name: 'pads/a/p01', data: padBytes({ soundId: 5, playMode: 3 }, 29) },
    { name: 'pads/a/p02', data: padBytes({ soundId: 901 }, 29) },
    { name: 'pads/b/p01', data: padBytes({ soundId: 1003 }, 29) },
    { name: 'patterns/a01', data: patternBytes(1, notes(events), 6) },
  ]);

const library = (tar: Uint8Array): LibraryProject => ({
  id: 'p1',
  name: 'Riddim',
  tags: ['EP-40', 'live'],
  groups: [],
  createdAt: 1,
  modifiedAt: 1,
  sourceDeviceModel: 'EP-40',
  tarData: tar,
  samples: [
    { soundId: 901, wavData: new Uint8Array([1]), name: 'kick' },
    { soundId: 1003, wavData: new Uint8Array([2]), name: 'synth' },
  ],
});

describe('convertedCopy', () => {
  it('names, tags and carries only the sounds the converted pads use', () => {
    const source = library(archive());
    const before = source.tarData.slice();
    const fetched = [{ soundId: 5, wavData: new Uint8Array([3]), name: 'rim' }];
    const out = convertedCopy(source, 'EP-40', 'EP-133', fetched);
    if (!out.ok) throw new Error(out.message);
    expect(out.project).toMatchObject({
      name: 'Riddim (EP-133 K.O. II)',
      tags: ['live', 'converted'],
      sourceDeviceModel: 'EP-133',
    });
    expect(out.project.samples.map((s) => s.soundId)).toEqual([901, 5]);
    const written = decodeProject(out.project.tarData, 'x');
    expect(written.groups.a.map((p) => [p.soundId, p.playMode, p.rawBytes!.length])).toEqual([
      [5, 0, 27],
      [901, 0, 27],
    ]);
    expect(written.groups.b).toEqual([]);
    expect(source.tarData).toEqual(before);
  });

  it('refuses a blocked conversion and an unreadable project', () => {
    expect(convertedCopy(library(archive(300)), 'EP-40', 'EP-1320')).toMatchObject({ ok: false });
    expect(
      convertedCopy(
        library(buildArchive([{ name: 'pads/a/p01', data: new Uint8Array(3) }])),
        'EP-40',
        'EP-133',
      ),
    ).toEqual({
      ok: false,
      title: 'Conversion Failed',
      message: 'Could not read this project. It may be corrupt or still syncing.',
    });
  });
});

describe('conversionPreview', () => {
  it('says what carries over and which sounds the project does not bundle', () => {
    const r = convertProject(decodeProject(archive(), 'x'), 'EP-40', 'EP-133');
    if (!r.ok) throw new Error(r.message);
    const preview = conversionPreview(r.report, [901, 1003]);
    expect(preview.lines.slice(0, 2)).toEqual([
      '2 pads and 1 pattern and all scenes carry over.',
      '1 bundled sample stay with the project.',
    ]);
    expect(preview.unbundled).toEqual([5]);
    expect(preview.disabledReason).toBeNull();
  });

  it('turns Add to Library off for a pattern that is too long', () => {
    const r = convertProject(decodeProject(archive(300), 'x'), 'EP-40', 'EP-1320');
    if (!r.ok) throw new Error(r.message);
    const preview = conversionPreview(r.report, []);
    expect(preview.lines.at(-1)).toBe('Nothing can be converted until this pattern is shorter.');
    expect(preview.disabledReason).toBe('Pattern a01 is too long for the EP-1320 Medieval.');
  });
});
