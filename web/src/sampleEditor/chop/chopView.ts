// The chop window's view under touch and its audition playhead, as plain numbers: two fingers
// pinch-zoom around their midpoint, one finger pans while zoomed, a press that barely moves is
// a tap (so it still places a marker), and the playhead's place in the source.

export interface ChopView {
  start: number;
  span: number;
}

/** How far a press may move, in pixels, and still count as a tap. */
export const TAP_DISTANCE_PX = 8;
/** An audition not playing this long after it was asked for shows no playhead. */
export const PLAYHEAD_START_WAIT_MS = 250;
/** With reduced motion the playhead moves at most this often. */
export const REDUCED_MOTION_STEP_MS = 250;

export const isTap = (dx: number, dy: number) => Math.hypot(dx, dy) <= TAP_DISTANCE_PX;

function fitted(start: number, span: number, length: number, smallest: number): ChopView {
  const s = Math.max(Math.min(smallest, length), Math.min(length, Math.round(span)));
  return { span: s, start: Math.max(0, Math.min(length - s, Math.round(start))) };
}

export interface Pinch {
  /** The fingers' midpoint, in pixels from the view's left edge. */
  mid: number;
  distance: number;
}

/** The view after a pinch from `from` to `to`: the frame under the first midpoint follows it. */
export function pinchView(
  begun: ChopView,
  from: Pinch,
  to: Pinch,
  width: number,
  length: number,
  smallest: number,
): ChopView {
  if (!(width > 0) || !(from.distance > 0) || !(to.distance > 0)) return begun;
  const anchor = begun.start + (from.mid / width) * begun.span;
  const span = fitted(0, (begun.span * from.distance) / to.distance, length, smallest).span;
  return fitted(anchor - (to.mid / width) * span, span, length, smallest);
}

/** The view after one finger moved `dx` pixels; a whole-sample view does not pan. */
export function panView(begun: ChopView, dx: number, width: number, length: number): ChopView {
  if (begun.span >= length || !(width > 0)) return begun;
  return fitted(begun.start - (dx * begun.span) / width, begun.span, length, 1);
}

export interface Audition {
  start: number;
  end: number;
  looped: boolean;
  /** Source frames per second at which it plays. */
  rate: number;
  /** When the sound began, in milliseconds. */
  startedAt: number;
}

/** Where an audition's playhead stands in source frames, or null once a single play ended. */
export function auditionFrame(a: Audition, now: number): number | null {
  const length = a.end - a.start;
  if (!(length > 0)) return null;
  const played = Math.max(0, ((now - a.startedAt) / 1000) * a.rate);
  if (a.looped) return a.start + (played % length);
  return played >= length ? null : a.start + played;
}

/** Whether the playhead is drawn again at `now` (every frame, or every 250 ms with reduced motion). */
export const playheadDue = (lastDrawn: number | null, now: number, reducedMotion: boolean) =>
  lastDrawn === null || !reducedMotion || now - lastDrawn >= REDUCED_MOTION_STEP_MS;

/** Whether an audition that began `startedAt` after being asked for at `askedAt` shows a playhead. */
export const playheadShown = (askedAt: number, startedAt: number) =>
  startedAt - askedAt <= PLAYHEAD_START_WAIT_MS;
