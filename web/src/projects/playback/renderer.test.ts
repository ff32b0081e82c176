// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { setAudioBackend } from '../../audio/backend';
import {
  fakeAudioBackend,
  type FakeAudioBackend,
} from '../../../test-support/audio/fakeAudioBackend';
import type { FakeBiquad } from '../../../test-support/audio/fakeAudioContext';
import { projectWith } from '../../../test-support/projects/projectFixture';
import {
  constantAudio,
  fixtureSounds,
  toneAudio,
} from '../../../test-support/projects/soundFixtures';
import { TARGET } from './automation';
import {
  peakOf,
  protectionGain,
  renderRange,
  renderedWav,
  sceneComposites,
  scaled,
} from './renderer';
import { preparePlayback } from './setup';
import { readWav } from '../../audio/wav';

const noYield = async () => {};

function twoGroupProject() {
  // 120 BPM: a bar lasts 2 s.
  const project = projectWith({
    patterns: {
      a01: { bars: 1, notes: [[0, 1, 60, 127, 96]] },
      b01: { bars: 1, notes: [[192, 1, 60, 100, 96]] },
      a02: { bars: 1, notes: [[0, 1, 60, 127, 96]] },
    },
    scenes: [
      [1, 1, 0, 0],
      [2, 0, 0, 0],
    ],
    pads: { a: [[1, 1]], b: [[1, 2]] },
    bpm: 120,
  });
  project.settings.params.length = 0; // no sends
  return project;
}

const sounds = fixtureSounds({
  1: { audio: toneAudio(0.5, 1000, 0.25), rootNote: 60, playMode: 'oneshot', nativeRate: 44_100 },
  2: { audio: constantAudio(-0.25, 0.25, 44_100, 2), rootNote: 60, playMode: 'oneshot' },
});

let backend: FakeAudioBackend;
beforeEach(() => {
  backend = fakeAudioBackend();
  setAudioBackend(backend);
});
afterEach(() => setAudioBackend(undefined));

describe('the offline renderer', () => {
  it('lays scenes back to back and places each hit at its time', async () => {
    const setup = await preparePlayback(twoGroupProject(), sounds);
    const mix = await renderRange(setup, { sampleRate: 44_100, wet: false, yieldToPage: noYield });
    expect(mix?.frameCount).toBe(4 * 44_100);
    const left = mix!.channels[0];
    // The loudest sample in the 20 ms from a time.
    const at = (seconds: number) => {
      const from = Math.round(seconds * 44_100);
      return Math.max(...left.subarray(from, from + 882).map(Math.abs));
    };
    expect(at(0.01)).toBeGreaterThan(0.1); // A at 0 s
    expect(at(0.5)).toBeLessThan(1e-3); // A's sound is over
    expect(at(1.01)).toBeGreaterThan(0.05); // B at beat 2
    expect(at(2.01)).toBeGreaterThan(0.1); // scene 2 at 2 s
    expect(backend.graphs[0].sampleRate).toBe(44_100);
  });

  it('renders group stems of a range that sum to its mix', async () => {
    const setup = await preparePlayback(twoGroupProject(), sounds);
    const range = { first: 0, last: 0 };
    const render = (include?: (v: { group: string }) => boolean) =>
      renderRange(setup, { range, sampleRate: 44_100, wet: false, include, yieldToPage: noYield });
    const [mix, a, b] = await Promise.all([
      render(),
      render((v) => v.group === 'a'),
      render((v) => v.group === 'b'),
    ]);
    expect(mix!.frameCount).toBe(2 * 44_100);
    let worst = 0;
    for (let c = 0; c < 2; c++)
      for (let i = 0; i < mix!.frameCount; i++)
        worst = Math.max(
          worst,
          Math.abs(mix!.channels[c][i] - a!.channels[c][i] - b!.channels[c][i]),
        );
    expect(worst).toBeLessThan(1e-6);
    expect(await render((v) => v.group === 'c')).toBeNull();
  });

  it('renders at 88.2 kHz when a note is off its root, then at the rate asked for', async () => {
    const project = twoGroupProject();
    project.patterns.a01.events[0] = { ...project.patterns.a01.events[0], midiNote: 72 } as never;
    const setup = await preparePlayback(project, sounds);
    const mix = await renderRange(setup, { sampleRate: 48_000, wet: false, yieldToPage: noYield });
    expect(backend.graphs[0].sampleRate).toBe(88_200);
    expect(mix!.sampleRate).toBe(48_000);
    expect(mix!.frameCount).toBe(4 * 48_000);
  });

  it('keeps the low-pass at 20 kHz under LPF automation at 127', async () => {
    const project = twoGroupProject();
    project.patterns.a01.events.push({
      type: 'automation',
      tick: 0,
      target: TARGET.lpf,
      value: 127,
    });
    const setup = await preparePlayback(project, sounds);
    await renderRange(setup, {
      range: { first: 0, last: 0 },
      sampleRate: 44_100,
      wet: false,
      yieldToPage: noYield,
    });
    const lowPasses = backend.graphs[0].nodes.filter(
      (n) => (n as FakeBiquad).type === 'lowpass',
    ) as FakeBiquad[];
    expect(lowPasses.map((f) => f.frequency.value)).toEqual([20_000, 20_000]);
  });

  it('adds the effect tail and builds no effect for a dry render', async () => {
    const project = twoGroupProject();
    project.fxSettings = {
      header: 0,
      effectType: 5,
      params: Array(34).fill(0.5),
      trailingBytes: [],
    };
    const setup = await preparePlayback(project, sounds);
    const wet = await renderRange(setup, {
      range: { first: 0, last: 0 },
      sampleRate: 44_100,
      wet: true,
      yieldToPage: noYield,
    });
    expect(wet!.frameCount).toBe((2 + 4) * 44_100);
    const dry = await renderRange(setup, {
      range: { first: 0, last: 0 },
      sampleRate: 44_100,
      wet: false,
      yieldToPage: noYield,
    });
    expect(dry!.frameCount).toBe(2 * 44_100);
    const biquads = (i: number) => backend.graphs[i].nodes.filter((n) => 'Q' in n).length;
    expect(biquads(0) - biquads(1)).toBe(1); // the FLT effect's filter
  });

  it('scales a stem peaking at 2.0 to peak at -0.1 dBFS', () => {
    const asset = constantAudio(0, 0.01);
    asset.channels[0][10] = -2;
    const gain = protectionGain(peakOf(asset));
    expect(20 * Math.log10(peakOf(scaled(asset, gain)))).toBeCloseTo(-0.1, 6);
    expect(protectionGain(0.9)).toBe(1);
    const wav = readWav(renderedWav(asset, 24)).asset;
    expect(20 * Math.log10(peakOf(wav))).toBeCloseTo(-0.1, 4);
  });

  it('renders each scene mono at 44.1 kHz for drawing', async () => {
    const setup = await preparePlayback(twoGroupProject(), sounds);
    const composites = await sceneComposites(setup, { yieldToPage: noYield });
    expect(composites?.map((c) => [c?.channels.length, c?.frameCount])).toEqual([
      [1, 2 * 44_100],
      [1, 2 * 44_100],
    ]);
    // A drawing no longer wanted stops before its next scene.
    let scenes = 0;
    const before = backend.graphs.length;
    const stopped = await sceneComposites(setup, {
      yieldToPage: noYield,
      goOn: () => scenes++ < 1,
    });
    expect(stopped).toBeNull();
    expect(backend.graphs.length - before).toBe(1);
  });

  it('stretches pads to their tempo before the render, letting the page run between stretches', async () => {
    const project = twoGroupProject();
    // Pad A1's loop is at 60 BPM; the project plays at 120 BPM, so it lasts half as long.
    Object.assign(project.groups.a[0], { timeMode: 1, bpm: 60 });
    const setup = await preparePlayback(project, sounds);
    let turns = 0;
    await renderRange(setup, {
      sampleRate: 44_100,
      wet: false,
      yieldToPage: async () => void turns++,
    });
    expect(turns).toBe(2); // the two hits of pad A1 (the second finds its stretch made)
    const stretched = backend.graphs[0].sources().map((s) => s.buffer?.length);
    expect(stretched).toEqual([Math.round(11_025 * 0.5), 11_025, Math.round(11_025 * 0.5)]);
  });
});
