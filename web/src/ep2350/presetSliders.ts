// How the preset editor's sliders map positions to values, how values read, and the labels of
// effects and parameters. Frequencies use a cubic taper so the musical low end gets most of the
// slider instead of the first few pixels.
import type { OfferedParam } from './presetCheck';

export type Taper = 'linear' | 'up' | 'mirror';

export function taperOf(p: OfferedParam): Taper {
  if (p.name !== 'frequency') return 'linear';
  if (p.min === 0) return 'up';
  if (p.min === -p.max) return 'mirror';
  return 'linear';
}

/** The taper curve on 0..1. */
export const curve = (x: number) => 0.02 * x + 0.98 * x ** 3;

/** The x in 0..1 whose curve is y, by bisection. */
export function inverseCurve(y: number): number {
  let lo = 0;
  let hi = 1;
  for (let i = 0; i < 40; i++) {
    const mid = (lo + hi) / 2;
    if (curve(mid) < y) lo = mid;
    else hi = mid;
  }
  return (lo + hi) / 2;
}

const clamp = (v: number, p: OfferedParam) => Math.min(p.max, Math.max(p.min, v));

function stepOf(p: OfferedParam): number {
  const span = p.max - p.min;
  return span >= 1000 ? 1 : span >= 20 ? 0.1 : 0.01;
}

const roundTo = (v: number, step: number) => Number((Math.round(v / step) * step).toFixed(6));

/** The slider position (0..1) of a value. */
export function positionOf(value: number, p: OfferedParam): number {
  const v = clamp(value, p);
  switch (taperOf(p)) {
    case 'up':
      return inverseCurve(v / p.max);
    case 'mirror':
      return (1 + Math.sign(v) * inverseCurve(Math.abs(v) / p.max)) / 2;
    default:
      return p.max === p.min ? 0 : (v - p.min) / (p.max - p.min);
  }
}

/** The value at a slider position, rounded to the parameter's step and clamped. */
export function valueAt(position: number, p: OfferedParam): number {
  const x = Math.min(1, Math.max(0, position));
  let v: number;
  switch (taperOf(p)) {
    case 'up':
      v = curve(x) * p.max;
      break;
    case 'mirror': {
      const t = 2 * x - 1;
      v = Math.sign(t) * curve(Math.abs(t)) * p.max;
      break;
    }
    default:
      v = p.min + x * (p.max - p.min);
  }
  return clamp(roundTo(v, stepOf(p)), p);
}

/** A typed value: its leading number, clamped; undefined when it has none. */
export function typedValue(text: string, p: OfferedParam): number | undefined {
  const m = /^\s*[-+]?(\d+\.?\d*|\.\d+)([eE][-+]?\d+)?/.exec(text);
  if (!m) return undefined;
  const v = Number(m[0]);
  return Number.isFinite(v) ? clamp(v, p) : undefined;
}

export function valueText(effect: string, param: string, value: number): string {
  if (param === 'frequency') return `${Math.round(value)} Hz`;
  if (effect === 'SAMPLE' && param === 'pitch')
    return `${value > 0 ? '+' : ''}${value.toFixed(1)} st`;
  if ((effect === 'SAMPLE' && param === 'speed') || (effect === 'HARMONY' && param === 'pitch'))
    return `${value.toFixed(2)}x`;
  if (effect === 'DIST' && param === 'amount') return value.toFixed(1);
  return value.toFixed(2);
}

/** The value a parameter starts at when the user adds it. */
export function defaultValue(effect: string, p: OfferedParam): number {
  let v: number;
  if (p.name === 'frequency') v = effect === 'SSB' ? 0 : 800;
  else if (effect === 'SAMPLE' && p.name === 'pitch') v = 0;
  else if (
    (effect === 'SAMPLE' && p.name === 'speed') ||
    (effect === 'HARMONY' && p.name === 'pitch')
  )
    v = 1;
  else if (p.min <= 0 && p.max >= 0) v = 0;
  else v = Number(((p.min + p.max) / 2).toFixed(2));
  return clamp(v, p);
}

const WORDS: Record<string, string> = { q: 'Q', bus: 'BUS', lfo: 'LFO' };

export function paramLabel(name: string): string {
  return name
    .split(/[-_]/)
    .filter((w) => w !== '')
    .map((w) => WORDS[w.toLowerCase()] ?? w.charAt(0).toUpperCase() + w.slice(1))
    .join(' ');
}

export function effectLabel(effect: string): string {
  const e = effect.toUpperCase();
  return e === 'SSB' ? 'SSB' : e.charAt(0) + e.slice(1).toLowerCase();
}

export type ModulationKind = 'handle' | 'shake' | 'lfo';
const KIND_LABELS: Record<ModulationKind, string> = {
  handle: 'Handle',
  shake: 'Shake',
  lfo: 'LFO',
};

/** The hint under a slider that a routing moves. */
export function modulationHint(
  kind: ModulationKind,
  depth: unknown,
  value: number,
  effect: string,
  p: OfferedParam,
): string {
  const label = KIND_LABELS[kind];
  if (typeof depth !== 'number' || !Number.isFinite(depth)) return `${label} moves it`;
  const to = valueText(effect, p.name, clamp(value + depth, p));
  return depth >= 0
    ? `${label} adds up to +${depth} (to ${to})`
    : `${label} takes off up to ${Math.abs(depth)} (to ${to})`;
}
