// The magnifier shown while a marker handle is dragged: a close view of the waveform around the
// marker, so it can be set on a zero crossing or a transient the full view is too coarse for.
import type { PeakSource } from './waveformModel';

export const MAGNIFIER_CARD_WIDTH = 208;
export const MAGNIFIER_CARD_HEIGHT = 84;
export const PICTURE_WIDTH = 190;
export const PICTURE_HEIGHT = 48;
const BAR_EVERY_PX = 2;
const BAR_SCALE_PX = 20;
const EDGE_PX = 4;
const TOP_ROOM_PX = 96;

export interface PeakRange {
  first: number;
  end: number;
  buckets: number;
}

/** The frames read for the picture: the visible range widened by a twelfth on each side. */
export function magnifierRange(
  frames: number,
  zoom: number,
  zoomStart: number,
  viewWidth: number,
): PeakRange {
  const vFirst = Math.floor(zoomStart * frames);
  const vEnd = Math.min(frames, Math.ceil((zoomStart + 1 / zoom) * frames));
  const widen = Math.floor((vEnd - vFirst) / 12);
  const first = Math.max(0, vFirst - widen);
  const end = Math.min(frames, vEnd + widen);
  const perPixel = (vEnd - vFirst) / Math.max(1, viewWidth);
  const buckets = Math.max(1, Math.round(((end - first) / Math.max(1e-9, perPixel)) * 4));
  return { first, end, buckets };
}

export interface BucketPeaks extends PeakRange {
  low: Float32Array;
  high: Float32Array;
}

/** Low and high of each bucket over all channels, reading every k-th frame of long buckets. */
export function bucketPeaks(src: PeakSource, range: PeakRange): BucketPeaks {
  const { first, end, buckets } = range;
  const low = new Float32Array(buckets);
  const high = new Float32Array(buckets);
  const per = (end - first) / buckets;
  const k = Math.max(1, Math.floor(per / 64));
  const channels = Array.from({ length: src.numberOfChannels }, (_, c) => src.getChannelData(c));
  for (let b = 0; b < buckets; b++) {
    const a = first + Math.floor(b * per);
    const z = Math.min(end, first + Math.floor((b + 1) * per));
    let lo = 0;
    let hi = 0;
    for (const data of channels)
      for (let i = a; i < z; i += k) {
        const v = data[i];
        if (v < lo) lo = v;
        if (v > hi) hi = v;
      }
    low[b] = lo;
    high[b] = hi;
  }
  return { ...range, low, high };
}

export interface MagnifierBars {
  low: Float32Array;
  high: Float32Array;
  gain: number;
  /** Each bar's x in the picture. */
  step: number;
}

/** The picture's bars: one sixth of the visible time centred on the marker, one bar every 2 px. */
export function magnifierBars(
  peaks: BucketPeaks,
  markerFrame: number,
  visibleFrames: number,
): MagnifierBars {
  const count = Math.floor(PICTURE_WIDTH / BAR_EVERY_PX);
  const span = visibleFrames / 6;
  const from = markerFrame - span / 2;
  const per = (peaks.end - peaks.first) / peaks.buckets;
  const low = new Float32Array(count);
  const high = new Float32Array(count);
  let loudest = 0;
  for (let i = 0; i < count; i++) {
    const a = from + (i * span) / count;
    const z = from + ((i + 1) * span) / count;
    const ba = Math.max(0, Math.floor((a - peaks.first) / per));
    const bz = Math.min(peaks.buckets, Math.max(ba + 1, Math.ceil((z - peaks.first) / per)));
    let lo = 0;
    let hi = 0;
    if (z > peaks.first && a < peaks.end)
      for (let b = ba; b < bz; b++) {
        if (peaks.low[b] < lo) lo = peaks.low[b];
        if (peaks.high[b] > hi) hi = peaks.high[b];
      }
    low[i] = lo;
    high[i] = hi;
    loudest = Math.max(loudest, -lo, hi);
  }
  return { low, high, gain: magnifierGain(loudest), step: BAR_EVERY_PX };
}

/** Quiet passages are lifted (at most 16 times) so their shape shows. */
export const magnifierGain = (loudest: number) =>
  loudest < 0.001 ? 1 : Math.min(16, 0.9 / loudest);

/** Bar extent from the middle line, in px, for a peak value. */
export const barExtent = (peak: number, gain: number) => peak * BAR_SCALE_PX * gain;

export interface Placement {
  left: number;
  top: number;
  /** Inside the view at its top, for lack of room above. */
  inside: boolean;
}

/** Where the card sits, in window coordinates. */
export function magnifierPlacement(
  view: { left: number; top: number; right: number },
  markerX: number,
  windowWidth: number,
): Placement {
  const w = MAGNIFIER_CARD_WIDTH;
  if (view.top < TOP_ROOM_PX) {
    const leftHalf = markerX < (view.left + view.right) / 2;
    return {
      left: leftHalf ? view.right - EDGE_PX - w : view.left + EDGE_PX,
      top: view.top,
      inside: true,
    };
  }
  const lo = Math.max(view.left, 0) + EDGE_PX;
  const hi = Math.min(view.right, windowWidth) - EDGE_PX - w;
  return {
    left: Math.max(lo, Math.min(hi, markerX - w / 2)),
    top: view.top - EDGE_PX - MAGNIFIER_CARD_HEIGHT,
    inside: false,
  };
}

/** A colour whose red, green and blue are nearly equal. */
export function isGrey(colour: string): boolean {
  const m = /^#([0-9a-f]{6})$/i.exec(colour.trim());
  if (!m) return false;
  const n = parseInt(m[1], 16);
  const [r, g, b] = [(n >> 16) & 255, (n >> 8) & 255, n & 255];
  return Math.max(r, g, b) - Math.min(r, g, b) <= 16;
}
