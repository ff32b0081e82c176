// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { bufferFromAsset } from '../audio';
import type { EditorAction } from './actions';
import {
  chromaticDistribution,
  chromaticRefusal,
  kitPadNote,
  kitPadNotes,
  nearestRootOfClass,
  optimizeAssignments,
  PAD_NAMES,
  scaleNotes,
  scaleRefusal,
  startForRoot,
} from './assignments';
import {
  fadeButtonLabel,
  fadeOutSummary,
  parseFadeLength,
  planFadeOutAll,
  planTrimSilenceAll,
  trimmedPoints,
} from './bulkEdits';
import { initialDocument, type EditorDocument, type SampleEntry } from './document';
import { editorReducer } from './reducer';
import { loadAction } from './testEntries';
import { keyNoteRequest } from './notePlayback';
import { reconcileImportedZones, zoneMap, zoneRanges } from './zones';

const entry = (rootNote: number, over: Partial<SampleEntry> = {}): SampleEntry => ({
  id: `e${rootNote}-${Math.random()}`,
  file: { name: `${rootNote}.wav` },
  audioBuffer: null,
  name: `${rootNote}.wav`,
  isLoaded: true,
  rootNote,
  note: '',
  inPoint: 0,
  outPoint: 3,
  loopStart: -1,
  loopEnd: -1,
  assigned: true,
  originalBitDepth: 16,
  originalSampleRate: 100,
  originalChannels: 1,
  fileSize: 0,
  duration: 3,
  ...over,
});

const ranges = (files: SampleEntry[]) => zoneRanges(files).map((z) => [z.lokey, z.hikey]);

describe('zone ranges', () => {
  it.each([
    [
      'roots 60 and 64',
      [entry(60), entry(64)],
      [
        [0, 62],
        [63, 127],
      ],
    ],
    [
      'an override of 70 clamped to 63',
      [entry(60, { hikeyOverride: 70 }), entry(64)],
      [
        [0, 63],
        [64, 127],
      ],
    ],
    [
      'an override below the root held at it',
      [entry(60, { hikeyOverride: 10 }), entry(64)],
      [
        [0, 60],
        [61, 127],
      ],
    ],
    [
      'two on 60',
      [entry(60), entry(60)],
      [
        [0, 59],
        [60, 127],
      ],
    ],
    [
      'three on 60',
      [entry(60), entry(60), entry(60)],
      [
        [0, 59],
        [60, 59],
        [60, 127],
      ],
    ],
    [
      'unassigned and unloaded left out',
      [entry(40, { assigned: false }), entry(50, { isLoaded: false }), entry(60)],
      [[0, 127]],
    ],
  ])('%s', (_, files, expected) => {
    expect(ranges(files)).toEqual(expected);
  });

  it('maps keys to their zone with the offset from its root', () => {
    const doc: EditorDocument = { ...initialDocument(), multisampleFiles: [entry(60), entry(64)] };
    const map = zoneMap(doc);
    expect(map[0]).toEqual({ fileIndex: 0, rootNote: 60, pitchOffset: -60 });
    expect(map[63]).toEqual({ fileIndex: 1, rootNote: 64, pitchOffset: -1 });
  });

  it('stores a dragged split and clears every override on reset', () => {
    let doc = editorReducer(initialDocument(), loadAction('a.wav', 1, { rootNoteOverride: 60 }));
    doc = editorReducer(doc, loadAction('b.wav', 1, { rootNoteOverride: 64 }));
    doc = editorReducer(doc, { type: 'SET_ZONE_BOUNDARY', index: 0, hikey: 63.4 });
    expect(ranges(doc.multisampleFiles)).toEqual([
      [0, 63],
      [64, 127],
    ]);
    doc = editorReducer(doc, { type: 'RESET_ZONE_RANGES' });
    expect(ranges(doc.multisampleFiles)).toEqual([
      [0, 62],
      [63, 127],
    ]);
    expect(editorReducer(doc, { type: 'RESET_ZONE_RANGES' })).toBe(doc);
  });
});

describe('assignments and distribution', () => {
  it('assigns six of ten 3-second samples: lowest, highest, then the middles of the widest gaps', () => {
    const files = Array.from({ length: 10 }, (_, i) => entry(40 + i * 5));
    const picks = optimizeAssignments(files, false);
    expect(picks.filter(Boolean)).toHaveLength(6);
    expect(picks[0]).toBe(true);
    expect(picks[9]).toBe(true);
    expect(picks[5]).toBe(true);
    // Double Speed doubles the budget, so eight fit.
    expect(optimizeAssignments(files, true).filter(Boolean)).toHaveLength(8);
    expect(optimizeAssignments(files.slice(0, 8), false).every(Boolean)).toBe(true);
  });

  it.each([
    [125, 127, 5, 'Range too narrow for 5 samples (need at least 4 semitones)'],
    [126, 127, 3, 'Range too narrow for 3 samples (need at least 2 semitones)'],
    [60, 60, 1, 'Range too narrow for 1 samples (need at least 0 semitones)'],
    [51, 58, 4, null],
  ])('from %s to %s for %s samples: %s', (s, e, n, refusal) => {
    expect(chromaticRefusal(s, e, n)).toBe(refusal);
  });

  it('spreads notes so they strictly rise and stay below 128', () => {
    expect(chromaticDistribution(51, 58, 4)).toEqual([51, 53, 56, 58]);
    expect(chromaticDistribution(60, 62, 3)).toEqual([60, 61, 62]);
    expect(chromaticDistribution(126, 127, 3)).toEqual([125, 126, 127]);
    expect(chromaticDistribution(60, 70, 1)).toEqual([60]);
  });

  it('takes scale notes upward from the start and refuses when too few remain', () => {
    expect(scaleNotes(60, 0, 'major', 4)).toEqual([60, 62, 64, 65]);
    expect(scaleNotes(125, 0, 'chromatic', 5)).toEqual([125, 126, 127]);
    expect(scaleRefusal(3, 5)).toBe('Only 3 in-scale notes available (need 5)');
    expect(startForRoot(60, 2)).toBe(50);
    expect(startForRoot(25, 5)).toBe(29);
    expect(startForRoot(127, 0)).toBe(108);
  });

  it('distributes in root-note order, keeps a note where none is given, and drops overrides', () => {
    let doc = editorReducer(initialDocument(), loadAction('a.wav', 1, { rootNoteOverride: 50 }));
    doc = editorReducer(doc, loadAction('b.wav', 1, { rootNoteOverride: 40 }));
    doc = editorReducer(doc, { type: 'SET_ZONE_BOUNDARY', index: 0, hikey: 45 });
    doc = editorReducer(doc, { type: 'DISTRIBUTE_ROOT_NOTES', notes: [70, undefined] });
    expect(doc.multisampleFiles.map((e) => [e.name, e.rootNote, e.hikeyOverride])).toEqual([
      ['a.wav', 50, undefined],
      ['b.wav', 70, undefined],
    ]);
  });
});

describe('kit pads', () => {
  const kit = { kitScaleRoot: 60, kitScaleType: 'chromatic', kitRootPad: 3 };
  it('puts 60 on pad 1 and 59 on ENTER in the chromatic default', () => {
    const notes = kitPadNotes(kit);
    expect(notes[PAD_NAMES.indexOf('1')]).toBe(60);
    expect(notes[PAD_NAMES.indexOf('ENTER')]).toBe(59);
    expect(notes[PAD_NAMES.indexOf('9')]).toBe(68);
    expect(notes[PAD_NAMES.indexOf('.')]).toBe(57);
  });

  it('wraps scale positions into octaves either side of the root pad', () => {
    const major = { ...kit, kitScaleType: 'major' };
    expect(kitPadNote(3, major)).toBe(60);
    expect(kitPadNote(10, major)).toBe(72);
    expect(kitPadNote(2, major)).toBe(59);
    expect(kitPadNote(0, major)).toBe(55);
  });

  it('moves the scale root to the nearest note of a chosen pitch class', () => {
    expect(nearestRootOfClass(60, 11)).toBe(59);
    expect(nearestRootOfClass(60, 5)).toBe(65);
    expect(nearestRootOfClass(125, 7)).toBe(127);
  });
});

describe('Fade Out All and Trim Silence All', () => {
  const audio = (values: number[], rate = 1000) =>
    bufferFromAsset({
      sampleRate: rate,
      frameCount: values.length,
      channels: [Float32Array.from(values)],
    });

  it.each([
    ['0', { error: 'Enter 1 to 10,000 ms.' }],
    ['10001', { error: 'Enter 1 to 10,000 ms.' }],
    ['2.5', { error: 'Enter 1 to 10,000 ms.' }],
    ['10000', { ms: 10000 }],
    [' 10 ', { ms: 10 }],
  ])('reads a fade length of %j', (text, expected) => {
    expect(parseFadeLength(text)).toEqual(expected);
  });

  it('fades from the out point back, never into a played loop, and counts what the loop blocked', () => {
    const ones = audio(Array(100).fill(1));
    const files = [
      entry(60, { audioBuffer: ones, outPoint: 0.05, duration: 0.1 }),
      entry(62, {
        audioBuffer: ones,
        duration: 0.1,
        outPoint: 0.1,
        loopStart: 0.02,
        loopEnd: 0.099,
      }),
    ];
    const plan = planFadeOutAll(files, 10, 'linear', false);
    expect(plan.changes.map((c) => c.index)).toEqual([0]);
    expect(plan.loopBlocked).toBe(1);
    const faded = plan.changes[0].audioBuffer.getChannelData(0);
    expect(faded[39]).toBe(1);
    expect(faded[40]).toBe(1);
    expect(faded[49]).toBe(0);
    expect(faded[50]).toBe(1);
    expect(fadeOutSummary(plan, 10)).toEqual({
      title: 'Faded Out',
      message:
        'Faded out the end of 1 sample over 10 ms. Left 1 sample alone: its loop runs to the end.',
    });
    // In a kit the loop does not hold the fade back.
    expect(planFadeOutAll(files, 10, 'linear', true).changes).toHaveLength(2);
    expect(fadeButtonLabel(1, 10)).toBe('Fade Out 1 Sample · 10 ms');
  });

  it('applies a fade only to samples whose audio has not changed since', () => {
    let doc = editorReducer(initialDocument(), loadAction('a.wav', 1, { rootNoteOverride: 50 }));
    doc = editorReducer(doc, loadAction('b.wav', 1, { rootNoteOverride: 52 }));
    const plan = planFadeOutAll(doc.multisampleFiles, 50, 'linear', false);
    const replaced = audio([0.5, 0.5], 100);
    doc = editorReducer(doc, { type: 'UPDATE_FILE', index: 1, updates: { audioBuffer: replaced } });
    const action: EditorAction = { type: 'FADE_OUT_FILES', changes: plan.changes };
    doc = editorReducer(doc, action);
    expect(doc.multisampleFiles[0].audioBuffer).toBe(plan.changes[0].audioBuffer);
    expect(doc.multisampleFiles[1].audioBuffer).toBe(replaced);
  });

  it.each([
    [
      'points move back with the audio',
      { inPoint: 0.3, outPoint: 1 },
      false,
      { inPoint: 0.1, outPoint: 0.5 },
    ],
    [
      'an inner out point moves too',
      { inPoint: 0, outPoint: 0.6 },
      false,
      { inPoint: 0, outPoint: 0.4 },
    ],
    ['markers in the silence', { inPoint: 0.8, outPoint: 1 }, false, null],
    ['a played loop cut off', { loopStart: 0.1, loopEnd: 0.5 }, false, null],
    [
      'a loop in a kit is dropped',
      { loopStart: 0.1, loopEnd: 0.5 },
      true,
      { loopStart: -1, loopEnd: -1 },
    ],
    [
      'a loop inside is shifted',
      { loopStart: 0.3, loopEnd: 0.6 },
      false,
      { loopStart: 0.1, loopEnd: 0.4 },
    ],
  ])('trim points: %s', (_, over, inKit, expected) => {
    const e = entry(60, {
      inPoint: 0,
      outPoint: 1,
      duration: 1,
      audioBuffer: audio([0], 100),
      ...over,
    });
    const got = trimmedPoints(e, 0.2, 1, 0.5, { loopPlayed: true, inKit });
    if (expected === null) expect(got).toBeNull();
    else
      for (const [k, v] of Object.entries(expected))
        expect(got![k as keyof SampleEntry]).toBeCloseTo(v as number, 9);
  });

  it('trims the silence of every sample, skipping those already tight', async () => {
    const padded = audio([0, 0, 0.5, 0.5, 0, 0], 100);
    const tight = audio([0.5, 0.5], 100);
    const files = [
      entry(60, { audioBuffer: padded, duration: 0.06, outPoint: 0.06 }),
      entry(62, { audioBuffer: tight, duration: 0.02, outPoint: 0.02 }),
    ];
    const plan = await planTrimSilenceAll(files, () => ({ loopPlayed: false, inKit: false }));
    expect(plan.changes.map((c) => c.index)).toEqual([0]);
    expect(plan.changes[0].audioBuffer.length).toBe(2);
    expect(plan.changes[0].updates.outPoint).toBeCloseTo(0.02, 9);
  });
});

describe('key playback', () => {
  it('plays a key at its offset under Double Speed as the device does, at amplitude / 100', () => {
    const buffer = bufferFromAsset({
      sampleRate: 100,
      frameCount: 300,
      channels: [new Float32Array(300)],
    });
    const doc: EditorDocument = {
      ...initialDocument(),
      multisampleFiles: [entry(60, { audioBuffer: buffer })],
      outputSettings: { ...initialDocument().outputSettings, pitchShiftOctaves: 1 },
      globalParams: { ...initialDocument().globalParams, amplitude: 100 },
    };
    // The device plays the stored half-rate sound twice as fast with its pitch an octave
    // lower: an octave above the root sounds an octave up, no more.
    const r = keyNoteRequest(doc, 72, 'mse-72-1')!;
    expect(r.playbackRate).toBe(2);
    expect(r.amplitude).toBe(100);
    expect(r.duration).toBe(3);
    expect(keyNoteRequest({ ...doc, mode: 'kit' }, 72, 'x')).toBeNull();
    // A pitch of -5 can only go down 7 more: the device plays 5 semitones high, so does this.
    const low = { ...doc, globalParams: { ...doc.globalParams, pitch: -5 } };
    const heard = (n: ReturnType<typeof keyNoteRequest>) =>
      n!.playbackRate! * 2 ** ((n!.followPitch ? n!.pitch! : 0) / 12);
    expect(heard(keyNoteRequest(low, 60, 'x'))).toBeCloseTo(1, 9);
    expect(
      heard(keyNoteRequest({ ...low, outputSettings: initialDocument().outputSettings }, 60, 'x')),
    ).toBeCloseTo(2 ** (-5 / 12), 9);
  });
});

describe('imported zones', () => {
  it.each([
    [
      'default splits need no override',
      [
        [60, 0, 62],
        [64, 63, 127],
      ],
      [undefined, undefined],
      false,
    ],
    [
      'a moved split becomes an override',
      [
        [60, 0, 63],
        [64, 64, 127],
      ],
      [63, undefined],
      false,
    ],
    [
      'touching regions are parted by one key, back to the default split',
      [
        [60, 0, 63],
        [64, 63, 127],
      ],
      [undefined, undefined],
      true,
    ],
    [
      'a top past the next root is clamped and noticed',
      [
        [60, 0, 70],
        [64, 71, 127],
      ],
      [70, undefined],
      true,
    ],
    [
      'a gap at the bottom is noticed',
      [
        [60, 10, 62],
        [64, 63, 127],
      ],
      [undefined, undefined],
      true,
    ],
  ])('%s', (_, regions, overrides, adjusted) => {
    const r = reconcileImportedZones(
      regions.map(([rootNote, lokey, hikey]) => ({ rootNote, lokey, hikey })),
    );
    expect(r.hikeyOverrides).toEqual(overrides);
    expect(r.adjusted).toBe(adjusted);
  });
});
