// @vitest-environment node
import { describe, expect, it } from 'vitest';
import type { TimelineEvent } from './events';
import {
  envelopeRampSeconds,
  highPassCutoff,
  lowPassCutoff,
  panPosition,
  pitchSemitones,
  playbackRate,
  stretchFactor,
  voiceEndTick,
  voiceGain,
} from './voice';

function hit(tick: number, extra: Partial<TimelineEvent> = {}): TimelineEvent {
  return {
    tick,
    padAddress: 0,
    midiNote: 60,
    velocity: 127,
    duration: 24,
    soundId: 5,
    sceneIndex: 0,
    clipEndTick: 384,
    patternName: 'a01',
    ...extra,
  };
}

describe('where a voice ends', () => {
  it.each([
    ['a key sound at its note length', [hit(0), hit(96)], 'key', 24],
    ['a oneshot at the next hit on its pad', [hit(0), hit(96)], 'oneshot', 96],
    ['a legato at the next hit on its pad', [hit(0), hit(96)], 'legato', 96],
    ['a oneshot ignores other pads', [hit(0), hit(96, { padAddress: 8 })], 'oneshot', 384],
    [
      'a choke group cuts across pads of one group',
      [hit(0, { chokeGroup: 1 }), hit(48, { padAddress: 16, chokeGroup: 1 })],
      'oneshot',
      48,
    ],
    [
      'a choke group does not cut across groups',
      [hit(0, { chokeGroup: 1 }), hit(48, { patternName: 'b01', chokeGroup: 1 })],
      'oneshot',
      384,
    ],
    [
      'another choke group does not cut',
      [hit(0, { chokeGroup: 1 }), hit(48, { padAddress: 16, chokeGroup: 2 })],
      undefined,
      384,
    ],
    ['a hit at the same tick does not cut', [hit(0), hit(0)], 'oneshot', 384],
    ['the clip end bounds a key sound', [hit(0, { duration: 999 })], 'key', 384],
  ] as const)('%s', (_name, events, mode, end) => {
    expect(voiceEndTick(events, 0, mode)).toBe(end);
  });
});

describe('voice maths', () => {
  it.each([
    // note, root, pitch lane, tune lane, time lane, rate
    [60, 60, undefined, undefined, undefined, 1],
    [72, 60, undefined, undefined, undefined, 2],
    [60, undefined, undefined, undefined, undefined, 1],
    [60, 60, 127, undefined, undefined, 2 ** (5 / 12)],
    [60, 60, undefined, 0, undefined, 0.5],
    [60, 60, undefined, 127, undefined, 2],
    [60, 60, undefined, undefined, 127, 2],
    [60, 60, undefined, undefined, 0, 0.1],
  ])('note %i root %s pitch %s tune %s time %s', (note, root, pitch, tune, time, rate) => {
    expect(playbackRate(pitchSemitones(note, root, pitch, tune), time)).toBeCloseTo(rate, 9);
  });

  it('maps the filter, pan and envelope lanes', () => {
    expect(lowPassCutoff(127)).toBeCloseTo(20000, 6);
    expect(lowPassCutoff(0)).toBeCloseTo(200, 6);
    expect(lowPassCutoff(undefined)).toBe(20000);
    expect(highPassCutoff(127)).toBeCloseTo(5000, 6);
    expect(highPassCutoff(undefined)).toBe(20);
    expect([0, 127, undefined].map(panPosition)).toEqual([-1, 1, 0]);
    expect(envelopeRampSeconds(64)).toBe(0);
    expect(envelopeRampSeconds(0)).toBe(0);
    expect(envelopeRampSeconds(127)).toBeCloseTo(0.495, 9);
  });

  it('scales the gain by velocity, pad volume or the sound amplitude, and velocity automation', () => {
    expect(voiceGain(127, 163, undefined)).toBeCloseTo(10 ** (6 / 20), 9);
    expect(voiceGain(127, undefined, 127)).toBeCloseTo(10 ** (6 / 20), 9);
    expect(voiceGain(127, undefined, undefined)).toBe(1);
    expect(voiceGain(127, 0, 127, 63.5)).toBeCloseTo(10 ** (-6 / 20) / 2, 9);
  });

  it.each([
    ['pad tempo over project tempo', { padTimeMode: 1, padBpm: 60 }, 120, 1, 0.5],
    ['bars fitted to the trimmed length', { padTimeMode: 2, padBars: 1 }, 120, 1, 2],
    ['clamped at 8', { padTimeMode: 1, padBpm: 999 }, 60, 1, 8],
    ['clamped at 1/8', { padTimeMode: 2, padBars: 0.25 }, 240, 100, 1 / 8],
    ['no stretch near 1', { padTimeMode: 1, padBpm: 120.05 }, 120, 1, undefined],
    ['no stretch without a tempo', { padTimeMode: 1, padBpm: 90 }, 0, 1, undefined],
    ['no stretch without a time mode', {}, 120, 1, undefined],
  ] as const)('stretch: %s', (_name, event, tempo, seconds, factor) => {
    const got = stretchFactor(event, tempo, seconds);
    if (factor === undefined) expect(got).toBeUndefined();
    else expect(got).toBeCloseTo(factor, 9);
  });
});
