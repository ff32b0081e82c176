// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { projectWith } from '../../../test-support/projects/projectFixture';
import {
  effectName,
  effectParameters,
  groupSends,
  masterEffectOf,
  masterGain,
  renderTailSeconds,
} from './masterEffect';

describe('the master effect', () => {
  it('reads X from parameter `type` and Y from `type + 16`, clamped, 0.5 when absent', () => {
    const params = Array.from({ length: 34 }, () => 0);
    params[1] = 0.25;
    params[17] = 1.5;
    expect(masterEffectOf({ header: 0, effectType: 1, params, trailingBytes: [] })).toEqual({
      type: 1,
      x: 0.25,
      y: 1,
    });
    expect(masterEffectOf({ header: 0, effectType: 7, params: [], trailingBytes: [] })).toEqual({
      type: 7,
      x: 0.5,
      y: 0.5,
    });
    expect(masterEffectOf(undefined)).toEqual({ type: 0, x: 0.5, y: 0.5 });
    expect(effectName(7, 'EP-1320')).toBe('DIM');
    expect(effectName(7, 'EP-133')).toBe('PHA');
  });

  it.each([
    [1, 0, 1, { kind: 'delay', delay: 0.05, feedback: 0.85 }],
    [1, 1, 0, { kind: 'delay', delay: 1, feedback: 0 }],
    [3, 1, 1, { inputGain: 10, drive: 5, cutoff: 15000, q: 3.5, outputGain: 1 / 3 }],
    [3, 0, 0, { inputGain: 1, drive: 1, cutoff: 1000, q: 0.5, outputGain: 1 }],
    [4, 1, 1, { delay: 0.02, rate: 5, depth: 0.015, feedback: 0.7 }],
    [5, 0, 0, { kind: 'filter', cutoff: 100, q: 0.7 }],
    [5, 1, 1, { kind: 'filter', cutoff: 20000, q: 20.7 }],
    [6, 1, 0, { threshold: -40, ratio: 12, knee: 10, attack: 0.1, release: 0.5, makeUp: 3 }],
    [6, 0, 1, { threshold: -10, ratio: 2, attack: 0.003, release: 0.05, makeUp: 1 }],
    [7, 1, 1, { kind: 'phaser', rate: 5, feedback: 0.7 }],
    [0, 1, 1, { kind: 'off' }],
  ] as const)('type %i at X %f, Y %f', (type, x, y, expected) => {
    const got = effectParameters(type, x, y) as unknown as Record<string, unknown>;
    for (const [key, value] of Object.entries(expected)) {
      if (typeof value === 'number') expect(got[key]).toBeCloseTo(value, 9);
      else expect(got[key]).toBe(value);
    }
  });

  it('lays out the reverb and the phaser stages', () => {
    const rvb = effectParameters(2, 0, 1);
    expect(rvb).toMatchObject({
      preDelay: 0.01,
      combFeedback: 0.5,
      dampCutoff: 16000,
      finalCutoff: 16000,
    });
    if (rvb.kind !== 'reverb') throw new Error('not a reverb');
    expect(rvb.combDelays.map((d) => +d.toFixed(6))).toEqual([0.0397, 0.0471, 0.0511, 0.0537]);
    expect(rvb.allPass).toEqual([
      { delay: 0.005, gain: 0.5 },
      { delay: 0.0017, gain: -0.5 },
    ]);
    const pha = effectParameters(7, 0, 0);
    if (pha.kind !== 'phaser') throw new Error('not a phaser');
    expect(pha.stages).toEqual([
      { frequency: 1000, depth: 500 },
      { frequency: 1500, depth: 700 },
      { frequency: 2000, depth: 900 },
      { frequency: 2500, depth: 1100 },
    ]);
    expect(effectParameters(7, 1, 1, 'EP-1320')).toEqual({
      kind: 'modDelay',
      delay: 0.008,
      rate: 3,
      depth: 0.008,
      feedback: 0.5,
    });
  });

  it('takes the group sends from parameters 5, 17, 29 and 41', () => {
    const project = projectWith();
    project.settings.params[17] = -1;
    expect(groupSends(project.settings)).toEqual([5 / 48, 0, 29 / 48, 41 / 48].map(Math.fround));
    expect(
      groupSends({ ...project.settings, params: project.settings.params.slice(0, 41) }),
    ).toBeNull();
  });

  it.each([
    [1, 'playback', 1],
    [4, 'playback', 0.5],
    [4, 'render', 1],
  ] as const)('master gain for %i groups in %s', (groups, mode, gain) => {
    expect(masterGain(groups, mode)).toBe(gain);
  });

  it.each([
    [null, 0],
    [{ type: 0, x: 1, y: 1 }, 0],
    [{ type: 1, x: 0, y: 0.51 }, 8],
    [{ type: 1, x: 0, y: 0.5 }, 4],
    [{ type: 2, x: 0, y: 1 }, 4],
  ])('tail of %o is %i s', (effect, seconds) => {
    expect(renderTailSeconds(effect)).toBe(seconds);
  });
});
