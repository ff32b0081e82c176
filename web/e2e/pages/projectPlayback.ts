// Test page of the project playback end-to-end test: a fixture project read through the codec,
// rendered offline and played in real time by the interface's own playback code on the
// browser's Web Audio.
import type { AudioAsset } from '../../src/audio';
import { readWav } from '../../src/audio/wav';
import { renderStems } from '../../src/projects/export/stems';
import { ProjectPlayer, type PlayerContext } from '../../src/projects/playback/player';
import { peakOf, renderRange, scaled, protectionGain } from '../../src/projects/playback/renderer';
import { setupFromSounds } from '../../src/projects/playback/setup';
import type { SoundInfo } from '../../src/projects/playback/soundSource';
import { projectWith } from '../../test-support/projects/projectFixture';

const tone = (level: number, hz: number, seconds: number): AudioAsset => {
  const rate = 44_100;
  const frames = Math.round(rate * seconds);
  const data = Float32Array.from(
    { length: frames },
    (_, i) => level * Math.sin((2 * Math.PI * hz * i) / rate),
  );
  return { sampleRate: rate, frameCount: frames, channels: [data] };
};

/**
 * Two groups hitting together at full velocity, loud enough to need peak protection; a delay
 * on the master with both sends up. At 240 BPM a bar lasts 1 s.
 */
function fixture(song?: number[]) {
  const project = projectWith({
    patterns: {
      a01: {
        bars: 1,
        notes: [
          [0, 1, 60, 127, 96],
          [192, 1, 60, 127, 96],
        ],
      },
      b01: { bars: 1, notes: [[0, 1, 60, 127, 96]] },
      a02: { bars: 1, notes: [[0, 1, 60, 127, 96]] },
    },
    scenes: [
      [1, 1, 0, 0],
      [2, 0, 0, 0],
    ],
    pads: { a: [[1, 1]], b: [[1, 2]] },
    bpm: 240,
  });
  if (song) project.song = song;
  project.fxSettings = { header: 0, effectType: 1, params: Array(34).fill(0.2), trailingBytes: [] };
  const sound: SoundInfo = { audio: tone(0.9, 220, 0.1), rootNote: 60, playMode: 'oneshot' };
  return setupFromSounds(
    project,
    new Map([
      [1, sound],
      [2, { ...sound, audio: tone(0.9, 330, 0.1) }],
    ]),
  );
}

const db = (v: number) => 20 * Math.log10(v);

/** Energy from `from` seconds to the end. */
function energyAfter(a: AudioAsset, from: number): number {
  let sum = 0;
  for (const c of a.channels)
    for (let i = Math.round(from * a.sampleRate); i < a.frameCount; i++) sum += c[i] * c[i];
  return sum;
}

/** The largest difference between the first asset and the sum of the others. */
function sumError(mix: AudioAsset, parts: AudioAsset[]): number {
  let worst = 0;
  for (let c = 0; c < mix.channels.length; c++)
    for (let i = 0; i < mix.frameCount; i++) {
      let sum = 0;
      for (const p of parts) sum += p.channels[c][i];
      worst = Math.max(worst, Math.abs(mix.channels[c][i] - sum));
    }
  return worst;
}

const playbackTest = {
  /**
   * Wet group stems and the wet mix under each effect that acts on its input linearly; the pad
   * of group A plays off its root, so the render runs at 88.2 kHz and is brought down.
   */
  async wetStemsSum() {
    const out: { type: number; error: number; again: number; peak: number }[] = [];
    for (const type of [1, 2, 4, 5, 7]) {
      const setup = fixture();
      setup.project.groups.a[0].pitchFine = 5;
      const wet = setupFromSounds(setup.project, setup.sounds);
      wet.effect = { type, x: 0.6, y: 0.4 };
      wet.sends = [0.5, 0.8, 0, 0];
      const stems = await renderStems(wet, {
        mode: 'groups',
        groups: ['a', 'b'],
        includeMix: true,
        splitByScene: false,
        startScene: 1,
        endScene: 2,
        wet: true,
        bits: 24,
        rate: 44_100,
      });
      if (!stems.ok) throw new Error(stems.error);
      const [mix, a, b] = stems.value.map((f) => readWav(f.data).asset);
      const first = await renderRange(wet, { sampleRate: 44_100, wet: true });
      const second = await renderRange(wet, { sampleRate: 44_100, wet: true });
      out.push({
        type,
        error: sumError(mix, [a, b]),
        again: sumError(first!, [second!]),
        peak: peakOf(mix),
      });
    }
    return out;
  },

  async renderPeak() {
    const mix = await renderRange(fixture(), { sampleRate: 44_100, wet: true });
    if (!mix) throw new Error('nothing rendered');
    const raw = peakOf(mix);
    return {
      rawDb: db(raw),
      protectedDb: db(peakOf(scaled(mix, protectionGain(raw)))),
      frames: mix.frameCount,
    };
  },

  async dryAndWet() {
    const setup = fixture();
    const range = { first: 1, last: 1 };
    const dry = await renderRange(setup, { range, sampleRate: 44_100, wet: false });
    const wet = await renderRange(setup, { range, sampleRate: 44_100, wet: true });
    // The hit lasts 0.1 s; anything after 0.2 s is the delay's echo.
    return {
      dryFrames: dry!.frameCount,
      wetFrames: wet!.frameCount,
      dryAfter: energyAfter(dry!, 0.2),
      wetAfter: energyAfter(wet!, 0.2),
    };
  },

  async play() {
    const ctx = new AudioContext({ sampleRate: 44_100 });
    await ctx.resume();
    const positions: { tick: number; scene: number }[] = [];
    let player: ProjectPlayer;
    const ended = new Promise<void>((resolve) => {
      player = new ProjectPlayer(fixture([1, 2]), {
        context: async () => ctx as unknown as PlayerContext,
        requestFrame: (cb) => requestAnimationFrame(cb),
        cancelFrame: (h) => cancelAnimationFrame(h),
        onEnded: resolve,
      });
    });
    player!.subscribe(
      (s) => s.playing && positions.push({ tick: s.currentTick, scene: s.currentScene }),
    );
    const started = performance.now();
    await player!.play();
    await Promise.race([
      ended,
      new Promise((_, fail) => setTimeout(() => fail(new Error('no end')), 10_000)),
    ]);
    const state = player!.state();
    await ctx.close();
    return {
      seconds: (performance.now() - started) / 1000,
      positions: positions.length,
      scenes: [...new Set(positions.map((p) => p.scene))],
      rising: positions.every((p, i) => i === 0 || p.tick >= positions[i - 1].tick),
      playing: state.playing,
      contextState: ctx.state,
    };
  },
};

(window as unknown as { playbackTest: typeof playbackTest }).playbackTest = playbackTest;
// The desktop GUI tests evaluate this script in the program's own page, which has no status line.
const status = document.getElementById('status');
if (status) status.textContent = 'ready';
