// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { setAudioBackend } from '../../audio/backend';
import { readWav } from '../../audio/wav';
import { readZip } from '../../platform/zip';
import { fakeAudioBackend } from '../../../test-support/audio/fakeAudioBackend';
import { projectWith } from '../../../test-support/projects/projectFixture';
import { toneAudio } from '../../../test-support/projects/soundFixtures';
import { setupFromSounds } from '../playback/setup';
import {
  buildStemsZip,
  NOTHING_AUDIBLE_FOR_PAD,
  PICK_GROUP,
  PICK_GROUP_OR_MIX,
  renderPadStem,
  renderStems,
  stemJobs,
  type StemsOptions,
} from './stems';

const ZIP_LIMITS = { maxEntries: 100, maxEntryBytes: 1 << 24, maxTotalBytes: 1 << 26 };
const noYield = async () => {};

// 240 BPM: a bar lasts 1 s. Two scenes; A plays in both, B only in the first.
function fixture(change?: (project: ReturnType<typeof projectWith>) => void) {
  const project = projectWith({
    patterns: {
      a01: {
        bars: 1,
        notes: [
          [0, 1, 60, 127, 96],
          [96, 2, 60, 127, 96],
        ],
      },
      b01: { bars: 1, notes: [[0, 3, 60, 127, 96]] },
      a02: { bars: 1, notes: [[0, 1, 60, 127, 96]] },
    },
    scenes: [
      [1, 1, 0, 0],
      [2, 0, 0, 0],
    ],
    pads: {
      a: [
        [1, 1],
        [2, 2],
      ],
      b: [[3, 3]],
    },
    bpm: 240,
  });
  project.name = 'Beat 1/2';
  project.groups.a[0].soundName = 'Kick #1';
  change?.(project);
  // Loud enough that the mix needs peak protection.
  const loud = (hz: number, nativeRate?: number) => ({
    audio: toneAudio(0.9, hz, 0.2),
    rootNote: 60,
    playMode: 'oneshot' as const,
    nativeRate,
  });
  const sounds = new Map([
    [1, loud(220, 22_050)],
    [2, loud(330, 1_000_000)],
    [3, loud(440)],
  ]);
  return setupFromSounds(project, sounds);
}

const base: StemsOptions = {
  mode: 'groups',
  groups: ['a', 'b'],
  includeMix: true,
  splitByScene: false,
  startScene: 1,
  endScene: 2,
  wet: false,
  bits: 24,
  rate: 44_100,
};

beforeEach(() => setAudioBackend(fakeAudioBackend()));
afterEach(() => setAudioBackend(undefined));

describe('the stems export', () => {
  it.each([
    ['groups with the mix', {}, ['Mix.wav', 'Group_A.wav', 'Group_B.wav']],
    ['one group', { groups: ['b'], includeMix: false }, ['Group_B.wav']],
    ['pads', { mode: 'pads' }, ['A_Pad7_Kick__1.wav', 'A_Pad8_sound2.wav', 'B_Pad9_sound3.wav']],
    [
      'split by scene',
      { groups: ['a'], splitByScene: true },
      ['Scene_01/Mix.wav', 'Scene_01/Group_A.wav', 'Scene_02/Mix.wav', 'Scene_02/Group_A.wav'],
    ],
    [
      'pads split by scene, from scene 2',
      { mode: 'pads', splitByScene: true, startScene: 2 },
      ['Scene_02/A_Pad7_Kick__1.wav'],
    ],
  ] as const)('lists the files for %s', (_name, change, paths) => {
    const jobs = stemJobs(fixture(), { ...base, ...change } as StemsOptions);
    expect(jobs.ok && jobs.value.map((j) => j.path)).toEqual(paths);
  });

  it('asks for a choice before it renders', () => {
    const setup = fixture();
    expect(stemJobs(setup, { ...base, groups: [], includeMix: false })).toEqual({
      ok: false,
      error: PICK_GROUP_OR_MIX,
    });
    expect(stemJobs(setup, { ...base, mode: 'pads', groups: [] })).toEqual({
      ok: false,
      error: PICK_GROUP,
    });
  });

  it('gives pads their own rate for "Source" within 3-768 kHz, and groups 44.1 kHz', () => {
    const setup = fixture();
    const pads = stemJobs(setup, { ...base, mode: 'pads', rate: 'source' });
    expect(pads.ok && pads.value.map((j) => j.sampleRate)).toEqual([22_050, 44_100, 46_875]);
    const groups = stemJobs(setup, { ...base, rate: 'source' });
    expect(groups.ok && groups.value.map((j) => j.sampleRate)).toEqual([44_100, 44_100, 44_100]);
  });

  it('scales a range by one protection gain, so its stems sum to its mix', async () => {
    const result = await renderStems(fixture(), base, { yieldToPage: noYield });
    if (!result.ok) throw new Error(result.error);
    const [mix, a, b] = result.value.map((f) => readWav(f.data).asset);
    let peak = 0;
    let worst = 0;
    for (let c = 0; c < 2; c++)
      for (let i = 0; i < mix.frameCount; i++) {
        peak = Math.max(peak, Math.abs(mix.channels[c][i]));
        worst = Math.max(worst, Math.abs(mix.channels[c][i] - a.channels[c][i] - b.channels[c][i]));
      }
    expect(20 * Math.log10(peak)).toBeCloseTo(-0.1, 3);
    expect(worst).toBeLessThan(3 / 8_388_607);
  });

  it('zips the files under the project name, and reports progress', async () => {
    const progress: string[] = [];
    const zip = await buildStemsZip(
      fixture(),
      { ...base, wet: true, groups: ['b'] },
      {
        yieldToPage: noYield,
        onProgress: (t) => progress.push(t),
      },
    );
    if (!zip.ok || !zip.value) throw new Error('no zip');
    expect(zip.value.name).toBe('Beat_1_2_stems_wet.zip');
    expect(readZip(zip.value.data, ZIP_LIMITS).map((f) => f.name)).toEqual([
      'Mix.wav',
      'Group_B.wav',
    ]);
    expect(progress).toEqual([
      'Rendering Mix.wav...',
      'Rendering Group_B.wav...',
      'Packaging ZIP...',
    ]);
  });

  it('saves nothing when nothing sounds, and says so for a single pad', async () => {
    const setup = fixture();
    const silent = await buildStemsZip(
      setup,
      { ...base, groups: ['c'], includeMix: false },
      {
        yieldToPage: noYield,
      },
    );
    expect(silent).toEqual({ ok: true, value: null });
    const pad = await renderPadStem(
      setup,
      { group: 'a', padNumber: 2 },
      { ...base, startScene: 2 },
      {
        yieldToPage: noYield,
      },
    );
    expect(pad).toEqual({ ok: false, error: NOTHING_AUDIBLE_FOR_PAD });
    const kick = await renderPadStem(setup, { group: 'a', padNumber: 1 }, base, {
      yieldToPage: noYield,
    });
    expect(kick.ok && kick.value.name).toBe('A_Pad7_Kick__1.wav');
  });

  it('plays a pad trimmed only at its start from there to the end of its sound', async () => {
    const energy = async (setup: ReturnType<typeof fixture>) => {
      const pad = await renderPadStem(setup, { group: 'a', padNumber: 1 }, base, {
        yieldToPage: noYield,
      });
      if (!pad.ok) throw new Error(pad.error);
      return readWav(pad.value.data).asset.channels[0].reduce((sum, v) => sum + v * v, 0);
    };
    // Sound 1 lasts 0.2 s at 22,050 Hz: from frame 2,205 on is its second half. An end offset
    // of 0 is the whole sound.
    const trimmed = fixture((p) =>
      Object.assign(p.groups.a[0], { startOffset: 2205, endOffset: 0 }),
    );
    expect((await energy(trimmed)) / (await energy(fixture()))).toBeCloseTo(0.5, 1);
  });

  it('makes no file for a pad whose only notes have velocity 0', async () => {
    const setup = fixture((p) => ((p.patterns.a02.events[0] as { velocity: number }).velocity = 0));
    const from2 = { ...base, mode: 'pads', startScene: 2 } as const;
    expect(await renderStems(setup, from2, { yieldToPage: noYield })).toEqual({
      ok: true,
      value: [],
    });
    expect(
      await renderPadStem(setup, { group: 'a', padNumber: 1 }, from2, { yieldToPage: noYield }),
    ).toEqual({ ok: false, error: NOTHING_AUDIBLE_FOR_PAD });
  });
});
