// Size classes of the frame: compact below 600 px, medium from 600 px, expanded from 840 px, with
// 8 px of hysteresis on both limits so a window resting near a limit does not flicker.
import { valueStore } from './valueStore';

export type SizeClass = 'compact' | 'medium' | 'expanded';

export const MEDIUM_FROM = 600;
export const EXPANDED_FROM = 840;
export const HYSTERESIS = 8;

function plain(width: number): SizeClass {
  if (width >= EXPANDED_FROM) return 'expanded';
  if (width >= MEDIUM_FROM) return 'medium';
  return 'compact';
}

const rank: Record<SizeClass, number> = { compact: 0, medium: 1, expanded: 2 };

/** The size class for `width` when the frame was `previous` (null on first measure). */
export function nextSizeClass(previous: SizeClass | null, width: number): SizeClass {
  const candidate = plain(width);
  if (previous === null || candidate === previous) return candidate;
  // Moving by one class needs the width past the limit by the hysteresis.
  if (rank[candidate] > rank[previous]) {
    const limit = rank[previous] === 0 ? MEDIUM_FROM : EXPANDED_FROM;
    if (width < limit + HYSTERESIS) return previous;
    return plain(width - HYSTERESIS) === candidate ? candidate : plain(width - HYSTERESIS);
  }
  const limit = rank[previous] === 2 ? EXPANDED_FROM : MEDIUM_FROM;
  if (width >= limit - HYSTERESIS) return previous;
  return rank[plain(width + HYSTERESIS)] < rank[previous] ? plain(width + HYSTERESIS) : candidate;
}

/** Short: wider than high and less than 480 px high. */
export function isShort(width: number, height: number): boolean {
  return width > height && height < 480;
}

const currentClass = valueStore<SizeClass>('expanded');

/** The frame publishes its size class here; shared controls and pages read it. */
export function publishSizeClass(c: SizeClass): void {
  currentClass.set(c);
}

export function sizeClass(): SizeClass {
  return currentClass.get();
}

export function subscribeSizeClass(l: () => void): () => void {
  return currentClass.subscribe(l);
}
