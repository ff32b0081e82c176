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

/** A sideways or held touch arms the slider; a mostly vertical one is the page's scroll. */
export const TOUCH_DECIDE_PX = 8;
export const TOUCH_HOLD_MS = 180;
const TOUCH_HOLD_IGNORE_PX = 10;

export class SliderTouch {
  phase: 'waiting' | 'dragging' | 'scrolling' = 'waiting';
  private ignore = 0;

  constructor(
    private readonly x: number,
    private readonly y: number,
    readonly from: number,
    private readonly width: number,
  ) {}

  /** The touch stayed: it arms, and its first 10 px of movement are ignored. */
  hold(): void {
    if (this.phase !== 'waiting') return;
    this.phase = 'dragging';
    this.ignore = TOUCH_HOLD_IGNORE_PX;
  }

  /** The value under an armed touch, or null while waiting or scrolling. */
  move(x: number, y: number): number | null {
    const dx = x - this.x;
    const dy = y - this.y;
    if (this.phase === 'waiting') {
      if (Math.hypot(dx, dy) <= TOUCH_DECIDE_PX) return null;
      this.phase = Math.abs(dx) > Math.abs(dy) ? 'dragging' : 'scrolling';
    }
    if (this.phase !== 'dragging') return null;
    const travel = dx - dy;
    const counted = Math.sign(travel) * Math.max(0, Math.abs(travel) - this.ignore);
    return clamp01(this.from + counted / Math.max(1, this.width));
  }
}
