// The parameter knob's arithmetic: quantising towards where a change came from, drag travel
// with fine control and a bipolar dead zone, key steps, and the value texts and their parsers.

export interface KnobRange {
  min: number;
  max: number;
  step?: number;
  bipolar?: boolean;
  center?: number;
}

const round6 = (v: number) => Math.round(v * 1e6) / 1e6;

/**
 * A value on the knob's grid. A decrease rounds up and an increase rounds down, so a small
 * turn never jumps past the step the user was moving towards.
 */
export function quantise(value: number, r: KnobRange, direction: -1 | 0 | 1 = 0): number {
  if (value <= r.min) return r.min;
  if (value >= r.max) return r.max;
  const step = r.step && r.step > 0 ? r.step : 1;
  const k = (value - r.min) / step;
  const rounded =
    direction < 0 ? Math.ceil(k - 1e-9) : direction > 0 ? Math.floor(k + 1e-9) : Math.round(k);
  return round6(Math.min(r.max, r.min + rounded * step));
}

export const defaultValue = (r: KnobRange, given?: number) =>
  given ?? (r.bipolar ? (r.center ?? 0) : r.min);

export const DRAG_TRAVEL_PX = 200;
export const TOUCH_TRAVEL_PX = 250;
export const DEAD_ZONE = 0.025;

/**
 * The value after a drag of `travelPx` (up positive) from `from`; fine control moves at a
 * tenth of the speed and passes through the dead zone.
 */
export function dragValue(
  from: number,
  travelPx: number,
  r: KnobRange,
  opts: { touch?: boolean; fine?: boolean } = {},
): number {
  const span = r.max - r.min;
  const travel = opts.touch ? TOUCH_TRAVEL_PX : DRAG_TRAVEL_PX;
  const raw = from + (travelPx / travel) * span * (opts.fine ? 0.1 : 1);
  let v = raw;
  if (r.bipolar && !opts.fine) {
    const c = r.center ?? 0;
    if (Math.abs(raw - c) <= DEAD_ZONE * span) v = c;
  }
  return quantise(v, r, Math.sign(v - from) as -1 | 0 | 1);
}

export type KnobKey = 'up' | 'down' | 'bigUp' | 'bigDown' | 'min' | 'max';

export function knobKey(key: string, shift: boolean): KnobKey | null {
  switch (key) {
    case 'ArrowUp':
    case 'ArrowRight':
      return shift ? 'bigUp' : 'up';
    case 'ArrowDown':
    case 'ArrowLeft':
      return shift ? 'bigDown' : 'down';
    case 'PageUp':
      return 'bigUp';
    case 'PageDown':
      return 'bigDown';
    case 'Home':
      return 'min';
    case 'End':
      return 'max';
    default:
      return null;
  }
}

export const largeStep = (r: KnobRange) => Math.max(r.step ?? 1, (r.max - r.min) / 10);

export function keyValue(value: number, key: KnobKey, r: KnobRange): number {
  const step = r.step ?? 1;
  switch (key) {
    case 'min':
      return r.min;
    case 'max':
      return r.max;
    case 'up':
      return quantise(value + step, r, 1);
    case 'down':
      return quantise(value - step, r, -1);
    case 'bigUp':
      return quantise(value + largeStep(r), r, 1);
    case 'bigDown':
      return quantise(value - largeStep(r), r, -1);
  }
}

/** One wheel notch while the knob has the focus. */
export function wheelValue(value: number, deltaY: number, r: KnobRange, shift: boolean): number {
  const step = r.step ?? 1;
  const notch = shift ? step : Math.max(step, (r.max - r.min) / 20);
  const dir = deltaY < 0 ? 1 : -1;
  return quantise(value + dir * notch, r, dir as 1 | -1);
}

/** Angle of the pointer in degrees, -135 at the minimum to +135 at the maximum. */
export const knobAngle = (value: number, r: KnobRange) =>
  -135 + (270 * (value - r.min)) / (r.max - r.min || 1);

const numberOrNull = (text: string): number | null => {
  const t = text.trim();
  if (t === '') return null;
  const v = Number(t);
  return Number.isFinite(v) ? v : null;
};

export const pitchText = (v: number) => (v > 0 ? `+${v} st` : `${v} st`);
export const parsePitch = (text: string) => numberOrNull(text.replace(/st/i, ''));

export const panText = (v: number) => (v === 0 ? 'C' : v < 0 ? `L${-v}` : `R${v}`);

export function parsePan(text: string): number | null {
  const t = text.trim().toUpperCase();
  if (t === 'C') return 0;
  const m = /^([LR])\s*(\d+(?:\.\d+)?)$/.exec(t);
  if (m) return (m[1] === 'L' ? -1 : 1) * Number(m[2]);
  return numberOrNull(t);
}

export const levelText = (v: number) => `${v.toFixed(1)} dB`;
export const parseLevel = (text: string) =>
  numberOrNull(text.replace(/dbfs/i, '').replace(/db/i, '').replace('+', ''));

export const percentText = (v: number) => `${Math.round(v)}%`;
export const parsePercent = (text: string) => numberOrNull(text.replace('%', ''));
