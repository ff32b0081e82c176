// @vitest-environment node
// The input level preview: the RMS it shows and its colours, the input opened as a note is
// recorded from, the level read each frame, and a stop that never leaves a late stream open.
import { describe, expect, it } from 'vitest';
import { sessionLog } from '../platform/log';
import { InputLevelPreview, previewLevelColour, rmsLevel } from './levelPreview';
import type { LevelGraph, MediaDeps, MediaStreamLike } from './noteRecorder';

describe('the preview level', () => {
  it.each([
    { bytes: [128, 128, 128, 128], level: 0 },
    { bytes: [128, 192, 128, 64], level: Math.sqrt(0.125) },
    { bytes: [0, 0], level: 1 },
    { bytes: [], level: 0 },
  ])('of $bytes is $level', ({ bytes, level }) => {
    expect(rmsLevel(Uint8Array.from(bytes))).toBeCloseTo(level, 6);
  });

  it.each([
    [0.69, 'green'],
    [0.7, 'yellow'],
    [0.89, 'yellow'],
    [0.9, 'red'],
  ] as const)('%f is %s', (level, colour) => expect(previewLevelColour(level)).toBe(colour));
});

function rig() {
  const events: string[] = [];
  const frames: (() => void)[] = [];
  let rms = 0;
  let hold = false;
  let pending: ((s: MediaStreamLike) => void) | null = null;
  let asked!: () => void;
  const openAsked = new Promise<void>((resolve) => (asked = resolve));
  let fail: Error | null = null;
  const graph: LevelGraph = {
    setGain: (g) => void events.push(`gain ${g}`),
    setMonitor: () => {},
    peak: () => rms,
    rms: () => rms,
    disconnect: () => void events.push('graph off'),
  };
  const stream = (n: number): MediaStreamLike => ({
    getTracks: () => [{ stop: () => void events.push(`stream ${n} off`) }],
  });
  let opened = 0;
  const deps: MediaDeps = {
    getUserMedia: async (c) => {
      events.push(`open ${JSON.stringify(c.audio)}`);
      if (fail) throw fail;
      const n = ++opened;
      asked();
      return hold ? new Promise((resolve) => (pending = resolve)) : stream(n);
    },
    MediaRecorder: undefined,
    buildGraph: async (_s, gain, monitor) => {
      events.push(`graph gain=${gain} monitor=${monitor}`);
      return graph;
    },
    labelOf: async () => 'USB Audio',
    system: 'linux',
    frame: (cb) => frames.push(cb),
    cancelFrame: () => void frames.splice(0),
    now: () => 0,
  };
  const runFrame = () => frames.shift()?.();
  return {
    events,
    deps,
    runFrame,
    setRms: (v: number) => (rms = v),
    holdOpens: () => (hold = true),
    openAsked,
    releaseOpen: () => pending?.(stream(99)),
    failWith: (e: Error) => (fail = e),
  };
}

describe('InputLevelPreview', () => {
  it('opens the exact input with processing off and follows its level and the gain', async () => {
    const r = rig();
    const preview = new InputLevelPreview(r.deps);
    expect(preview.state.get().level).toBeNull();
    await preview.start('in-1', 2);
    expect(r.events).toEqual([
      'open {"deviceId":{"exact":"in-1"},"echoCancellation":false,"noiseSuppression":false,"autoGainControl":false}',
      'graph gain=2 monitor=false',
    ]);
    r.setRms(0.42);
    r.runFrame();
    expect(preview.state.get().level).toBe(0.42);
    r.setRms(0.1);
    r.runFrame();
    expect(preview.state.get().level).toBe(0.1);
    preview.setGain(4);
    await preview.stop();
    expect(r.events.slice(2)).toEqual(['gain 4', 'graph off', 'stream 1 off']);
    expect(preview.state.get().level).toBeNull();
  });

  it('lets a stream that opens after a stop go before the stop settles', async () => {
    const r = rig();
    const preview = new InputLevelPreview(r.deps);
    r.holdOpens();
    const started = preview.start('in-1', 1);
    await r.openAsked;
    let stopped = false;
    const stop = preview.stop().then(() => (stopped = true));
    await Promise.resolve();
    expect(stopped).toBe(false);
    r.releaseOpen();
    await Promise.all([started, stop]);
    expect(r.events.at(-1)).toBe('stream 99 off');
    expect(r.events).not.toContain('graph gain=1 monitor=false');
    expect(preview.state.get().level).toBeNull();
  });

  it('reports an input it cannot open with its class and logs it', async () => {
    const r = rig();
    r.failWith(Object.assign(new Error('Permission denied'), { name: 'NotAllowedError' }));
    const preview = new InputLevelPreview(r.deps);
    await preview.start('in-1', 1);
    expect(preview.state.get()).toMatchObject({
      level: null,
      error: { name: 'NotAllowedError', title: 'Microphone Access Blocked' },
    });
    expect(sessionLog.entries().map((e) => e.message)).toContain(
      '[useInputLevelPreview] startPreview failed: name=NotAllowedError message=Permission denied',
    );
  });
});
