// @vitest-environment node
import { describe, expect, it } from 'vitest';
import {
  helpFor,
  mixGains,
  mixStatus,
  positionOf,
  spokenProgress,
  StemMixer,
  stemsView,
  timeText,
  tooLongToMix,
  type MixContext,
} from './mixer';

const KEYS = ['drums', 'bass', 'vocals', 'other'];

describe('the mix', () => {
  it.each([
    ['nothing chosen', [], [], [1, 1, 1, 1], 'All stems'],
    ['bass muted', ['bass'], [], [1, 0, 1, 1], 'Bass muted'],
    ['vocals soloed', [], ['vocals'], [0, 0, 1, 0], 'Vocals soloed'],
    [
      'a stem soloed and muted',
      ['drums', 'bass'],
      ['drums'],
      [1, 0, 0, 0],
      'Drums soloed · Drums, Bass muted',
    ],
  ])('%s', (_n, muted, soloed, gains, status) => {
    const m = new Set(muted);
    const s = new Set(soloed);
    expect(KEYS.map((k) => mixGains(KEYS, m, s)[k])).toEqual(gains);
    expect(mixStatus(KEYS, m, s)).toBe(status);
  });

  it('refuses to mix more than 700 MB of decoded audio', () => {
    expect(tooLongToMix(480, 4)).toBe(false);
    expect(tooLongToMix(500, 4)).toBe(true);
    expect(tooLongToMix(null, 6)).toBe(false);
  });

  function fakeContext() {
    const started: [number, number][] = [];
    const sources: { onended: (() => void) | null; stopped: boolean }[] = [];
    const ctx = {
      currentTime: 10,
      destination: {} as AudioNode,
      createGain: () =>
        ({ gain: { value: 1 }, connect() {}, disconnect() {} }) as unknown as GainNode,
      createBufferSource: () => {
        const src = {
          buffer: null,
          onended: null as (() => void) | null,
          stopped: false,
          connect() {},
          start: (at: number, offset: number) => started.push([at, offset]),
          stop() {
            src.stopped = true;
          },
        };
        sources.push(src);
        return src as unknown as AudioBufferSourceNode;
      },
    };
    return { ctx, started, sources };
  }

  it('resumes at the paused offset, and starts from 0 after the end', () => {
    const { ctx, started, sources } = fakeContext();
    const buffers = new Map(KEYS.map((k) => [k, { duration: 20 } as AudioBuffer]));
    const mixer = new StemMixer(ctx as MixContext, buffers);
    mixer.play({});
    expect(started).toHaveLength(4);
    expect(new Set(started.map(([at]) => at))).toEqual(new Set([10.03]));
    ctx.currentTime = 15.03;
    mixer.pause();
    expect(mixer.position()).toBeCloseTo(5);
    expect(sources.every((s) => s.stopped)).toBe(true);
    mixer.play({});
    expect(started.at(-1)![1]).toBeCloseTo(5);
    sources[4].onended!();
    expect(mixer.playing).toBe(false);
    expect(mixer.position()).toBe(0);
  });
});

describe('the page view', () => {
  const present = { models: [{ state: 'present' }], sidecar_available: true } as never;
  const absent = { models: [{ state: 'absent' }], sidecar_available: true } as never;
  it.each([
    [{ error: {}, job: {}, result: {}, modelStatus: present }, 'failed'],
    [{ error: null, job: {}, result: {}, modelStatus: present }, 'processing'],
    [{ error: null, job: null, result: {}, modelStatus: absent }, 'results'],
    [{ error: null, job: null, result: null, modelStatus: present }, 'configure'],
    [{ error: null, job: null, result: null, modelStatus: absent }, 'setup'],
  ])('%o → %s', (state, view) => expect(stemsView(state as never)).toBe(view));

  it.each([
    ['preparing', 3, 0],
    ['separating', 51, 0.5],
    ['separating', 2, 0],
    ['writing', 98, 1],
  ])('%s at %s%% is at %s', (stage, pct, position) => {
    expect(positionOf(stage, pct)).toBeCloseTo(position);
  });

  it.each([
    [
      { stage: 'writing', pct: 98, elapsedSeconds: 70, sinceEventSeconds: 0 },
      'Saving the stems · 1:10 elapsed',
    ],
    [
      { stage: 'separating', pct: 50, elapsedSeconds: 70, sinceEventSeconds: 21 },
      'Still splitting · 1:10 elapsed',
    ],
    [
      { stage: 'preparing', pct: 3, elapsedSeconds: 9, sinceEventSeconds: 0 },
      'Working out the time left · 0:09 elapsed',
    ],
    [
      { stage: 'separating', pct: 10, elapsedSeconds: 60, sinceEventSeconds: 0 },
      'About 9 minutes left · 1:00 elapsed',
    ],
    [
      { stage: 'separating', pct: 50, elapsedSeconds: 60, sinceEventSeconds: 0 },
      'About a minute left · 1:00 elapsed',
    ],
    [
      { stage: 'separating', pct: 80, elapsedSeconds: 60, sinceEventSeconds: 0 },
      'Less than a minute left · 1:00 elapsed',
    ],
    [
      { stage: 'separating', pct: 5, elapsedSeconds: 600, sinceEventSeconds: 0 },
      'This could take a while · 10:00 elapsed',
    ],
  ])('time text %o', (input, text) => expect(timeText(input)).toBe(text));
});

describe('the help and the spoken progress', () => {
  it.each([
    ['setup', null, false, 'Download a Splitter Pack', /^Choose a 4-stem or 6-stem/],
    ['configure', null, false, 'Choose a Source', /^Pick a song to split\./],
    ['processing', null, false, 'Separating', /keeps going in the background\.$/],
    ['results', null, false, 'Stems Ready', /^Preview each stem/],
    ['failed', 'io', true, 'Split Failed', /^Something went wrong during separation\./],
    ['failed', 'low_memory', true, 'Not Enough Memory', /Close other apps, then select Retry\.$/],
    [
      'failed',
      'low_memory',
      false,
      'Not Enough Memory',
      /Close other apps, then choose the file again\.$/,
    ],
  ] as const)('helps the %s view (code %s, retry %s)', (view, code, retry, title, text) => {
    const h = helpFor(view, code, retry);
    expect(h.title).toBe(title);
    expect(h.text).toMatch(text);
  });

  it('speaks the phase at once and the tens of percent at most every 10 s', () => {
    const steps: [string, number, number][] = [
      ['preparing', 2, 0],
      ['separating', 14, 1_000], // phase changed
      ['separating', 27, 5_000], // tens rose, too soon
      ['separating', 27, 11_000], // now
      ['separating', 29, 14_000], // same tens
      ['separating', 95, 15_000], // too soon after the last text
      ['separating', 95, 21_000], // now
      ['writing', 98, 21_500], // phase changed
    ];
    let spoken = null;
    const heard: string[] = [];
    for (const [stage, pct, now] of steps) {
      spoken = spokenProgress(spoken, stage, pct, now);
      heard.push(spoken.text);
    }
    expect(heard).toEqual([
      'Reading the song.',
      'Splitting, 10 percent.',
      'Splitting, 10 percent.',
      'Splitting, 20 percent.',
      'Splitting, 20 percent.',
      'Splitting, 20 percent.',
      'Splitting, 90 percent.',
      'Saving the stems.',
    ]);
  });
});
