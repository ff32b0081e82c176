// @vitest-environment node
import { beforeEach, describe, expect, it } from 'vitest';
import {
  FakeAudioContext,
  FakeBufferSource,
  FakeGain,
  FakePanner,
} from '../../test-support/audio/fakeAudioContext';
import { EditorPlayer, type NoteRequest, type PlayerContext } from './player';

const tone = (frames = 44100) => ({
  sampleRate: 44100,
  length: frames,
  numberOfChannels: 1,
  duration: frames / 44100,
  getChannelData: () => new Float32Array(frames).fill(0.5),
});

function setup() {
  const ctx = new FakeAudioContext();
  const host: { kestrinActiveNotes?: string[] } = {};
  const player = new EditorPlayer({
    getContext: async () => ctx.asContext<PlayerContext>(),
    host,
  });
  const gains = () => ctx.nodes.filter((n): n is FakeGain => n instanceof FakeGain);
  const panners = () => ctx.nodes.filter((n): n is FakePanner => n instanceof FakePanner);
  return { ctx, host, player, gains, panners };
}

const note = (over: Partial<NoteRequest> = {}): NoteRequest => ({
  noteId: 'mse-60-1',
  buffer: tone(),
  ...over,
});

describe('editor player', () => {
  let h: ReturnType<typeof setup>;
  beforeEach(() => {
    h = setup();
  });

  it.each([
    [0, 15, 0, (15 / 255) * 8],
    [255, undefined, 8, 0.05],
    [51, 255, 1.6, 8],
  ])('ramps up over attack %s and down over release %s', async (attack, release, up, down) => {
    h.ctx.currentTime = 2;
    await h.player.playNote(note({ attack, release, amplitude: 100 }));
    const g = h.gains()[0].gain;
    expect(g.events[0]).toEqual({ kind: 'set', value: 0, time: 2 });
    expect(g.events[1].kind).toBe('linear');
    expect(g.events[1].value).toBe(1);
    expect(g.events[1].time - 2).toBeCloseTo(up, 9);
    h.ctx.currentTime = 10;
    h.player.releaseNote('mse-60-1');
    const last = g.events.at(-1)!;
    expect(last).toMatchObject({ kind: 'linear', value: 0 });
    expect(last.time - 10).toBeCloseTo(down, 9);
    expect(h.ctx.sources()[0].stoppedAt - 10).toBeCloseTo(down, 9);
    expect(h.host.kestrinActiveNotes).toEqual([]);
  });

  it('plays at amplitude / 100 clamped, and follows the amplitude knob at once while looping', async () => {
    await h.player.playNote(note({ amplitude: 100, loop: true, loopStart: 0.2, loopEnd: 0.8 }));
    const src = h.ctx.sources()[0];
    expect(src.loop).toBe(true);
    expect([src.loopStart, src.loopEnd]).toEqual([0.2, 0.8]);
    expect(h.gains()[0].gain.events[1].value).toBe(1);
    h.ctx.currentTime = 3;
    h.player.setAmplitude(40);
    const g = h.gains()[0].gain;
    expect(g.events.at(-1)).toEqual({ kind: 'linear', value: 0.4, time: 3.01 });
    await h.player.playNote(note({ noteId: 'b', amplitude: 150 }));
    expect(h.gains()[1].gain.events[1].value).toBe(1);
  });

  it('stops the old voice when a note id sounds again', async () => {
    await h.player.playNote(note());
    await h.player.playNote(note());
    const [first, second] = h.ctx.sources();
    expect(first.stoppedAt).toBe(0);
    expect(second.stoppedAt).toBe(Infinity);
    expect(first.outputs).toHaveLength(0);
    expect(h.host.kestrinActiveNotes).toEqual(['mse-60-1']);
  });

  it('loops only after release when asked to, and pans and pitches live voices', async () => {
    await h.player.playNote(
      note({
        loop: true,
        loopOnRelease: true,
        loopStart: 0.1,
        loopEnd: 0.3,
        followPitch: true,
        pan: -50,
      }),
    );
    const src = h.ctx.sources()[0] as FakeBufferSource;
    expect(src.loop).toBe(false);
    expect(h.panners()[0].pan.value).toBe(-0.5);
    h.player.setPitch(12);
    expect(src.playbackRate.events.at(-1)).toMatchObject({ kind: 'linear', value: 2 });
    h.player.releaseNote('mse-60-1');
    expect(src.loop).toBe(true);
    expect([src.loopStart, src.loopEnd]).toEqual([0.1, 0.3]);
  });

  it('keeps kestrinActiveNotes: filled while sounding, emptied by stop all and by a natural end', async () => {
    const heard: number[] = [];
    h.player.onStopAll(() => heard.push(1));
    await h.player.playNote(note({ noteId: 'a' }));
    await h.player.playNote(note({ noteId: 'b' }));
    expect(h.host.kestrinActiveNotes).toEqual(['a', 'b']);
    h.ctx.sources()[1].onended?.();
    expect(h.host.kestrinActiveNotes).toEqual(['a']);
    h.player.stopAll();
    expect(h.host.kestrinActiveNotes).toEqual([]);
    expect(heard).toEqual([1]);
  });

  it('plays one preview at a time', async () => {
    await h.player.play(note({ noteId: 'dropzone-1' }));
    await h.player.play(note({ noteId: 'dropzone-2' }));
    expect(h.host.kestrinActiveNotes).toEqual(['dropzone-2']);
  });

  it('drops a note released before its context came up, and reports a failed start', async () => {
    let open!: () => void;
    const ctx = new FakeAudioContext();
    const host: { kestrinActiveNotes?: string[] } = {};
    const slow = new EditorPlayer({
      getContext: () => new Promise((r) => (open = () => r(ctx.asContext<PlayerContext>()))),
      host,
    });
    const started = slow.playNote(note());
    slow.releaseNote('mse-60-1');
    open();
    expect(await started).toBe(false);
    expect(ctx.sources()).toHaveLength(0);
    const failing = new EditorPlayer({
      getContext: async () => {
        throw new Error('no audio device');
      },
      host,
    });
    expect(await failing.playNote(note())).toBe(false);
    expect(host.kestrinActiveNotes).toEqual([]);
  });
});
