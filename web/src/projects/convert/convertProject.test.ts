// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { decodeProject, encodeProject } from '../codec';
import {
  buildArchive,
  fxBytes,
  padBytes,
  patternBytes,
  settingsBytes,
  type NoteRow,
} from '../../../test-support/projects/archiveFixture';
import { convertProject, isBlocked, type ConversionIssue } from './convertProject';
import type { ModelId } from '../../sampler/models';

const notes = (n: number): NoteRow[] =>
  Array.from({ length: n }, (_, i) => [i, 1, 60, 100, 24] as NoteRow);

function ep40Project(extra: { name: string; data: Uint8Array }[] = []) {
  return decodeProject(
    buildArchive([
      { name: 'pads', type: '5' },
      { name: 'pads/a', type: '5' },
      {
        name: 'pads/a/p01',
        data: padBytes({ soundId: 5, bpm: 96, timeMode: 1, playMode: 3 }, 29),
      },
      { name: 'pads/a/p02', data: padBytes({ soundId: 901 }, 29) },
      { name: 'pads/b', type: '5' },
      { name: 'pads/b/p03', data: padBytes({ soundId: 1004, playMode: 1 }, 29) },
      { name: 'patterns', type: '5' },
      { name: 'patterns/a01', data: patternBytes(2, notes(3), 6) },
      ...extra,
    ]),
    'Riddim jam',
  );
}

const convert = (target: ModelId, extra: { name: string; data: Uint8Array }[] = []) => {
  const source = ep40Project(extra);
  const result = convertProject(source, 'EP-40', target);
  if (!result.ok) throw new Error(result.message);
  return { source, ...result };
};

const codes = (issues: ConversionIssue[]) => issues.map((i) => `${i.severity}:${i.code}`);

describe('convertProject', () => {
  it('refuses to convert a project for the model it already belongs to', () => {
    expect(convertProject(ep40Project(), 'EP-40', 'EP-40')).toEqual({
      ok: false,
      message: 'Source and target device are both EP-40; nothing to convert',
    });
  });

  it('keeps a BPM-synced loop pad as One Shot with its tempo bytes for the EP-133', () => {
    const { project, source } = convert('EP-133');
    const pad = project.groups.a[0];
    expect(pad.playMode).toBe(0);
    expect(pad.rawBytes!.length).toBe(27);
    expect(pad.rawBytes![23]).toBe(0);
    expect(Array.from(pad.rawBytes!.subarray(12, 16))).toEqual(
      Array.from(source.groups.a[0].rawBytes!.subarray(12, 16)),
    );
    expect(pad.timeMode).toBe(1);
    const again = decodeProject(encodeProject(project), 'x');
    expect(again.groups.a[0]).toMatchObject({ playMode: 0, bpm: 96, timeMode: 1 });
    expect(again.groups.a[0].rawBytes!.length).toBe(27);
  });

  it('drops synth pads with their warning, reports the rest and never touches the source', () => {
    const { project, report, source } = convert('EP-1320');
    const before = encodeProject(source);
    expect(project.groups.b).toEqual([]);
    expect(report.droppedPads).toEqual([
      { group: 'b', padNumber: 3, soundId: 1004, reason: 'synth' },
    ]);
    expect(report.issues.find((i) => i.code === 'synth-pad-dropped')?.message).toBe(
      'Pad B3: Super Tone synth sounds only exist on the EP-40, so this pad cannot carry over and was removed',
    );
    expect(report).toMatchObject({
      padsCarried: 2,
      patternsCarried: 1,
      referencedSoundIds: [5, 901],
    });
    expect(codes(report.issues)).toEqual(
      expect.arrayContaining(['info:pads-resized', 'info:pattern-headers-converted']),
    );
    expect(report.issues.find((i) => i.code === 'pads-resized')?.message).toBe(
      "2 pad records rewritten in the Medieval's 27-byte form",
    );
    expect(encodeProject(source)).toEqual(before);
    expect(source.groups.a[0].playMode).toBe(3);
    expect(source.groups.b).toHaveLength(1);
    expect(source.patterns.a01.headerSize).toBe(6);
  });

  it.each([
    [300, 'EP-1320', true],
    [200, 'EP-1320', false],
    [300, 'EP-133', true],
  ] as const)('a %i-event EP-40 pattern for the %s: blocked %s', (count, target, blocked) => {
    const source = decodeProject(
      buildArchive([{ name: 'patterns/b02', data: patternBytes(4, notes(count), 6) }]),
      'x',
    );
    const result = convertProject(source, 'EP-40', target);
    if (!result.ok) throw new Error(result.message);
    expect(isBlocked(result.report)).toBe(blocked);
    if (blocked) {
      expect(result.report.issues[0].message).toBe(
        `Pattern b02 has ${count} notes and automation points. Kestrin can write up to 255 for the ${target} ${target === 'EP-133' ? 'K.O. II' : 'Medieval'}. Your library project is unchanged. Remove some notes or automation from the pattern on the source device, pull the project again, then convert.`,
      );
      return;
    }
    const bytes = encodeProject(result.project);
    const again = decodeProject(bytes, 'x').patterns.b02;
    expect(again).toMatchObject({ headerSize: 4, eventCount: 200, version: 4 << 8 });
    expect(again.events).toHaveLength(200);
  });

  it('gives an EP-133 pattern the 6-byte header for the EP-40 and keeps its bars', () => {
    const source = decodeProject(
      buildArchive([{ name: 'patterns/a01', data: patternBytes(3, notes(2), 4) }]),
      'x',
    );
    const result = convertProject(source, 'EP-133', 'EP-40');
    if (!result.ok) throw new Error(result.message);
    const again = decodeProject(encodeProject(result.project), 'x').patterns.a01;
    expect(again).toMatchObject({ headerSize: 6, version: (3 << 8) | 1, eventCount: 2 });
  });

  const settingsWithTail = (a: number, b: number) => {
    const bytes = settingsBytes(120, 222);
    bytes[220] = a;
    bytes[221] = b;
    return bytes;
  };

  it.each([
    [
      'a zero tail',
      settingsWithTail(0, 0),
      'info',
      'Project settings rewritten in the 220-byte form (was 222)',
    ],
    [
      'a non-zero tail',
      settingsWithTail(0, 9),
      'warning',
      'Project settings rewritten in the 220-byte form; 2 trailing bytes of newer-firmware settings could not be carried',
    ],
  ])('222 settings bytes with %s become 220', (_, bytes, severity, message) => {
    const source = decodeProject(buildArchive([{ name: 'settings', data: bytes }]), 'x');
    const result = convertProject(source, 'EP-40', 'EP-1320');
    if (!result.ok) throw new Error(result.message);
    expect(result.report.issues).toEqual([{ severity, code: 'settings-resized', message }]);
    const written = decodeProject(encodeProject(result.project), 'x').settings;
    expect(written.rawBytes!.length).toBe(220);
    expect(Array.from(written.rawBytes!)).toEqual(Array.from(bytes.subarray(0, 220)));
  });

  it('pads 220 settings bytes with zeros for the EP-40', () => {
    const bytes = settingsBytes(90, 220);
    const source = decodeProject(buildArchive([{ name: 'settings', data: bytes }]), 'x');
    const result = convertProject(source, 'EP-1320', 'EP-40');
    if (!result.ok) throw new Error(result.message);
    const written = decodeProject(encodeProject(result.project), 'x').settings.rawBytes!;
    expect(written.length).toBe(222);
    expect(Array.from(written.subarray(220))).toEqual([0, 0]);
  });

  it.each([
    [
      'EP-1320',
      7,
      144,
      'fx-slot7-remapped',
      "Effect slot 7 differs between devices: the source's PHA becomes DIM on the Medieval (same knob positions, different effect)",
    ],
    [
      'EP-133',
      0,
      144,
      'fx-slot7-disabled',
      'The PHA effect has no equivalent on the K.O. II; the master effect was set to OFF',
    ],
  ] as const)('PHA for the %s becomes type %i', (target, type, size, code, message) => {
    const { project, report } = convert(target, [{ name: 'fx_settings', data: fxBytes(160, 7) }]);
    expect(report.issues.find((i) => i.code.startsWith('fx-slot7'))).toEqual({
      severity: 'warning',
      code,
      message,
    });
    expect(report.issues.find((i) => i.code === 'fx-resized')?.message).toBe(
      'Effects settings rewritten in the 144-byte form (was 160)',
    );
    const fx = decodeProject(encodeProject(project), 'x').fxSettings!;
    expect(fx.effectType).toBe(type);
    expect(fx.rawBytes!.length).toBe(size);
    expect(fx.params[33]).toBeCloseTo(3.4);
  });

  it('rebuilds a 144-byte effects file at 160 with default parameters and trailing bytes', () => {
    const source = decodeProject(
      buildArchive([{ name: 'fx_settings', data: fxBytes(144, 2) }]),
      'x',
    );
    const result = convertProject(source, 'EP-133', 'EP-40');
    if (!result.ok) throw new Error(result.message);
    const fx = decodeProject(encodeProject(result.project), 'x').fxSettings!;
    expect(fx.rawBytes!.length).toBe(160);
    expect(fx.params.slice(33)).toEqual([expect.closeTo(3.4), 0, 0.5]);
    expect(fx.trailingBytes).toEqual([0, 0, 0, 128, 0, 0, 0, 128]);
  });
});
