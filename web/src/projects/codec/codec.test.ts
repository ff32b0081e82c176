// @vitest-environment node
import {
  buildArchive,
  ep133Archive,
  fxBytes,
  liveBytes,
  padBytes,
  patternBytes,
  scenesBytes,
  settingsBytes,
} from '../../../test-support/projects/archiveFixture';
import { sessionLog } from '../../platform/log';
import {
  decodeFxSettings,
  decodeLiveState,
  decodePad,
  decodePattern,
  decodeProject,
  decodeScenes,
  decodeSettings,
  encodePad,
  encodePattern,
  encodeProject,
  encodeScenes,
  encodeSettings,
  enrichProjectSoundNames,
  extractTar,
  getPatternBars,
  getPatternPlayBars,
  ProjectCodecError,
  type PatternRecord,
  type SamplerProject,
} from './index';
import { decodeSong } from './scenes';
import { ownGet, withOwn } from './records';

const f32 = (bytes: Uint8Array, at: number) =>
  new DataView(bytes.buffer, bytes.byteOffset).getFloat32(at, true);

function ep40Archive(): Uint8Array {
  return buildArchive([
    { name: 'live', data: liveBytes({ b: [0, 1] }) },
    { name: 'pads', type: '5' },
    { name: 'pads/a', type: '5' },
    { name: 'pads/a/p01', data: padBytes({ soundId: 801, timeMode: 2, barsExponent: -1 }, 29) },
    { name: 'pads/a/p10', data: padBytes({ soundId: 12, playMode: 3 }, 29) },
    { name: 'patterns', type: '5' },
    { name: 'patterns/a01', data: patternBytes(4, [[0, 1, 36, 127, 12]], 6, [1, 2, 3]) },
    { name: 'scenes', data: scenesBytes([[1, 0, 0, 0]]) },
    { name: 'settings', data: settingsBytes(87.3) },
    { name: 'fx_settings', data: fxBytes(160) },
  ]);
}

function ep1320Archive(): Uint8Array {
  return buildArchive([
    { name: 'pads/c/p05', data: padBytes({ soundId: 221, startOffset: 1000, endOffset: 9000 }) },
    { name: 'settings', data: settingsBytes(120, 220) },
    { name: 'extra/folder', type: '5' },
    { name: 'extra/folder/readme', data: new Uint8Array([1, 2, 3]) },
    { name: 'pads/e/p01', data: padBytes() }, // not a pad group: carried as is
    { name: 'pads/a/p1', data: padBytes() }, // one digit: not a pad name
    { name: 'pads/a/p13', data: padBytes() },
    { name: 'scenes', data: scenesBytes([], [], 0).subarray(0, 600) },
  ]);
}

describe('re-encoding a project read from an archive', () => {
  it.each([
    ['an EP-133 project', ep133Archive()],
    ['an EP-40 project', ep40Archive()],
    ['an EP-1320 project with unknown entries', ep1320Archive()],
  ])('gives back %s byte for byte', (_, archive) => {
    const project = decodeProject(archive, 'P01');
    expect(encodeProject(project)).toEqual(archive);
  });

  it('ends with exactly two zero blocks however many the archive had', () => {
    const archive = buildArchive([{ name: 'settings', data: settingsBytes(100) }], 5);
    const out = encodeProject(decodeProject(archive, 'x'));
    expect(out).toEqual(archive.subarray(0, archive.length - 3 * 512));
  });

  it('changes only the edited field of a pad and keeps its length', () => {
    const project = decodeProject(ep133Archive(), 'P01');
    const pad = project.groups.a[1];
    const edited = {
      ...project,
      groups: { ...project.groups, a: [project.groups.a[0], { ...pad, volume: 55 }] },
    };
    const before = extractTar(encodeProject(project)).find((e) => e.name === 'pads/a/p02')!;
    const after = extractTar(encodeProject(edited)).find((e) => e.name === 'pads/a/p02')!;
    expect(after.buffer.length).toBe(27);
    expect([...after.buffer.keys()].filter((i) => after.buffer[i] !== before.buffer[i])).toEqual([
      16,
    ]);
    expect(after.header).toEqual(before.header);
  });
});

describe('decoded members', () => {
  const project = decodeProject(ep133Archive(), 'Groove');

  it('reads pads with their types, tempo to one decimal and carried bytes', () => {
    const [kick, snare] = project.groups.a;
    expect(kick).toMatchObject({
      padNumber: 1,
      soundId: 1,
      bpm: 120,
      padType: 'loop',
      unknown2: 0x7a,
    });
    expect(snare).toMatchObject({
      padNumber: 2,
      soundId: 104,
      volume: 90,
      bpm: null,
      padType: 'sample',
    });
    expect(project.groups.b[0]).toMatchObject({ padNumber: 12, padType: 'synth', playMode: 1 });
    expect(project.groups.c).toEqual([]);
    expect(project.groupSummaries[0]).toEqual({
      group: 'a',
      assignedPads: 2,
      soundIds: [1, 104],
      padTypes: { sample: 1, loop: 1, synth: 0 },
    });
  });

  it('reads settings, scenes with song and count, patterns, effects and live state', () => {
    expect(project.name).toBe('Groove');
    expect(project.settings.bpm).toBe(92);
    expect(project.settings.params).toHaveLength(48);
    expect(project.settings.trailer).toBe(1.5);
    expect(project.scenes).toHaveLength(99);
    expect(project.scenes[1]).toEqual({
      sceneIndex: 1,
      groupA: 1,
      groupB: 3,
      groupC: 0,
      groupD: 0,
    });
    expect(project.song).toEqual([1, 2, 2]);
    expect(project.sceneCount).toBe(2);
    const b03 = ownGet(project.patterns, 'b03')!;
    expect(b03).toMatchObject({
      headerSize: 4,
      eventCount: 1,
      trailingBytes: new Uint8Array([7, 7]),
    });
    expect(b03.events[0]).toMatchObject({
      type: 'note',
      tick: 384,
      padAddress: 88,
      midiNote: 48,
      duration: 96,
    });
    expect(project.fxSettings!.params).toHaveLength(34);
    expect(project.fxSettings!.trailingBytes).toEqual([0, 0, 0, 0, 0, 0, 0, 0]);
    expect(project.liveState!.groupA[0]).toBe(1);
    expect(Object.keys(project.unknownEntries)).toEqual(['notes.txt']);
    expect(project.sourceEntries.map((e) => e.name)).toContain('pads/b');
  });

  it('treats a project without settings as 134 BPM with nothing else', () => {
    const bare = decodeProject(buildArchive([{ name: 'pads', type: '5' }]), 'bare');
    expect(bare.settings).toEqual({ bpm: 134, params: [], trailer: 0, trailingBytes: [0, 0] });
    expect(bare.scenes).toEqual([]);
    expect(bare.song).toBeUndefined();
  });

  it('keeps entries named like object members as ordinary entries', () => {
    const archive = buildArchive([
      { name: '__proto__', data: new Uint8Array([1]) },
      { name: 'constructor', data: new Uint8Array([2]) },
      { name: 'patterns/__proto__', data: patternBytes(1, []) },
    ]);
    const p = decodeProject(archive, 'x');
    expect(ownGet(p.unknownEntries, '__proto__')).toEqual(new Uint8Array([1]));
    expect(ownGet(p.patterns, 'constructor')).toBeUndefined();
    expect(Object.keys(p.patterns)).toEqual(['__proto__']);
    expect(encodeProject(p)).toEqual(archive);
  });
});

describe('single files', () => {
  it('keeps a tempo stored as 119.99997 while it still shows as 120.0', () => {
    const raw = padBytes({ soundId: 5, bpm: 119.99997, timeMode: 1 });
    const pad = decodePad(raw, 1);
    expect(encodePad(pad)).toEqual(raw);
    expect(f32(encodePad({ ...pad, bpm: 121 }), 12)).toBe(121);
    expect(f32(encodePad({ ...pad, bpm: null }), 12)).toBe(0);
  });

  it('keeps a tempo that does not decode, and a settings file of 220 bytes at 220', () => {
    const nanPad = padBytes();
    new DataView(nanPad.buffer).setUint32(12, 0x7fa00001, true); // a NaN with a payload
    expect(encodePad(decodePad(nanPad, 1))).toEqual(nanPad);

    const raw = settingsBytes(-3, 220);
    const settings = decodeSettings(raw);
    expect(settings.bpm).toBe(0);
    expect(settings.trailingBytes).toEqual([0, 0]);
    expect(encodeSettings(settings)).toEqual(raw);
    const faster = encodeSettings({ ...settings, bpm: 140, trailingBytes: [9, 9] });
    expect(faster.length).toBe(220);
    expect(f32(faster, 4)).toBe(140);
    expect(faster.subarray(8)).toEqual(raw.subarray(8));
  });

  it('warns about a tempo it cannot use, but not about a tempo of exactly 0', () => {
    sessionLog.clear();
    decodeSettings(settingsBytes(0));
    decodeSettings(settingsBytes(-5));
    const lines = sessionLog.entries().map((e) => e.message);
    expect(lines.filter((l) => l.includes('[decodeSettings]'))).toEqual([
      '[decodeSettings] Project BPM bytes 4-7 held -5; normalised to 0 and downstream will fall back to a safe default.',
    ]);
  });

  it('writes new files at the sizes the samplers expect', () => {
    const settings = encodeSettings({ bpm: 100, params: [0.5], trailer: 9, trailingBytes: [1, 2] });
    expect(settings.length).toBe(222);
    expect([f32(settings, 4), f32(settings, 24), f32(settings, 216)]).toEqual([100, 0.5, 0]);
    expect([settings[220], settings[221]]).toEqual([1, 2]);

    const scenes = encodeScenes([{ sceneIndex: 0, groupA: 2, groupB: 0, groupC: 0, groupD: 1 }]);
    expect(scenes.length).toBe(712);
    expect(Array.from(scenes.subarray(0, 13))).toEqual([0, 0, 0, 0, 0, 4, 4, 2, 0, 0, 1, 4, 4]);
    expect(scenes[1 + 6 * 99 + 5]).toBe(4);
  });

  it('decodes and re-encodes a pattern with the 0xFFFF marker as a 6-byte header', () => {
    const raw = patternBytes(3, [[10, 2, 61, 80, 300]], 6, [0xaa]);
    const p = decodePattern(raw);
    expect(p).toMatchObject({ headerSize: 6, eventCount: 1, version: (3 << 8) | 1 });
    expect(encodePattern(p)).toEqual(raw);
    const added: PatternRecord = {
      ...p,
      events: [...p.events, { type: 'automation', tick: 5, target: 7, value: 99 }],
    };
    const out = encodePattern(added);
    expect(Array.from(out.subarray(0, 6))).toEqual([1, 3, 0xff, 0xff, 2, 0]);
    expect(Array.from(out.subarray(14, 22))).toEqual([5, 0, 1, 7, 0, 0, 99, 0]);
    expect(out[22]).toBe(0xaa);
  });

  it('keeps the events that fit when a pattern is cut short, and drops its tail', () => {
    sessionLog.clear();
    const raw = patternBytes(
      1,
      [
        [0, 1, 60, 100, 24],
        [24, 1, 60, 100, 24],
      ],
      4,
      [5, 5, 5],
    );
    const p = decodePattern(raw.subarray(0, 4 + 8 + 5));
    expect(p.events).toHaveLength(1);
    expect(p.eventCount).toBe(2);
    expect(p.trailingBytes.length).toBe(0);
    expect(sessionLog.entries().map((e) => e.message)).toContain(
      'Pattern event 1 is truncated, stopping decode',
    );
  });

  it('tells the stored length from the length a pattern plays', () => {
    const twoBarsLate = decodePattern(patternBytes(2, [[800, 1, 60, 100, 24]]));
    expect(getPatternBars(twoBarsLate)).toBe(2);
    expect(getPatternPlayBars(twoBarsLate)).toBeNull();
    const strayAddress = decodePattern(patternBytes(1, [[0, 1, 60, 100, 24]]));
    strayAddress.events.push({
      type: 'note',
      tick: 2000,
      padAddress: 95,
      midiNote: 1,
      velocity: 1,
      duration: 1,
      flags: 0,
    });
    expect(getPatternPlayBars(strayAddress)).toBe(1);
    expect(getPatternBars(decodePattern(patternBytes(0, [])))).toBeNull();
    expect(getPatternBars(decodePattern(patternBytes(100, [])))).toBeNull();
  });

  it.each([
    [new Uint8Array(600), undefined],
    [
      (() => {
        const b = scenesBytes([[1, 0, 0, 0]], [1]);
        b[612] = 200;
        return b;
      })(),
      undefined,
    ],
    [scenesBytes([[1, 0, 0, 0]], [1, 1]), [1, 1]],
    [scenesBytes([[1, 0, 0, 0]], [1, 1]).subarray(0, 614), undefined],
  ])('reads a song only when it lies wholly in the file (%#)', (bytes, song) => {
    expect(decodeSong(bytes)).toEqual(song);
  });

  it('reads effects with fewer parameters than 36 and trailing bytes past the end as 0', () => {
    const fx = decodeFxSettings(fxBytes(160));
    expect(fx.params).toHaveLength(36);
    expect(fx.trailingBytes).toEqual([0xe8, 0xe9, 0xea, 0xeb, 0xec, 0xed, 0xee, 0xef]);
    expect(decodeFxSettings(new Uint8Array(10)).params).toEqual([]);
  });

  it.each<[string, () => unknown]>([
    [
      'Invalid pad file size: 25 bytes (expected at least 26)',
      () => decodePad(new Uint8Array(25), 1),
    ],
    [
      'Invalid settings file size: 219 bytes (expected 220-222)',
      () => decodeSettings(new Uint8Array(219)),
    ],
    [
      'Invalid settings file size: 223 bytes (expected 220-222)',
      () => decodeSettings(new Uint8Array(223)),
    ],
    ['Invalid scenes file size: 12 bytes (minimum 13)', () => decodeScenes(new Uint8Array(12))],
    ['Invalid pattern file size: 3 bytes (minimum 4)', () => decodePattern(new Uint8Array(3))],
    [
      'Invalid fx_settings file size: 7 bytes (minimum 8)',
      () => decodeFxSettings(new Uint8Array(7)),
    ],
    ['Invalid live file size: 47 bytes (expected 48)', () => decodeLiveState(new Uint8Array(47))],
  ])('refuses short input: %s', (message, decode) => {
    expect(decode).toThrow(new ProjectCodecError(message));
  });

  it('fails a whole project when one member does not decode, naming the member', () => {
    const archive = buildArchive([
      { name: 'settings', data: settingsBytes(100) },
      { name: 'pads/a/p03', data: new Uint8Array(10) },
    ]);
    const error = (() => {
      try {
        decodeProject(archive, 'x');
      } catch (e) {
        return e;
      }
    })();
    expect(error).toBeInstanceOf(ProjectCodecError);
    expect(error).toMatchObject({
      message: 'Invalid pad file size: 10 bytes (expected at least 26)',
      entry: 'pads/a/p03',
    });
  });

  it('turns an archive that is refused as tar into the codec error', () => {
    expect(() =>
      decodeProject(buildArchive([{ name: '../../x', data: new Uint8Array(1) }]), 'x'),
    ).toThrow(ProjectCodecError);
  });
});

describe('encoding an edited project', () => {
  const names = (bytes: Uint8Array) => extractTar(bytes).map((e) => e.name);

  it('drops a removed pattern and appends a new one after the last recorded entry', () => {
    const project = decodeProject(ep133Archive(), 'P01');
    const a01 = ownGet(project.patterns, 'a01')!;
    const edited = {
      ...project,
      patterns: withOwn(withOwn(project.patterns, 'b03', undefined), 'c01', a01),
    };
    const out = names(encodeProject(edited));
    expect(out).not.toContain('patterns/b03');
    expect(out.slice(-2)).toEqual(['notes.txt', 'patterns/c01']);
    expect(out.filter((n) => n === 'patterns')).toHaveLength(1);
  });

  it('adds the patterns folder first when the archive had none, and appends new pads', () => {
    const project = decodeProject(ep1320Archive(), 'P02');
    const pad = project.groups.c[0];
    const pattern = decodePattern(patternBytes(1, []));
    const edited: SamplerProject = {
      ...project,
      groups: { ...project.groups, d: [{ ...pad, padNumber: 3 }] },
      patterns: withOwn(project.patterns, 'd01', pattern),
    };
    expect(names(encodeProject(edited)).slice(-3)).toEqual([
      'pads/d/p03',
      'patterns',
      'patterns/d01',
    ]);
  });

  it('leaves out a pad that no longer exists and scenes the project no longer has', () => {
    const project = decodeProject(ep133Archive(), 'P01');
    const edited = {
      ...project,
      groups: { ...project.groups, a: [project.groups.a[1]] },
      scenes: [],
      scenesRawBytes: undefined,
    };
    const out = names(encodeProject(edited));
    expect(out).not.toContain('pads/a/p01');
    expect(out).not.toContain('scenes');
    expect(out).toContain('pads/a/p02');
  });

  it('writes a new project in the fresh order', () => {
    const source = decodeProject(ep40Archive(), 'P03');
    const fresh: SamplerProject = {
      ...source,
      sourceEntries: [],
      groups: {
        ...source.groups,
        c: [{ ...source.groups.a[0], padNumber: 2, rawBytes: undefined }],
      },
    };
    expect(names(encodeProject(fresh))).toEqual([
      'live',
      'pads',
      'pads/a',
      'pads/a/p01',
      'pads/a/p10',
      'pads/b',
      'pads/c',
      'pads/c/p02',
      'pads/d',
      'patterns',
      'patterns/a01',
      'scenes',
      'settings',
      'fx_settings',
    ]);
    const reread = decodeProject(encodeProject(fresh), 'again');
    expect(reread.groups.c[0]).toMatchObject({ padNumber: 2, soundId: 801, barsExponent: -1 });
    expect(reread.fxSettings!.params).toEqual(source.fxSettings!.params);
  });

  it('keeps the song and scene count of a project made in memory', () => {
    const project: SamplerProject = {
      name: 'new',
      groups: { a: [], b: [], c: [], d: [] },
      settings: { bpm: 110, params: [], trailer: 0, trailingBytes: [0, 0] },
      scenes: [
        { sceneIndex: 0, groupA: 1, groupB: 0, groupC: 0, groupD: 0 },
        { sceneIndex: 1, groupA: 2, groupB: 1, groupC: 0, groupD: 0 },
        { sceneIndex: 2, groupA: 2, groupB: 2, groupC: 0, groupD: 0 },
      ],
      song: [1, 2, 3, 3],
      patterns: Object.create(null),
      sourceEntries: [],
      unknownEntries: Object.create(null),
      groupSummaries: [],
    };
    const reread = decodeProject(encodeProject(project), 'new');
    expect(reread.song).toEqual([1, 2, 3, 3]);
    expect(reread.sceneCount).toBe(3);
    expect(reread.settings.bpm).toBe(110);
    expect(reread.scenes.slice(0, 3).map((s) => s.groupA)).toEqual([1, 2, 2]);
  });

  it('writes a changed song and count over the file as read, and keeps them when unchanged', () => {
    const raw = scenesBytes([[1, 0, 0, 0]], [1]);
    const scenes = decodeScenes(raw);
    expect(encodeScenes(scenes, raw, { song: [1], sceneCount: 1 })).toEqual(raw);
    const out = encodeScenes(scenes, raw, { song: [1, 1, 1], sceneCount: 4 });
    expect(decodeSong(out)).toEqual([1, 1, 1]);
    expect(new DataView(out.buffer).getUint32(601, false)).toBe(4);
    expect(out.length).toBe(712);
  });

  it('fills in sound names only where a pad has a sound and no name', () => {
    const project = decodeProject(ep133Archive(), 'P01');
    const named = {
      ...project,
      groups: {
        ...project.groups,
        a: [{ ...project.groups.a[0], soundName: 'mine' }, project.groups.a[1]],
      },
    };
    const out = enrichProjectSoundNames(
      named,
      new Map([
        [1, 'kick'],
        [104, 'snare'],
        [1001, 'synth'],
      ]),
    );
    expect(out.groups.a.map((p) => p.soundName)).toEqual(['mine', 'snare']);
    expect(out.groups.b[0].soundName).toBe('synth');
    expect(named.groups.a[1].soundName).toBeUndefined();
  });
});

describe('damaged archives', () => {
  // Every prefix of real archives, and bytes overwritten anywhere in them: decoding either
  // works or fails with the codec's own error, and whatever decodes encodes again.
  it('never fail with anything but the codec error', async () => {
    const fc = await import('fast-check');
    const archives = [ep133Archive(), ep40Archive(), ep1320Archive()];
    const check = (bytes: Uint8Array) => {
      let project: SamplerProject;
      try {
        project = decodeProject(bytes, 'fuzz');
      } catch (e) {
        if (!(e instanceof ProjectCodecError)) throw e;
        return;
      }
      encodeProject(project);
    };
    fc.assert(
      fc.property(fc.nat({ max: 2 }), fc.nat(), (which, cut) => {
        const a = archives[which];
        check(a.subarray(0, cut % (a.length + 1)));
      }),
      { numRuns: 400 },
    );
    fc.assert(
      fc.property(
        fc.nat({ max: 2 }),
        fc.array(fc.tuple(fc.nat(), fc.integer({ min: 0, max: 255 })), {
          minLength: 1,
          maxLength: 12,
        }),
        fc.nat(),
        (which, edits, cut) => {
          const a = archives[which].slice();
          for (const [at, value] of edits) a[at % a.length] = value;
          check(a.subarray(0, a.length - (cut % 1024)));
        },
      ),
      { numRuns: 400 },
    );
  });
});
