// The horizontal slider's arithmetic on a 0..1 value: the bipolar snap to the middle, key and
// wheel steps (to the slider's own step where it has one).

export const MIDDLE_SNAP = 0.025;

export const clamp01 = (v: number) => Math.min(1, Math.max(0, v));

/** A bipolar slider rests at the middle when within 0.025 of it, unless Shift is held. */
export const snapToMiddle = (v: number, bipolar: boolean, shift: boolean) =>
  bipolar && !shift && Math.abs(v - 0.5) < MIDDLE_SNAP ? 0.5 : clamp01(v);

/** The next value up or down: 0.01 (0.1 large), or the next multiple of the step. */
function stepFrom(v: number, dir: 1 | -1, large: boolean, step?: number): number {
  if (!step || step <= 0) return clamp01(v + dir * (large ? 0.1 : 0.01));
  const size = large ? Math.max(step * 10, 0.1) : step;
  const k = v / size;
  const next = dir > 0 ? Math.floor(k + 1e-9) + 1 : Math.ceil(k - 1e-9) - 1;
  return clamp01(Math.round(next * size * 1e6) / 1e6);
}

export function sliderKey(v: number, key: string, shift: boolean, step?: number): number | null {
  switch (key) {
    case 'ArrowUp':
    case 'ArrowRight':
      return stepFrom(v, 1, shift, step);
    case 'ArrowDown':
    case 'ArrowLeft':
      return stepFrom(v, -1, shift, step);
    case 'PageUp':
      return stepFrom(v, 1, true, step);
    case 'PageDown':
      return stepFrom(v, -1, true, step);
    case 'Home':
      return 0;
    case 'End':
      return 1;
    default:
      return null;
  }
}

/** One wheel notch while the slider has the focus: 0.05, or 0.01 with Shift; up increases. */
export const sliderWheel = (v: number, deltaY: number, shift: boolean) =>
  clamp01(v + (deltaY < 0 ? 1 : -1) * (shift ? 0.01 : 0.05));
