// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { parseWavHeader, readWav } from '../../audio';
import { tempoFromFileName } from '../rootNote';
import { sampleToolHint, sliceFiles, tooManyToExport, ZIP_TOO_LARGE, zipNameOf } from './chopFlow';
import { initialDocument, type SampleEntry } from '../document';
import {
  checkListCommit,
  chopLoads,
  defaultDestination,
  destinationsFor,
  placedText,
  readStoredDestination,
  replaceQuestion,
  targetModel,
} from './destinations';
import { commitBlock, countText, keptDurationText, keptFlags, sliceStrength } from './keepList';
import { sliceDeviceNames } from '../send/slices';
import { exportFileName } from './sliceNames';
import type { Slice } from './sliceModel';

const slices = (n: number): Slice[] =>
  Array.from({ length: n }, (_, i) => ({
    index: i,
    start: i * 100,
    end: (i + 1) * 100,
    key: i === 0 ? 'start' : `a${i * 100}`,
    startHandle: '',
    endHandle: '',
  }));

describe('the keep list', () => {
  const strengths = [0.1, 0.9, 0.5, 0.5, 0.2, 0.8, 0.3, 0.7, 0.6, 0.4];

  it('blocks a kit commit of 10 kept slices until 2 are skipped or Keep Strongest is chosen', () => {
    const all = keptFlags(slices(10), strengths, 8, 'all', new Map());
    const block = (flags: boolean[]) =>
      commitBlock({
        kept: flags.filter(Boolean).length,
        keptSeconds: 1,
        maxSeconds: 20,
        cap: 8,
        destinationLabel: 'Drum Kit',
      });
    expect(block(all)).toBe('10 kept. Drum Kit takes 8. Skip 2 or choose Keep Strongest 8.');
    const skipped = keptFlags(
      slices(10),
      strengths,
      8,
      'all',
      new Map([
        [0, false],
        [400, false],
      ]),
    );
    expect(block(skipped)).toBeUndefined();
    const strongest = keptFlags(slices(10), strengths, 8, 'strongest', new Map());
    expect(block(strongest)).toBeUndefined();
    // The two weakest go; of the equal 0.5s both stay.
    expect(strongest).toEqual([false, true, true, true, false, true, true, true, true, true]);
  });

  it('lets a manual choice win over the policy', () => {
    const flags = keptFlags(slices(3), [0.1, 0.9, 0.5], 2, 'strongest', new Map([[0, true]]));
    expect(flags).toEqual([true, true, true]);
  });

  it.each([
    [{ kept: 0, keptSeconds: 0, maxSeconds: 20, cap: 8 }, 'Keep at least one slice.'],
    [
      { kept: 2, keptSeconds: 21, maxSeconds: 20, cap: 8 },
      'Kept 21.0 s of 20 s (too long: trim it)',
    ],
    [
      { kept: 9, keptSeconds: 1, maxSeconds: 20, cap: 8, compact: true },
      'Drum Kit takes 8. Skip 1.',
    ],
    [{ kept: 2, keptSeconds: 1, maxSeconds: undefined, cap: 24, unavailable: 'No EP' }, 'No EP'],
  ])('blocks %j with its reason', (input, reason) => {
    expect(commitBlock({ destinationLabel: 'Drum Kit', ...input })).toBe(reason);
  });

  it.each([
    [10, 8, true, 8, undefined, 'Kept 8 of 10'],
    [10, 10, false, 8, 'block', '10 of 8 slices (over the limit)'],
    [10, 10, false, 8, 'warn', '10 of 8 slices (over the limit, extra slices may be left out)'],
    [1, 1, false, undefined, undefined, '1 slice'],
    [3, 3, false, undefined, undefined, '3 slices'],
  ] as const)('counts %s slices with %s kept', (n, kept, list, cap, over, text) => {
    expect(countText(n, kept, list, cap, over)).toBe(text);
  });

  it('says the kept duration', () => {
    expect(keptDurationText(3.14, 20)).toBe('Kept 3.1 s of 20 s');
  });

  it('measures strength over 300 ms minus the peak of the 5 ms before', () => {
    const rate = 1000;
    const c = new Float32Array(1000);
    c[498] = 0.3;
    c[600] = -0.9;
    c[900] = 1;
    expect(sliceStrength([c], rate, { start: 500, end: 1000 })).toBeCloseTo(0.6);
    expect(sliceStrength([c], rate, { start: 0, end: 400 })).toBe(0);
  });
});

describe('names', () => {
  it.each([
    ['Break.wav', 1, 'Kick', 'Break_01_Kick.wav'],
    ['Break.wav', 12, undefined, 'Break_slice12.wav'],
    ['Break.wav', 2, 'AC/DC', 'Break_02_AC-DC.wav'],
    ['a:b*?c.aif', 3, 'x<>|y', 'a-b-c_03_x-y.wav'],
  ])('names slice %s %s with label %s as %s', (name, i, label, expected) => {
    expect(exportFileName(name, i, label)).toBe(expected);
  });

  it('fits slice names for a sampler into 16 characters', () => {
    const names = sliceDeviceNames('Drum Loop 120.wav', ['Kick', 'Snare', '']);
    expect(names).toEqual(['Drum_01_Kick', 'Drum_02_Snare', 'Drum_03']);
    for (const n of names) expect(n.length).toBeLessThanOrEqual(16);
    expect(sliceDeviceNames('x.wav', ['A very long label indeed'])).toEqual(['01_A very long l']);
  });

  it.each([
    ['Break 92bpm.wav', 92],
    ['loop_bpm=174.5.wav', 174.5],
    ['Slow 30bpm.wav', undefined],
    ['Drum Loop 120.wav', undefined],
  ])('reads the tempo of %s', (name, bpm) => {
    expect(tempoFromFileName(name)).toBe(bpm);
  });
});

describe('destinations', () => {
  it.each([
    [undefined, ['kit', 'multisample', 'export', 'device']],
    ['EP-40', ['kit', 'multisample', 'export', 'device']],
    ['EP-133', ['export', 'device']],
    ['EP-1320', ['export', 'device']],
  ] as const)('offers %s %j', (model, ids) => {
    expect(destinationsFor(model, '').map((d) => d.id)).toEqual(ids);
  });

  it('words the destinations for the target model', () => {
    const unknown = destinationsFor(undefined, '');
    expect(unknown[0].description).toBe(
      'Places kept slices on pads 1 to 8 of an EP-40 kit. For an EP-133 or EP-1320, use Export Files or Send to Device.',
    );
    expect(destinationsFor('EP-133', '')[0].description).toBe(
      "Saves each kept slice as a WAV. Load them with the EP Sample Tool, then pick a slice for each pad. There's no Drum Kit here: the EP-133 can't play one made in the app.",
    );
    expect(unknown.map((d) => d.commitLabel(1))).toEqual([
      'Place 1 on Pads',
      'Make Multisample',
      'Export 1 File',
      'Send 1 to Device',
    ]);
  });

  it.each([
    ['EP-133', 'single', 'export', 'export'],
    ['EP-133', 'kit', 'kit', 'device'],
    ['EP-40', 'kit', 'export', 'kit'],
    ['EP-40', 'multisample', 'kit', 'multisample'],
    [undefined, 'single', 'export', 'export'],
  ] as const)('opens on %s in %s remembering %s at %s', (model, mode, remembered, expected) => {
    expect(defaultDestination(model, mode, remembered)).toBe(expected);
  });

  it('picks the target model in order and reads a stored choice defensively', () => {
    expect(targetModel(undefined, 'EP-133', 'EP-40')).toBe('EP-133');
    expect(targetModel('bogus', undefined, 'EP-40')).toBe('EP-40');
    expect(readStoredDestination('device')).toBe('device');
    expect(readStoredDestination('<script>')).toBe('kit');
  });
});

describe('a commit to pads or zones', () => {
  it.each([
    [
      Array.from({ length: 9 }, (_, i) => ({ start: i * 4800, end: (i + 1) * 4800 })),
      'kit',
      'Too Many Slices',
      'A kit sends 8 pads to the EP-40. Keep 8 slices or fewer.',
    ],
    [
      [{ start: 48000, end: 48900 }],
      'multisample',
      'Slice Too Short',
      'The kept slice at 1.00s is under 20ms, too short to play back cleanly. Move a marker next to it or skip it.',
    ],
  ] as const)('refuses %#', (kept, target, title, message) => {
    expect(checkListCommit(target, kept, 48000)).toEqual({ ok: false, title, message });
  });

  it('copies each slice on the pads from pad 1 with its name', () => {
    const channel = Float32Array.from({ length: 100 }, (_, i) => i / 100);
    const loads = chopLoads(
      { sampleRate: 1000, frameCount: 100, channels: [channel] },
      'Beat.wav',
      [
        { start: 0, end: 40.7 },
        { start: 40.7, end: 100, label: 'Snare' },
      ],
      'kit',
      { kitScaleRoot: 60, kitScaleType: 'chromatic', kitRootPad: 3 },
    );
    expect(loads.map((l) => [l.file.name, l.rootNoteOverride, l.audioBuffer?.length])).toEqual([
      ['Beat_slice01.wav', 60, 40],
      ['Beat_02_Snare.wav', 61, 60],
    ]);
    expect(loads[1].audioBuffer!.getChannelData(0)[0]).toBeCloseTo(0.4);
  });

  it('asks before replacing other samples', () => {
    const doc = { ...initialDocument(), mode: 'kit' as const };
    const a = { id: 'a' } as SampleEntry;
    const b = { id: 'b' } as SampleEntry;
    expect(replaceQuestion({ ...doc, multisampleFiles: [a] }, new Set(['a']))).toBeUndefined();
    expect(replaceQuestion({ ...doc, multisampleFiles: [a, b] }, new Set(['a']))).toBe(
      'Placing slices on pads or making a multisample replaces the loaded sample. Export Files leaves it alone, and Undo brings it back.',
    );
    expect(
      replaceQuestion({ ...doc, mode: 'multisample', multisampleFiles: [a, b] }, new Set()),
    ).toBe(
      'Placing slices on pads or making a multisample replaces the 2 samples on the Multisample tab. Export Files leaves them alone, and Undo brings them back.',
    );
  });

  it.each([
    ['kit', 1, '1 slice placed on pad 1.'],
    ['kit', 4, '4 slices placed on pads 1 to 4.'],
    ['multisample', 1, 'Multisample made from 1 slice.'],
    ['multisample', 3, 'Multisample made from 3 slices.'],
  ] as const)('says a %s of %s', (target, n, text) => {
    expect(placedText(target, n)).toBe(text);
  });
});

describe('exported slice files', () => {
  const source = {
    sampleRate: 1000,
    frameCount: 100,
    channels: [Float32Array.from({ length: 100 }, () => 0.5)],
  };
  const kept = [
    { start: 0, end: 50.9, label: 'Hi/Lo' },
    { start: 50.9, end: 50.9 },
    { start: 50.9, end: 100 },
  ];

  it.each([
    [16, undefined, ['Loop_01_Hi-Lo.wav', 'Loop_slice03.wav'], [50, 50]],
    [24, 'EP-40', ['Loop_01_Hi-Lo.wav', 'Loop_slice03.wav'], [50, 50]],
    [16, 'EP-133', ['Loop_01_Hi-Lo.wav', 'Loop_03.wav'], [50, 50]],
  ] as const)('writes %s-bit files for %s', (bits, model, names, frames) => {
    const files = sliceFiles(source, 'Loop.wav', bits, kept, model);
    expect(files.map((f) => f.name)).toEqual(names);
    expect(files.map((f) => readWav(f.data).asset.frameCount)).toEqual(frames);
    expect(files.map((f) => parseWavHeader(f.data)?.bitsPerSample)).toEqual([bits, bits]);
  });

  it.each([
    [
      'EP-133',
      { kind: 'zip' as const },
      /^Unzip it and load the WAVs with the EP Sample Tool\. On the EP‑133, press SOUND/,
    ],
    [
      'EP-1320',
      { kind: 'files' as const, names: ['A.wav'] },
      /^Load A\.wav with the EP Sample Tool\. On the EP‑1320, press SONUS/,
    ],
    ['EP-40', { kind: 'zip' as const }, undefined],
  ] as const)('hints how a %s loads the files', (model, saved, text) => {
    const hint = sampleToolHint(model, saved);
    if (text) expect(hint).toMatch(text);
    else expect(hint).toBeUndefined();
  });

  it('refuses more than 24 slices and names the ZIP after the sample', () => {
    expect(tooManyToExport(25)?.message).toBe(
      'Export Files saves up to 24 slices at once. Keep 24 or fewer.',
    );
    expect(tooManyToExport(24)).toBeUndefined();
    expect(zipNameOf('Beat: take 1.wav')).toBe('Beat- take 1_Slices');
    expect(ZIP_TOO_LARGE).toBe(
      'On a phone or in the browser, you can export up to about 100 MB at once. Export fewer slices, or use the desktop app.',
    );
  });
});
