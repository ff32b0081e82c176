// What the editor may write into a pattern. A pattern whose layout or events it does not fully
// understand plays but is never changed, so saving it cannot lose what it does not know.
import { expectedPatternHeaderFlag, getPatternBars, padNumberOfAddress } from '../codec/pattern';
import type { PatternRecord } from '../codec/types';
import type { ReadOnlyReason } from './refusals';
import { TICKS_PER_BAR } from './time';

/** Most events a pattern can hold: 255 with the 4-byte header, 65,534 with the 6-byte one. */
export function patternEventLimit(headerSize: number): number {
  return headerSize === 6 ? 65_534 : 255;
}

/** Notes this long or longer do not fit what the editor writes. */
export const LONGEST_EDITABLE_NOTE = 255;

export function patternReadOnlyReason(pattern: PatternRecord): ReadOnlyReason | null {
  const bars = getPatternBars(pattern);
  if (bars === null || (pattern.version & 0xff) !== expectedPatternHeaderFlag(pattern.headerSize))
    return 'unknown-header';
  const length = pattern.headerSize + 8 * pattern.events.length + pattern.trailingBytes.length;
  if (
    pattern.eventCount !== pattern.events.length ||
    (pattern.rawBytes !== undefined && pattern.rawBytes.length !== length) ||
    pattern.events.some((e) => e.type === 'note' && padNumberOfAddress(e.padAddress) === null)
  )
    return 'unknown-events';
  if (pattern.events.some((e) => e.type === 'note' && e.duration > LONGEST_EDITABLE_NOTE))
    return 'long-notes';
  const end = bars * TICKS_PER_BAR;
  if (pattern.events.some((e) => e.tick >= end)) return 'notes-past-end';
  return null;
}
