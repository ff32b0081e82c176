// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeAudioContext, FakeGain } from '../../../test-support/audio/fakeAudioContext';
import { projectWith } from '../../../test-support/projects/projectFixture';
import { toneAudio } from '../../../test-support/projects/soundFixtures';
import { stopAllPlayback } from '../../audio/playbackStops';
import { previewSound, ProjectPlayer, songScenes } from './player';
import { setupFromSounds } from './setup';

// 120 BPM: a bar (one scene here) lasts 2 s; 192 ticks a second.
function fixture(song?: number[]) {
  const project = projectWith({
    patterns: {
      a01: {
        bars: 1,
        notes: [
          [0, 1, 60, 100, 24],
          [192, 1, 60, 100, 24],
        ],
      },
      a02: { bars: 1, notes: [[0, 2, 60, 100, 24]] },
    },
    scenes: [
      [1, 0, 0, 0],
      [2, 0, 0, 0],
    ],
    pads: {
      a: [
        [1, 1],
        [2, 2],
      ],
    },
    bpm: 120,
  });
  if (song) project.song = song;
  const sound = { audio: toneAudio(0.5, 440, 0.1), rootNote: 60, playMode: 'oneshot' as const };
  const setup = setupFromSounds(
    project,
    new Map([
      [1, sound],
      [2, sound],
    ]),
  );
  const ctx = new FakeAudioContext();
  const ended = vi.fn();
  const player = new ProjectPlayer(setup, {
    context: async () => ctx.asContext(),
    yieldToPage: async () => {},
    onEnded: ended,
  });
  // Moves the audio clock and the scheduler's timer together.
  const advance = (seconds: number) => {
    for (let i = 0; i < Math.round(seconds / 0.025); i++) {
      ctx.currentTime += 0.025;
      vi.advanceTimersByTime(25);
    }
  };
  // Which pad each started voice plays, and when.
  const starts = () =>
    ctx.sources().map((s) => [+(s.startedAt ?? -1).toFixed(3), s.buffer === null ? -1 : 0]);
  return { player, ctx, advance, ended, starts };
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe('the project player', () => {
  it('loops the scene without a song', async () => {
    const { player, ctx, advance } = fixture();
    await player.play();
    advance(2.1);
    expect(ctx.sources().map((s) => +s.startedAt!.toFixed(3))).toEqual([0.05, 1.05, 2.05, 3.05]);
    expect(player.state()).toMatchObject({ playing: true, currentScene: 0, duration: 768 });
    player.stop();
  });

  it('jumps at the scene boundary, and immediately when asked', async () => {
    const { player, ctx, advance } = fixture();
    await player.play();
    advance(0.5);
    await player.jumpToScene(1);
    expect(player.state()).toMatchObject({ currentScene: 0, pendingScene: 1 });
    advance(1.6);
    expect(player.state()).toMatchObject({ currentScene: 1, pendingScene: null });
    // Scene 2 holds one hit, at its start (2.05 s).
    expect(ctx.sources().map((s) => +s.startedAt!.toFixed(3))).toEqual([0.05, 1.05, 2.05]);

    const before = ctx.sources().length;
    await player.jumpToScene(0, { immediate: true });
    const now = ctx.currentTime;
    expect(
      ctx
        .sources()
        .slice(0, before)
        .every((s) => s.stoppedAt <= now),
    ).toBe(true);
    expect(ctx.sources()[before].startedAt).toBeCloseTo(now + 0.05, 9);
    expect(player.state().currentScene).toBe(0);
    player.stop();
  });

  it('follows the song, skipping a line that names no scene, and stops at its end', async () => {
    const { player, advance, ended } = fixture([2, 9, 1]);
    await player.play();
    expect(player.state()).toMatchObject({ currentScene: 1, songPosition: 0 });
    advance(2.1);
    expect(player.state()).toMatchObject({ currentScene: 0, songPosition: 1 });
    advance(2);
    expect(ended).toHaveBeenCalledOnce();
    expect(player.state()).toMatchObject({ playing: false, currentTick: 384, songPosition: 0 });
  });

  it('pauses at the tick it reached and resumes from it', async () => {
    const { player, ctx, advance } = fixture();
    await player.play();
    advance(0.75); // 0.7 s into the scene: tick 134
    player.pause();
    expect(player.state()).toMatchObject({ playing: false, paused: true, currentTick: 134 });
    expect(ctx.sources().every((s) => s.stoppedAt <= ctx.currentTime)).toBe(true);
    advance(5);
    const before = ctx.sources().length;
    await player.resume();
    // The hit at tick 192 comes 58 ticks after the resumed start.
    const resumed = ctx.sources().slice(before);
    expect(resumed).toHaveLength(1);
    expect(resumed[0].startedAt).toBeCloseTo(ctx.currentTime + 0.05 + 58 / 192, 9);
    expect(player.state()).toMatchObject({ playing: true, currentTick: 134 });
    player.stop();
  });

  it('moves the position only when a scene is chosen while stopped', async () => {
    const { player, ctx } = fixture();
    await player.jumpToScene(1);
    expect(player.state()).toMatchObject({ playing: false, currentScene: 1, currentTick: 384 });
    expect(ctx.sources()).toHaveLength(0);
  });

  it.each([
    [[], null],
    [[1, 1], null],
    [
      [2, 9, 1],
      [1, 0],
    ],
    [[9], null],
  ])('song %j plays scenes %j', (song, scenes) => {
    const project = projectWith({
      scenes: [
        [1, 0, 0, 0],
        [2, 0, 0, 0],
      ],
    });
    project.song = song;
    expect(songScenes(project, 2)).toEqual(scenes);
  });

  // While editing, entries name stored scenes through the working scenes' origins.
  it.each([
    ['scenes swapped', [{ origin: 1 }, { origin: 0 }], [2, 1, 2], [0, 1, 0]],
    ['every scene it names deleted', [{ origin: 1 }, { origin: { copyOf: 1 } }], [1, 3], null],
    ['the first deleted', [{ origin: 1 }, { origin: { copyOf: 1 } }], [2, 1, 2], [0, 0]],
    ['a copy in front', [{ origin: { copyOf: 0 } }, { origin: 0 }, { origin: 1 }], [1, 2], [1, 2]],
  ] as const)('while editing: %s', (_name, origins, song, scenes) => {
    const project = projectWith({
      scenes: [
        [1, 0, 0, 0],
        [2, 0, 0, 0],
      ],
    });
    project.song = [...song];
    const tracks = origins.map((o) => ({ ...o, edited: false }));
    expect(songScenes(project, tracks.length, tracks)).toEqual(scenes);
  });
});

// A live pad on group A in two one-bar scenes (2 s each at 120 BPM), its loop 0.7 s long.
function liveFixture(song?: number[]) {
  const project = projectWith({
    patterns: { a01: { bars: 1, notes: [[0, 1, 60, 100, 24]] }, a02: { bars: 1, notes: [] } },
    scenes: [
      [1, 0, 0, 0],
      [2, 0, 0, 0],
    ],
    pads: { a: [[1, 1]] },
    live: { a: [1] },
    bpm: 120,
  });
  if (song) project.song = song;
  const sound = { audio: toneAudio(0.5, 440, 0.7), rootNote: 60, playMode: 'oneshot' as const };
  const setup = setupFromSounds(project, new Map([[1, sound]]));
  const ctx = new FakeAudioContext();
  const player = new ProjectPlayer(setup, {
    context: async () => ctx.asContext(),
    yieldToPage: async () => {},
  });
  const advance = (seconds: number) => {
    for (let i = 0; i < Math.round(seconds / 0.025); i++) {
      ctx.currentTime += 0.025;
      vi.advanceTimersByTime(25);
    }
  };
  // Each loop voice: when it starts, where in its audio, and when it stops.
  const voices = () =>
    ctx
      .sources()
      .map((s) => [+s.startedAt!.toFixed(3), +s.startOffset.toFixed(3), +s.stoppedAt.toFixed(3)]);
  return { player, advance, voices };
}

describe('a live loop in real-time playback', () => {
  it.each([
    // The scene loops: 2 s into a 0.7 s loop is 0.6 s, 4 s is 0.5 s.
    [
      'a looping scene',
      undefined,
      [
        [0.05, 0, 2.05],
        [2.05, 0.6, 4.05],
        [4.05, 0.5, 6.05],
      ],
    ],
    // Scene by scene along the song, the loop goes on where it was.
    [
      'the song',
      [2, 1, 2],
      [
        [0.05, 0, 2.05],
        [2.05, 0.6, 4.05],
        [4.05, 0.5, 6.05],
      ],
    ],
  ])('keeps its phase across scenes: %s', async (_name, song, expected) => {
    const { player, advance, voices } = liveFixture(song);
    await player.play();
    advance(4.1);
    expect(voices()).toEqual(expected);
    player.stop();
  });

  it('plays in a scene reached alone, and starts afresh after a stop', async () => {
    const { player, advance, voices } = liveFixture();
    await player.jumpToScene(1);
    await player.play();
    advance(0.1);
    expect(voices()).toHaveLength(1);
    expect(voices()[0].slice(0, 2)).toEqual([0.05, 0]);
    player.stop();
    await player.play();
    expect(voices()[1][1]).toBe(0);
    player.stop();
  });
});

describe('previewing a sound', () => {
  it('goes through the effect at the mean send only when a group sends to it', async () => {
    const ctx = new FakeAudioContext();
    const audio = toneAudio(0.5, 440, 0.1);
    const effect = { type: 5, x: 0.5, y: 0.5 };
    const source = await previewSound(async () => ctx.asContext(), audio, {
      offset: 0.02,
      effect,
      sends: [0.2, 0.4, 0, 0.2],
    });
    expect(source).not.toBeNull();
    expect(ctx.sources()[0]).toMatchObject({ startedAt: 0, startOffset: 0.02 });
    const sendGains = ctx.nodes.filter((n) => n instanceof FakeGain) as FakeGain[];
    expect(sendGains.map((g) => g.gain.value)).toEqual([0.2]);

    const dry = new FakeAudioContext();
    await previewSound(async () => dry.asContext(), audio, { effect, sends: [0, 0, 0, 0] });
    expect(dry.nodes.filter((n) => n instanceof FakeGain)).toHaveLength(0);
  });
});

describe('stopping every playback (Escape)', () => {
  it('stops a playing project and a preview, and leaves a paused or disposed player be', async () => {
    const { player, ctx } = fixture();
    await player.play();
    const preview = await previewSound(async () => ctx.asContext(), toneAudio(0.5, 440, 1), {
      effect: { type: 0, x: 0, y: 0 },
      sends: [0, 0, 0, 0],
    });
    stopAllPlayback();
    expect(player.state().playing).toBe(false);
    expect((preview as unknown as { stoppedAt: number }).stoppedAt).not.toBe(Infinity);

    const paused = fixture();
    await paused.player.play();
    paused.advance(0.5);
    paused.player.pause();
    const at = paused.player.state().currentTick;
    stopAllPlayback();
    expect(paused.player.state()).toMatchObject({ paused: true, currentTick: at });

    const gone = fixture();
    await gone.player.play();
    gone.player.dispose();
    const stop = vi.spyOn(gone.player, 'stop');
    stopAllPlayback();
    expect(stop).not.toHaveBeenCalled();
  });
});
