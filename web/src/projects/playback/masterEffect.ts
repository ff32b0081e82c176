// The master effect as numbers: its type and two knobs from the project, each type's labels and
// graph parameters, the group sends, the master gain and the render tail they call for.
import type { FxSettings, ProjectSettings } from '../codec/types';

export const EFFECT_NAMES = ['OFF', 'DLY', 'RVB', 'DST', 'CHO', 'FLT', 'CMP', 'PHA'] as const;
export type EffectName = (typeof EFFECT_NAMES)[number];

export const KNOB_LABELS: Record<Exclude<EffectName, 'OFF'>, [string, string]> = {
  DLY: ['LEN', 'FDB'],
  RVB: ['LEN', 'COL'],
  DST: ['DRV', 'COL'],
  CHO: ['MOD', 'FDB'],
  FLT: ['CUT', 'RES'],
  CMP: ['DRV', 'SPD'],
  PHA: ['MOD', 'FDB'],
};

export interface MasterEffect {
  type: number;
  x: number;
  y: number;
}

function knob(value: number | undefined): number {
  return value === undefined || !Number.isFinite(value) ? 0.5 : Math.max(0, Math.min(1, value));
}

/** The effect the project sets: X is parameter `type`, Y parameter `type + 16`. */
export function masterEffectOf(fx: FxSettings | undefined): MasterEffect {
  const type = fx && fx.effectType >= 0 && fx.effectType <= 7 ? fx.effectType : 0;
  return { type, x: knob(fx?.params[type]), y: knob(fx?.params[type + 16]) };
}

/** The name shown for a type; the EP-1320 shows its type 7 as DIM. */
export function effectName(type: number, model?: string): string {
  if (type === 7 && model === 'EP-1320') return 'DIM';
  return EFFECT_NAMES[type] ?? 'OFF';
}

/** The group sends A-D from the settings (parameters 5, 17, 29, 41); none when too short. */
export function groupSends(settings: ProjectSettings): [number, number, number, number] | null {
  if (settings.params.length < 42) return null;
  const at = (i: number) => {
    const v = settings.params[i];
    return Number.isFinite(v) && v > 0 ? v : 0;
  };
  return [at(5), at(17), at(29), at(41)];
}

/** 1/√groups in playback when several groups play; stems keep unit gain so they sum to the mix. */
export function masterGain(groupsPlaying: number, mode: 'playback' | 'render'): number {
  return mode === 'playback' && groupsPlaying > 1 ? 1 / Math.sqrt(groupsPlaying) : 1;
}

/** Seconds added after the last scene so the effect can ring out. */
export function renderTailSeconds(effect: MasterEffect | null): number {
  if (!effect || effect.type === 0) return 0;
  return effect.type === 1 && effect.y > 0.5 ? 8 : 4;
}

/** Every type's graph parameters, from X and Y (both 0-1). */
export type EffectParameters =
  | { kind: 'off' }
  | { kind: 'delay'; delay: number; feedback: number }
  | {
      kind: 'reverb';
      preDelay: number;
      combDelays: number[];
      combFeedback: number;
      dampCutoff: number;
      dampQ: number;
      combMix: number;
      allPass: { delay: number; gain: number }[];
      finalCutoff: number;
      finalQ: number;
    }
  | {
      kind: 'distortion';
      inputGain: number;
      drive: number;
      curvePoints: number;
      oversample: '2x';
      cutoff: number;
      q: number;
      outputGain: number;
    }
  | {
      kind: 'modDelay';
      delay: number;
      rate: number;
      depth: number;
      feedback: number;
    }
  | { kind: 'filter'; cutoff: number; q: number }
  | {
      kind: 'compressor';
      threshold: number;
      ratio: number;
      knee: number;
      attack: number;
      release: number;
      makeUp: number;
    }
  | {
      kind: 'phaser';
      stages: { frequency: number; depth: number }[];
      rate: number;
      feedback: number;
    };

export function effectParameters(
  type: number,
  x: number,
  y: number,
  model?: string,
): EffectParameters {
  switch (type) {
    case 1:
      return { kind: 'delay', delay: 0.05 + 0.95 * x, feedback: 0.85 * y };
    case 2: {
      const cutoff = 1000 + 15000 * y;
      return {
        kind: 'reverb',
        preDelay: 0.01 + 0.03 * x,
        combDelays: [29.7, 37.1, 41.1, 43.7].map((ms) => (ms * (1 + 3 * x) + 10) / 1000),
        combFeedback: 0.5 + 0.4 * x,
        dampCutoff: cutoff,
        dampQ: 0.3,
        combMix: 0.3,
        allPass: [
          { delay: 0.005, gain: 0.5 },
          { delay: 0.0017, gain: -0.5 },
        ],
        finalCutoff: cutoff,
        finalQ: 0.5,
      };
    }
    case 3:
      return {
        kind: 'distortion',
        inputGain: 1 + 9 * x,
        drive: 1 + 4 * x,
        curvePoints: 256,
        oversample: '2x',
        cutoff: 1000 + 14000 * y,
        q: 0.5 + 3 * y,
        outputGain: 1 / (1 + 2 * x),
      };
    case 4:
      return {
        kind: 'modDelay',
        delay: 0.02,
        rate: 0.2 + 4.8 * x,
        depth: 0.003 + 0.012 * x,
        feedback: 0.7 * y,
      };
    case 5:
      return { kind: 'filter', cutoff: 100 * 200 ** x, q: 0.7 + 20 * y };
    case 6:
      return {
        kind: 'compressor',
        threshold: -10 - 30 * x,
        ratio: 2 + 10 * x,
        knee: 10,
        attack: 0.003 + 0.097 * (1 - y),
        release: 0.05 + 0.45 * (1 - y),
        makeUp: 1 + 2 * x,
      };
    case 7:
      if (model === 'EP-1320')
        return {
          kind: 'modDelay',
          delay: 0.008,
          rate: 0.2 + 2.8 * x,
          depth: 0.002 + 0.006 * x,
          feedback: 0.5 * y,
        };
      return {
        kind: 'phaser',
        stages: [0, 1, 2, 3].map((k) => ({ frequency: 1000 + 500 * k, depth: 500 + 200 * k })),
        rate: 0.1 + 4.9 * x,
        feedback: 0.7 * y,
      };
    default:
      return { kind: 'off' };
  }
}

/** The distortion's 256-point tanh curve. */
export function distortionCurve(drive: number, points = 256): Float32Array {
  const curve = new Float32Array(points);
  for (let i = 0; i < points; i++) {
    const x = (i / (points - 1)) * 2 - 1;
    curve[i] = Math.tanh(drive * x);
  }
  return curve;
}
