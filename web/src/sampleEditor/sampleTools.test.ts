// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { bufferFromAsset, noteName, optimiseLoopPoints } from '../audio';
import type { SampleEntry } from './document';
import {
  moveMarker,
  newMarkerHistory,
  openMarkers,
  recordDocumentStep,
  recordMarkers,
  redoTool,
  setLoopEnabled,
  snapToZeroFrame,
  undoTool,
  type MarkerState,
} from './markers';
import {
  checkActionList,
  runOperation,
  TOOL_GROUPS,
  TOOL_OPERATIONS,
  type OperationInput,
  loopOptimisationRefusal,
} from './toolOperations';

const entryOf = (values: number[], rate: number, over: Partial<SampleEntry> = {}): SampleEntry => {
  const d = values.length / rate;
  return {
    id: 'x',
    file: { name: 'x.wav' },
    audioBuffer: bufferFromAsset({
      sampleRate: rate,
      frameCount: values.length,
      channels: [Float32Array.from(values)],
    }),
    name: 'x.wav',
    isLoaded: true,
    rootNote: 60,
    note: 'C4',
    inPoint: 0,
    outPoint: d,
    loopStart: -1,
    loopEnd: -1,
    originalBitDepth: 16,
    originalSampleRate: rate,
    originalChannels: 1,
    fileSize: 0,
    duration: d,
    ...over,
  };
};

const markers = (over: Partial<MarkerState> = {}): MarkerState => ({
  inFrame: 0,
  outFrame: 1000,
  loopStartFrame: 200,
  loopEndFrame: 800,
  loopEnabled: true,
  snapToZero: true,
  ...over,
});

describe('Sample Tools markers', () => {
  it('parks the loop at a fifth and four fifths when it is turned on', () => {
    const m = openMarkers(entryOf(Array(1000).fill(0), 1000), 1000, 1000);
    expect(m.loopEnabled).toBe(false);
    const on = setLoopEnabled({ ...m, loopStartFrame: 5, loopEndFrame: 6 }, true);
    expect([on.loopStartFrame, on.loopEndFrame]).toEqual([200, 800]);
  });

  it('opens with the entry loop clamped inside the markers', () => {
    const e = entryOf(Array(1000).fill(0), 1000, {
      inPoint: 0.1,
      outPoint: 0.5,
      loopStart: 0.05,
      loopEnd: 0.9,
    });
    const m = openMarkers(e, 1000, 1000);
    expect([m.inFrame, m.outFrame, m.loopStartFrame, m.loopEndFrame, m.loopEnabled]).toEqual([
      100,
      500,
      100,
      500,
      true,
    ]);
  });

  it.each([
    ['start pushed past the loop start', 'in', 900, { inFrame: 799, loopStartFrame: 799 }],
    ['end pulled below the loop end', 'out', 100, { outFrame: 201, loopEndFrame: 201 }],
    ['loop start pulled below the start', 'loopStart', -5, { loopStartFrame: 0, inFrame: 0 }],
    ['loop end past the end', 'loopEnd', 2000, { loopEndFrame: 1000 }],
    ['loop end below its start', 'loopEnd', 10, { loopEndFrame: 201 }],
  ] as const)('%s', (_, which, frame, expected) => {
    const m = moveMarker(markers({ inFrame: 100 }), which, frame, 1000);
    expect(m).toMatchObject(expected);
  });

  it('lets the start go up to the end when the loop is off', () => {
    expect(moveMarker(markers({ loopEnabled: false }), 'in', 5000, 1000).inFrame).toBe(999);
  });

  it('snaps to the quietest frame within 500 in one direction, stopping under 0.01', () => {
    const data = Float32Array.from({ length: 1000 }, (_, i) =>
      i === 40 ? 0.005 : i === 30 ? 0.02 : 0.5,
    );
    expect(snapToZeroFrame(data, 10, 1)).toBe(40);
    expect(snapToZeroFrame(data, 35, -1)).toBe(30);
    expect(snapToZeroFrame(data, 600, 1)).toBe(600);
  });
});

describe('Sample Tools history', () => {
  it('takes an operation then a marker move back in two undos: markers first, then the audio', () => {
    const before = markers();
    let h = newMarkerHistory(before);
    h = recordDocumentStep(h, before, 'Reverse');
    const moved = { ...before, inFrame: 50 };
    h = recordMarkers(h, moved);
    const first = undoTool(h, moved)!;
    expect(first.document).toBe(false);
    expect(first.markers).toEqual(before);
    const second = undoTool(first.history, before)!;
    expect(second.document).toBe(true);
    expect(undoTool(second.history, before)).toBeNull();
    const again = redoTool(second.history, before)!;
    expect(again.document).toBe(true);
    const last = redoTool(again.history, before)!;
    expect(last.markers).toEqual(moved);
  });

  it('a move back to where the last step began takes that step away', () => {
    const a = markers();
    const b = { ...a, outFrame: 900 };
    let h = recordMarkers(newMarkerHistory(a), b);
    expect(h.undo).toHaveLength(1);
    h = recordMarkers(h, a);
    expect(h.undo).toHaveLength(0);
    expect(recordMarkers(h, a)).toBe(h);
  });
});

describe('Optimise Loop', () => {
  // A 100 Hz sine at 8 kHz: its rising crossings 80 frames apart, falling ones between them.
  const rate = 8000;
  const x = Float32Array.from({ length: rate }, (_, i) =>
    Math.sin((2 * Math.PI * 100 * i) / rate + 0.1),
  );
  const buffer = bufferFromAsset({ sampleRate: rate, frameCount: rate, channels: [x] });
  const fallingNear = (f: number) => {
    while (!(x[f - 1] >= 0 && x[f] < 0)) f++;
    return f;
  };

  it('moves a loop onto crossings that keep the waveform going the same way', () => {
    const r = optimiseLoopPoints(buffer, 800 / rate, (fallingNear(2400) + 2) / rate);
    expect(loopOptimisationRefusal(r)).toBeUndefined();
    expect(x[r.start.sampleIndex - 1] < 0).toBe(x[r.end.sampleIndex - 1] < 0);
  });

  it('says so and moves nothing when the join would not be better', () => {
    const flat = bufferFromAsset({
      sampleRate: rate,
      frameCount: rate,
      channels: [new Float32Array(rate)],
    });
    expect(loopOptimisationRefusal(optimiseLoopPoints(flat, 0.1, 0.3))).toMatch(
      /^No zero crossings going the same way lie near the loop points/,
    );
    const worse = {
      ...optimiseLoopPoints(buffer, 0.1, 0.3),
      similarity: -0.998,
      similarityBefore: -0.905,
    };
    expect(loopOptimisationRefusal(worse)).toMatch(
      /join less smoothly than the loop points you set/,
    );
  });
});

describe('Sample Tools operations', () => {
  const input = (e: SampleEntry, inPoint: number, outPoint: number): OperationInput => ({
    entry: e,
    inPoint,
    outPoint,
    loopPlayed: false,
    inKit: false,
    naming: (n) => noteName(n, 'C4'),
  });

  it.each([
    [0, 1, 'Markers already cover the full sample.'],
    [0.0005, 0.9995, 'Markers already cover the full sample.'],
    [
      0.5,
      0.5005,
      'The start and end markers are at (or too close to) the same position. Move them apart first.',
    ],
  ])('Trim to Markers from %s to %s refuses: %s', async (s, e, message) => {
    const r = await runOperation(
      'trimToMarkers',
      input(entryOf(Array(1000).fill(0.1), 1000), s, e),
    );
    expect(r).toEqual({ ok: false, title: 'Nothing to trim', message });
  });

  it('Trim to Markers cuts the region and keeps an overlapping loop, shifted and clipped', async () => {
    const values = Array.from({ length: 1000 }, (_, i) => i / 1000);
    const e = entryOf(values, 1000, { loopStart: 0.1, loopEnd: 0.4 });
    const r = await runOperation('trimToMarkers', input(e, 0.2, 0.6));
    if (r.ok !== true) throw new Error('expected a result');
    expect(r.audio!.frameCount).toBe(400);
    expect(r.audio!.channels[0][0]).toBeCloseTo(0.2, 6);
    expect(r.updates).toMatchObject({ inPoint: 0, outPoint: 0.4, loopStart: 0, duration: 0.4 });
    expect(r.updates.loopEnd).toBeCloseTo(0.2, 9);
    expect(r.toast.title).toBe('Trimmed to markers');
    const dropped = await runOperation(
      'trimToMarkers',
      input({ ...e, loopStart: 0.7, loopEnd: 0.8 }, 0.2, 0.6),
    );
    expect(dropped.ok === true && dropped.updates.loopStart).toBe(-1);
  });

  it('Reverse and Normalise report what they did', async () => {
    const e = entryOf([0.1, 0.2, 0.25], 1000);
    const rev = await runOperation('reverse', input(e, 0, 0.003));
    expect(rev.ok === true && [...rev.audio!.channels[0]].map((v) => +v.toFixed(2))).toEqual([
      0.25, 0.2, 0.1,
    ]);
    const norm = await runOperation('normalise', input(e, 0, 0.003), {
      normalise: { mode: 'rms', level: -6 },
    });
    expect(norm.ok === true && norm.toast.title).toBe('Normalised to -6 dB RMS');
    expect(norm.ok === true && norm.historyLabel).toBe('Normalise');
  });

  it('names a detected root in the user convention and refuses an EQ with every band at 0', async () => {
    const rate = 8000;
    const sine = Array.from(
      { length: rate },
      (_, i) => Math.sin((2 * Math.PI * 440 * i) / rate) * 0.8,
    );
    const r = await runOperation('detectRootNote', input(entryOf(sine, rate), 0, 1));
    if (r.ok !== true) throw new Error('no pitch found');
    expect(r.rootNote).toBe(69);
    expect(r.toast.message).toMatch(/^Root note set to A4 \(\d+% confidence\)$/);
    const eq = await runOperation('eq', input(entryOf(sine, rate), 0, 1), {
      eq: { low: 0, mid: 0, high: 0 },
    });
    expect(eq).toMatchObject({ ok: false, message: 'Boost or cut a band to apply the EQ.' });
  });

  it('keeps its own action list free of broken rules and finds broken ones', () => {
    const groups = Object.fromEntries(
      TOOL_GROUPS.map((g) => [g, TOOL_OPERATIONS.filter((o) => o.group === g).map((o) => o.id)]),
    );
    expect(checkActionList('Sample Tools', TOOL_OPERATIONS, groups, TOOL_GROUPS)).toEqual([]);
    const broken = checkActionList(
      'Broken',
      [
        { id: 'a', label: 'Play', description: '', shortcut: 'P' },
        { id: 'b', label: 'Open...', description: '', opensDialog: true },
        { id: 'b', label: 'Gate…', description: '', shortcut: 'GG' },
      ],
      { One: ['a', 'zzz'], Two: ['a'] },
    );
    expect(broken).toEqual([
      'shortcut of "a" is reserved',
      '"Open..." ends with three full stops',
      '"Open..." ends with "…" only when it opens a dialog',
      'action "b" is used more than once',
      '"Gate…" ends with "…" only when it opens a dialog',
      'shortcut of "b" is not one key',
      'group "One" names unknown action "zzz"',
      'action "a" sits in "One" and "Two"',
    ]);
  });
});
