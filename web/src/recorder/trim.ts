// The "Trim and Fade" value: which frames of a take are kept and how its ends fade, with the
// rules that keep it sound (at least 10 ms kept, fades never longer than what is kept).
import type { AudioAsset } from '../audio';

export interface TrimValue {
  start: number;
  end: number;
  fadeIn: number;
  fadeOut: number;
}

export type TrimHandle = 'start' | 'fadeIn' | 'fadeOut' | 'end';

/** The shortest kept range: 10 ms, at least one frame. */
export const minimumFrames = (rate: number) => Math.max(1, Math.round(rate * 0.01));

export const wholeTake = (length: number): TrimValue => ({
  start: 0,
  end: length,
  fadeIn: 0,
  fadeOut: 0,
});

export const isWholeTake = (v: TrimValue, length: number) =>
  v.start === 0 && v.end === length && v.fadeIn === 0 && v.fadeOut === 0;

const clamp = (v: number, lo: number, hi: number) => Math.min(Math.max(v, lo), hi);
const whole = (v: number) => (Number.isFinite(v) ? Math.round(v) : 0);

export function normalise(v: TrimValue, length: number, rate: number): TrimValue {
  const min = Math.min(minimumFrames(rate), length);
  const start = clamp(whole(v.start), 0, length - min);
  // Start never passes length − minimum, so the end always has room at or before the length.
  const end = clamp(whole(v.end), start + min, length);
  const kept = end - start;
  const fadeIn = clamp(whole(v.fadeIn), 0, kept);
  const fadeOut = clamp(whole(v.fadeOut), 0, kept - fadeIn);
  return { start, end, fadeIn, fadeOut };
}

/** Where a handle sits, in frames. */
export function handlePosition(v: TrimValue, handle: TrimHandle): number {
  switch (handle) {
    case 'start':
      return v.start;
    case 'end':
      return v.end;
    case 'fadeIn':
      return v.start + v.fadeIn;
    case 'fadeOut':
      return v.end - v.fadeOut;
  }
}

/** The value after a handle is dragged or moved to `position`. */
export function moveHandle(
  v: TrimValue,
  handle: TrimHandle,
  position: number,
  length: number,
  rate: number,
): TrimValue {
  const kept = v.end - v.start;
  const next = { ...v };
  if (handle === 'start') next.start = Math.min(position, v.end - 1);
  else if (handle === 'end') next.end = Math.max(position, v.start + 1);
  else if (handle === 'fadeIn') next.fadeIn = Math.min(position - v.start, kept - v.fadeOut);
  else next.fadeOut = Math.min(v.end - position, kept - v.fadeIn);
  return normalise(next, length, rate);
}

/** The value after a key on a handle, or null for a key that does nothing. */
export function keyOnHandle(
  v: TrimValue,
  handle: TrimHandle,
  key: string,
  shift: boolean,
  length: number,
  rate: number,
): TrimValue | null {
  const at = handlePosition(v, handle);
  const step = Math.round(rate * (shift ? 0.1 : 0.01));
  const moves: Record<string, number> = {
    ArrowLeft: at - step,
    ArrowDown: at - step,
    ArrowRight: at + step,
    ArrowUp: at + step,
    PageDown: at - rate,
    PageUp: at + rate,
    Home: 0,
    End: length,
  };
  if (!(key in moves)) return null;
  return moveHandle(v, handle, moves[key], length, rate);
}

/** The kept frames with the fades applied (a new asset; the take's audio is not touched). */
export function applyTrim(asset: AudioAsset, v: TrimValue): AudioAsset {
  const s = clamp(Math.floor(v.start), 0, asset.frameCount);
  const e = clamp(Math.floor(v.end), s, asset.frameCount);
  const n = e - s;
  const a = v.fadeIn;
  const b = v.fadeOut;
  const channels = asset.channels.map((ch) => {
    const out = ch.slice(s, e);
    for (let i = 0; i < n; i++) {
      let g = 1;
      if (a > 0 && i < a) g = Math.sin((i / a) * (Math.PI / 2));
      const back = n - 1 - i;
      if (b > 0 && back < b) g = Math.min(g, Math.sin((back / b) * (Math.PI / 2)));
      if (g !== 1) out[i] *= g;
    }
    return out;
  });
  return { sampleRate: asset.sampleRate, frameCount: n, channels };
}
