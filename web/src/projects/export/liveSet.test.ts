import { gunzipSync } from 'fflate';
import { describe, expect, it } from 'vitest';
import { readWav } from '../../audio/wav';
import { readZip } from '../../platform/zip';
import { projectWith } from '../../../test-support/projects/projectFixture';
import { toneAudio } from '../../../test-support/projects/soundFixtures';
import { setupFromSounds } from '../playback/setup';
import type { SoundInfo } from '../playback/soundSource';
import { buildLiveSet, liveSetFolderName, placeholderReport } from './liveSet';
import { sampleFileName } from './liveSetPads';
import { escapeXml, formatNumber } from './xml';

const ZIP_LIMITS = { maxEntries: 100, maxEntryBytes: 1 << 24, maxTotalBytes: 1 << 26 };

function exportOf(
  name: string,
  soundName: string,
  sounds: Map<number, SoundInfo>,
  layout?: 'perPad',
  change?: (project: ReturnType<typeof projectWith>) => void,
) {
  const project = projectWith({
    patterns: {
      a01: {
        bars: 2,
        notes: [
          [0, 1, 60, 100, 1],
          [96, 2, 64, 0, 24],
        ],
      },
      a02: { bars: 1, notes: [[0, 1, 60, 127, 24]] },
      b03: { bars: 1, notes: [[48, 12, 60, 90, 24]] },
    },
    scenes: [
      [1, 0, 0, 0],
      [2, 0, 0, 0],
      [0, 3, 0, 0],
    ],
    pads: {
      a: [
        [1, 1],
        [2, 2],
      ],
      b: [[12, 3]],
    },
    bpm: 128,
  });
  project.name = name;
  project.groups.a[0].soundName = soundName;
  project.groups.a[0].unknown1 = [0xf8, 0]; // pan byte -8: -0.5
  change?.(project);
  const setup = setupFromSounds(project, sounds);
  const result = buildLiveSet(project, setup.spans, setup.timeline, sounds, {
    toolVersion: '1.9.0',
    exportedAt: '2026-01-02T03:04:05.000Z',
    deviceModel: 'EP-133',
    layout,
  });
  const members = readZip(result.file.data, ZIP_LIMITS);
  const member = (suffix: string) => members.find((m) => m.name.endsWith(suffix))!;
  const xml = new TextDecoder().decode(gunzipSync(member('.als').data));
  const sidecar = JSON.parse(new TextDecoder().decode(member('kestrin.json').data));
  return {
    result,
    members,
    xml,
    sidecar,
    doc: new DOMParser().parseFromString(xml, 'application/xml'),
  };
}

const tone = (): SoundInfo => ({
  audio: toneAudio(0.5, 440, 0.1),
  rootNote: 60,
  nativeRate: 44_100,
});
const sounds = () =>
  new Map<number, SoundInfo>([
    [1, tone()],
    [2, tone()],
  ]); // sound 3 is missing

describe('the Live Set export', () => {
  it('gives a 3-scene project a set of 8 scenes, the last 5 one bar long', () => {
    const { doc, sidecar } = exportOf('Song', 'Kick', sounds());
    const scenes = [...doc.querySelectorAll('Scenes > Scene > Name')].map((n) =>
      n.getAttribute('Value'),
    );
    expect(scenes).toEqual(['S.01', 'S.02', 'S.03', 'S.04', 'S.05', 'S.06', 'S.07', 'S.08']);
    expect(sidecar.sceneCount).toBe(8);
    // The clips loop over their scene: 8, 4 and 4 beats.
    const loops = [...doc.querySelectorAll('MidiClip > Loop > LoopEnd')].map((n) =>
      n.getAttribute('Value'),
    );
    expect(loops).toEqual(['8', '4', '4']);
    expect(doc.querySelector('Transport > LoopLength')?.getAttribute('Value')).toBe('16');
  });

  it('writes the root attributes and counts pointee ids from 16384', () => {
    const { xml, doc } = exportOf('Song', 'Kick', sounds());
    expect(xml.split('\n').slice(0, 2)).toEqual([
      '<?xml version="1.0" encoding="UTF-8"?>',
      '<Ableton MajorVersion="5" MinorVersion="12.0_12120" SchemaChangeCount="4" Creator="Kestrin Ableton Export" Revision="">',
    ]);
    const ids = [...doc.querySelectorAll('AutomationTarget, ModulationTarget')].map((n) =>
      Number(n.getAttribute('Id')),
    );
    expect(Math.min(...ids)).toBe(16384);
    expect(new Set(ids).size).toBe(ids.length);
    expect(doc.querySelector('LiveSet > NextPointeeId')?.getAttribute('Value')).toBe(
      String(Math.max(...ids) + 1),
    );
    expect(doc.querySelector('MasterTrack Mixer > Volume > Manual')?.getAttribute('Value')).toBe(
      '0.85',
    );
    expect(doc.querySelector('PreHearTrack Mixer > Volume > Manual')?.getAttribute('Value')).toBe(
      '0.5',
    );
    expect(doc.querySelector('MasterTrack Mixer > Tempo > Manual')?.getAttribute('Value')).toBe(
      '128',
    );
  });

  it('stays well-formed with a name holding <&"\' and keeps every member inside the folder', () => {
    const { doc, members, result } = exportOf('A/B: <&"\'>', '../../<&"\'>/x', sounds());
    expect(doc.querySelector('parsererror')).toBeNull();
    expect(
      [...doc.querySelectorAll('MultiSamplePart > Name')].map((n) => n.getAttribute('Value')),
    ).toContain('../../<&"\'>/x');
    const folder = liveSetFolderName('A/B: <&"\'>');
    expect(folder).toBe("A_B___&_'_");
    expect(result.file.name).toBe(`${folder}_Ableton.zip`);
    for (const m of members) {
      expect(m.name.startsWith(`${folder}/`)).toBe(true);
      expect(m.name.split('/').some((part) => part === '..' || part === '.')).toBe(false);
    }
    expect(members.map((m) => m.name)).toContain(`${folder}/Samples/Imported/1 .._..__&_'__x.wav`);
  });

  it('gives a missing sound a 50 ms silent placeholder and lists it', () => {
    const { members, sidecar, result } = exportOf('Song', 'Kick', sounds());
    expect(sidecar.missingSounds).toEqual([3]);
    const stub = readWav(
      members.find((m) => m.name.endsWith('/3 .wav') || m.name.includes('/3 sound'))!.data,
    ).asset;
    expect([stub.sampleRate, stub.frameCount, stub.channels.length]).toEqual([44_100, 2205, 1]);
    expect(
      sidecar.pads.map((p: { soundId: number; sampleStubbed: boolean }) => [
        p.soundId,
        p.sampleStubbed,
      ]),
    ).toEqual([
      [1, false],
      [2, false],
      [3, true],
    ]);
    expect(sidecar.pads[0]).toMatchObject({
      group: 'a',
      padAddress: 0,
      pan: -0.5,
      envelopeAttackRaw: 0,
    });
    expect(result.report).toBe(
      'Export complete. Wrote 4 tracks to the Live Project folder. Placeholders: Sound 3',
    );
  });

  it('writes a sound two pads share once, under one name', () => {
    const { members, sidecar, xml } = exportOf('Song', 'Kick', sounds(), undefined, (p) =>
      Object.assign(p.groups.a[1], { soundId: 1, soundName: 'Kick Again' }),
    );
    const samples = members.filter((m) => m.name.includes('/Samples/Imported/'));
    expect(samples.map((m) => m.name.split('/').pop())).toEqual(['1 Kick.wav', '3 sound.wav']);
    const paths = sidecar.pads.map((p: { samplePath: string }) => p.samplePath);
    expect(paths.slice(0, 2)).toEqual([
      'Samples/Imported/1 Kick.wav',
      'Samples/Imported/1 Kick.wav',
    ]);
    expect(xml).not.toContain('Kick_Again');
  });

  it('maps pads to the drum rack notes and clips to their patterns', () => {
    const { doc } = exportOf('Song', 'Kick', sounds());
    const tracks = [...doc.querySelectorAll('Tracks > *')].map((t) => [
      t.tagName,
      t.querySelector('Name > EffectiveName')?.getAttribute('Value'),
      t.querySelector(':scope > Color')?.getAttribute('Value'),
    ]);
    expect(tracks).toEqual([
      ['GroupTrack', 'Group A', '25'],
      ['MidiTrack', 'Group A Rack', '18'],
      ['GroupTrack', 'Group B', '33'],
      ['MidiTrack', 'Group B Rack', '12'],
    ]);
    const clips = [...doc.querySelectorAll('MidiClip > Name')].map((n) => n.getAttribute('Value'));
    expect(clips).toEqual(['A.01', 'A.02', 'B.03']);
    const firstClip = doc.querySelector('MidiClip')!;
    const keys = [...firstClip.querySelectorAll('KeyTrack > MidiKey')].map((k) =>
      k.getAttribute('Value'),
    );
    expect(keys).toEqual(['48', '49']);
    const notes = [...firstClip.querySelectorAll('MidiNoteEvent')].map((n) =>
      ['Time', 'Duration', 'Velocity', 'NoteId'].map((a) => n.getAttribute(a)),
    );
    // 1 tick is less than the shortest note; velocity 0 is 1; note ids count from 1.
    expect(notes).toEqual([
      ['0', '0.0625', '100', '1'],
      ['1', '0.25', '1', '2'],
    ]);
  });

  it('gives each playing pad a track of its own in the other layout', () => {
    const { doc } = exportOf('Song', 'Kick', sounds(), 'perPad');
    const tracks = [...doc.querySelectorAll('Tracks > MidiTrack > Name')].map((n) => [
      n.querySelector('EffectiveName')?.getAttribute('Value'),
      n.querySelector('Annotation')?.getAttribute('Value'),
    ]);
    expect(tracks).toEqual([
      ['A1 Kick', 'EP pad A1 (sound 1)'],
      ['A2 ', 'EP pad A2 (sound 2)'],
      ['B12 ', 'EP pad B12 (sound 3)'],
    ]);
  });

  it.each([
    [[], ''],
    [[5], 'Sound 5'],
    [
      [1, 2, 3, 4, 5, 6, 7, 8, 9, 10],
      'Sound 1, Sound 2, Sound 3, Sound 4, Sound 5, Sound 6, Sound 7, Sound 8 ... and 2 more',
    ],
  ])('lists placeholders %j', (ids, text) => {
    expect(placeholderReport(ids)).toBe(text);
  });

  it('writes numbers and text as the format asks', () => {
    expect([1, 0.5, 1 / 3, -0.0000001, 2.0000004].map(formatNumber)).toEqual([
      '1',
      '0.5',
      '0.333333',
      '0',
      '2',
    ]);
    expect(escapeXml(`<&"'>`)).toBe('&lt;&amp;&quot;&apos;&gt;');
    expect(sampleFileName(7, 'a b/..')).toBe('7 a_b_...wav');
  });
});
