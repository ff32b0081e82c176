// The waveform view's geometry, column peaks and marker rules, kept apart from drawing so a
// drag that would cross its partner or a column that misses its loudest frame shows in a test.

export type MarkerId = 'start' | 'end' | 'loopStart' | 'loopEnd';

/** The least gap between a marker and its partner (seconds). */
export const MIN_MARKER_GAP = 0.001;
/** Travel before a press on overlapping handles decides which one moves. */
export const PARTNER_DECIDE_PX = 3;

export const MARKER_NAMES: Record<MarkerId, string> = {
  start: 'Start',
  end: 'End',
  loopStart: 'Loop Start',
  loopEnd: 'Loop End',
};

export const MARKER_TOKENS: Record<MarkerId, { token: string; fallback: string }> = {
  start: { token: '--kn-marker-in', fallback: '#22C55E' },
  end: { token: '--kn-marker-out', fallback: '#EF4444' },
  loopStart: { token: '--kn-marker-loop-start', fallback: '#228BE6' },
  loopEnd: { token: '--kn-marker-loop-end', fallback: '#22B8CF' },
};

export const PARTNER: Record<MarkerId, MarkerId> = {
  start: 'end',
  end: 'start',
  loopStart: 'loopEnd',
  loopEnd: 'loopStart',
};

export const isStartSide = (m: MarkerId) => m === 'start' || m === 'loopStart';

/** What the peaks read of decoded audio. */
export interface PeakSource {
  readonly length: number;
  readonly numberOfChannels: number;
  getChannelData(channel: number): Float32Array;
}

export interface ViewGeometry {
  /** Drawing width in px. */
  width: number;
  duration: number;
  zoom: number;
  zoomStart: number;
}

export const drawingInset = (editable: boolean, coarse: boolean) =>
  editable ? (coarse ? 28 : 24) : 0;

export const drawingWidth = (width: number, inset: number) => Math.max(1, width - 2 * inset);

const dur = (d: number) => (d > 0 && Number.isFinite(d) ? d : 1);

export const timeToX = (t: number, g: ViewGeometry) =>
  (t / dur(g.duration) - g.zoomStart) * g.zoom * g.width;

export const xToTime = (x: number, g: ViewGeometry) =>
  (x / (g.zoom * g.width) + g.zoomStart) * dur(g.duration);

/** Seconds one pixel of the drawing spans: a keyboard step. */
export const pixelStep = (g: ViewGeometry) => dur(g.duration) / (g.zoom * g.width);

export interface ColumnPeaks {
  low: Float32Array;
  high: Float32Array;
}

/**
 * Least and greatest sample of all channels per pixel column of the visible part; a column that
 * spans less than one frame reads the nearest one, so a zoomed-in view has no gaps.
 */
export function columnPeaks(
  audio: PeakSource,
  width: number,
  zoom = 1,
  zoomStart = 0,
): ColumnPeaks {
  const columns = Math.max(1, Math.floor(width));
  const low = new Float32Array(columns);
  const high = new Float32Array(columns);
  const n = audio.length;
  if (n <= 0) return { low, high };
  const first = Math.floor(zoomStart * n);
  const last = Math.min(n, Math.ceil((zoomStart + 1 / zoom) * n));
  const f = Math.max(0, last - first) / columns;
  const data: Float32Array[] = [];
  for (let c = 0; c < audio.numberOfChannels; c++) data.push(audio.getChannelData(c));
  for (let col = 0; col < columns; col++) {
    let from = first + Math.floor(col * f);
    let to = Math.min(first + Math.floor((col + 1) * f), last);
    if (to <= from) {
      from = Math.min(from, n - 1);
      to = from + 1;
    }
    let lo = 0;
    let hi = 0;
    for (const ch of data)
      for (let i = from; i < to; i++) {
        const v = ch[i];
        if (v < lo) lo = v;
        if (v > hi) hi = v;
      }
    low[col] = lo;
    high[col] = hi;
  }
  return { low, high };
}

export interface MarkerTimes {
  start: number;
  end: number;
  /** Absent or negative: no loop. */
  loopStart?: number;
  loopEnd?: number;
}

const isSet = (v: number | undefined): v is number => v !== undefined && v >= 0;

/** Where a marker may go, held off its partner by the least gap. */
export function markerBounds(m: MarkerId, t: MarkerTimes, duration: number): [number, number] {
  const d = dur(duration);
  switch (m) {
    case 'start':
      return [0, t.end - MIN_MARKER_GAP];
    case 'end':
      return [t.start + MIN_MARKER_GAP, d];
    case 'loopStart':
      return [0, (isSet(t.loopEnd) ? t.loopEnd : d) - MIN_MARKER_GAP];
    case 'loopEnd':
      return [(isSet(t.loopStart) ? t.loopStart : 0) + MIN_MARKER_GAP, d];
  }
}

export function clampMarker(m: MarkerId, value: number, t: MarkerTimes, duration: number): number {
  const [lo, hi] = markerBounds(m, t, duration);
  return Math.min(hi, Math.max(lo, value));
}

/** Reach in px of a marker line for the pointer's kind. */
export const markerReach = (pointerType: string) => (pointerType === 'mouse' ? 8 : 22);

/** The first marker within reach of x, tried loop markers first. */
export function markerAt(
  x: number,
  t: MarkerTimes,
  g: ViewGeometry,
  reach: number,
  editable: ReadonlySet<MarkerId>,
): MarkerId | null {
  const order: MarkerId[] = ['loopStart', 'loopEnd', 'start', 'end'];
  for (const m of order) {
    if (!editable.has(m)) continue;
    const v = t[m];
    if (!isSet(v)) continue;
    if (Math.abs(timeToX(v, g) - x) < reach) return m;
  }
  return null;
}

/**
 * Which of two overlapping handles a drag moves once it has travelled far enough: left goes to
 * the start-side marker and right to the end-side one; null until the travel decides.
 */
export function resolveOverlap(
  pressed: MarkerId,
  dx: number,
  partnerEditable: boolean,
): MarkerId | null {
  if (!partnerEditable) return pressed;
  if (Math.abs(dx) < PARTNER_DECIDE_PX) return null;
  const pair: [MarkerId, MarkerId] = isStartSide(pressed)
    ? [pressed, PARTNER[pressed]]
    : [PARTNER[pressed], pressed];
  return dx < 0 ? pair[0] : pair[1];
}

export type HandleKey = 'back' | 'forward' | 'back10' | 'forward10' | 'home' | 'end';

export function handleKey(key: string, shift: boolean): HandleKey | null {
  switch (key) {
    case 'ArrowLeft':
    case 'ArrowDown':
      return shift ? 'back10' : 'back';
    case 'ArrowRight':
    case 'ArrowUp':
      return shift ? 'forward10' : 'forward';
    case 'PageDown':
      return 'back10';
    case 'PageUp':
      return 'forward10';
    case 'Home':
      return 'home';
    case 'End':
      return 'end';
    default:
      return null;
  }
}

/** A marker moved by a handle key, clamped into its bounds. */
export function keyMove(m: MarkerId, key: HandleKey, t: MarkerTimes, g: ViewGeometry): number {
  const [lo, hi] = markerBounds(m, t, g.duration);
  const step = pixelStep(g);
  const now = t[m] ?? 0;
  const next =
    key === 'home'
      ? lo
      : key === 'end'
        ? hi
        : now + step * (key === 'back' ? -1 : key === 'forward' ? 1 : key === 'back10' ? -10 : 10);
  return Math.min(hi, Math.max(lo, next));
}

/** The time ruler's label: whole milliseconds under one second, else seconds. */
export const rulerLabel = (t: number) => (t < 1 ? `${Math.round(t * 1000)}ms` : `${t.toFixed(2)}s`);

/** Side of a read-only view's start and end flags. */
export const bottomFlagSide = (h: number) => Math.max(6, Math.min(10, 0.05 * h));
export const topFlagSide = (h: number) => Math.max(4, Math.min(10, 0.05 * h));

export interface PlayheadMark {
  position: number;
  opacity: number;
}

/** The forms the playback-position input takes, as positions with opacities. */
export function playheadMarks(input: number | number[] | PlayheadMark[] | null | undefined) {
  if (input === null || input === undefined) return [];
  const list: PlayheadMark[] = (Array.isArray(input) ? input : [input]).map((p) =>
    typeof p === 'number' ? { position: p, opacity: 1 } : p,
  );
  return list.filter((p) => p.position >= 0 && p.opacity > 0);
}

/** Zoom of a view: level 1..64 with the left edge kept so the view stays inside the sample. */
export interface Zoom {
  level: number;
  start: number;
}

export const MAX_ZOOM = 64;

export function clampZoom(level: number, start: number): Zoom {
  const l = Math.min(MAX_ZOOM, Math.max(1, level));
  if (l <= 1) return { level: 1, start: 0 };
  return { level: l, start: Math.min(1 - 1 / l, Math.max(0, start)) };
}

/** A new level keeping the view's centre. */
export function zoomAroundCentre(z: Zoom, level: number): Zoom {
  const centre = z.start + 0.5 / z.level;
  return clampZoom(level, centre - 0.5 / Math.min(MAX_ZOOM, Math.max(1, level)));
}

export const zoomIn = (z: Zoom) => zoomAroundCentre(z, z.level * 2);
export const zoomOut = (z: Zoom) => zoomAroundCentre(z, z.level / 2);

/** The wheel: pan sideways (Shift or a sideways wheel) or zoom around the pointer's fraction. */
export function wheelZoom(
  z: Zoom,
  dx: number,
  dy: number,
  shift: boolean,
  pointerFraction: number,
): Zoom {
  if (shift || Math.abs(dx) > Math.abs(dy)) {
    const delta = shift && dx === 0 ? dy : dx;
    return clampZoom(z.level, z.start + Math.sign(delta) * (0.05 / z.level));
  }
  const level = Math.min(MAX_ZOOM, Math.max(1, z.level * 2 ** (-dy / 300)));
  if (level <= 1) return { level: 1, start: 0 };
  const at = z.start + pointerFraction / z.level;
  return clampZoom(level, at - pointerFraction / level);
}

/** Two releases of the primary button within this time and distance make a double tap. */
export const DOUBLE_TAP_MS = 350;
export const DOUBLE_TAP_PX = 24;

/** Tells a double tap (or click) from a drag: a press that moved too far never counts. */
export class DoubleTapDetector {
  constructor(
    private readonly ms = DOUBLE_TAP_MS,
    private readonly px = DOUBLE_TAP_PX,
  ) {}

  private press: { x: number; y: number; moved: boolean } | null = null;
  private last: { t: number; x: number; y: number } | null = null;

  down(x: number, y: number): void {
    this.press = { x, y, moved: false };
  }

  move(x: number, y: number): void {
    const p = this.press;
    if (p && Math.hypot(x - p.x, y - p.y) > this.px) p.moved = true;
  }

  /** True when this release completes a double tap. */
  up(t: number, x: number, y: number): boolean {
    const p = this.press;
    this.press = null;
    if (!p || p.moved) {
      this.last = null;
      return false;
    }
    const l = this.last;
    if (l && t - l.t <= this.ms && Math.hypot(x - l.x, y - l.y) <= this.px) {
      this.last = null;
      return true;
    }
    this.last = { t, x, y };
    return false;
  }
}

export const DOUBLE_TAP_LEVEL = 4;

/** A double tap: back to the whole sample when zoomed, else level 4 centred on the tap. */
export function doubleTapZoom(z: Zoom, pointerFraction: number): Zoom {
  if (z.level > 1) return { level: 1, start: 0 };
  const at = z.start + pointerFraction / z.level;
  return clampZoom(DOUBLE_TAP_LEVEL, at - 0.5 / DOUBLE_TAP_LEVEL);
}

/** The scroll bar's thumb under a zoomed view, in per cent of the bar. */
export const zoomThumb = (z: Zoom) => ({ left: z.start * 100, width: 100 / z.level });

/**
 * Where a press on the scroll bar grabs the thumb: the grabbed point on the thumb when the press
 * is on it, else its middle (the thumb jumps to centre on the press).
 */
export function thumbGrab(z: Zoom, pressFraction: number): number {
  const inside = pressFraction >= z.start && pressFraction <= z.start + 1 / z.level;
  return inside ? pressFraction - z.start : 0.5 / z.level;
}

/** The view after the thumb was dragged to put its grabbed point under the pointer. */
export const thumbDrag = (z: Zoom, pointerFraction: number, grab: number): Zoom =>
  clampZoom(z.level, pointerFraction - grab);

/** Sample Tools' reach: a press this close to a marker grabs it, for any pointer. */
export const ZONE_REACH_PX = 40;
/** A tap that moved further than this is not a tap. */
export const TAP_SLOP_PX = 10;

/**
 * The markers a press can reach at its height: with the loop shown, the top fifth reaches only
 * the loop markers and the bottom fifth only start and end.
 */
export function zoneMarkers(
  yFraction: number,
  loopShown: boolean,
  editable: ReadonlySet<MarkerId>,
): Set<MarkerId> {
  const loops: MarkerId[] = ['loopStart', 'loopEnd'];
  const ends: MarkerId[] = ['start', 'end'];
  const wanted = !loopShown
    ? ends
    : yFraction < 0.2
      ? loops
      : yFraction > 0.8
        ? ends
        : [...loops, ...ends];
  return new Set(wanted.filter((m) => editable.has(m)));
}

/** The reachable marker nearest x (the first in list order on a tie). */
export function nearestMarker(
  x: number,
  t: MarkerTimes,
  g: ViewGeometry,
  allowed: ReadonlySet<MarkerId>,
): MarkerId | null {
  let best: MarkerId | null = null;
  let distance = Infinity;
  for (const m of ['loopStart', 'loopEnd', 'start', 'end'] as MarkerId[]) {
    const v = t[m];
    if (!allowed.has(m) || !isSet(v)) continue;
    const d = Math.abs(timeToX(v, g) - x);
    if (d < distance) {
      distance = d;
      best = m;
    }
  }
  return best;
}
