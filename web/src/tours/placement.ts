// Where the step popover sits: clear of controls a page marks `data-tour-keep-clear` (bars the
// user needs to see while the tour talks about them).
export interface Box {
  top: number;
  left: number;
  width: number;
  height: number;
}

export const KEEP_CLEAR_GAP = 8;

const overlaps = (a: Box, b: Box, gap: number) =>
  a.left < b.left + b.width &&
  b.left < a.left + a.width &&
  a.top < b.top + b.height + gap &&
  b.top - gap < a.top + a.height;

/** The popover's top, moved above every marked element it would cover. */
export function keepClearTop(popover: Box, keepClear: Box[]): number {
  let top = popover.top;
  // Each move only goes up, so at most one pass per element is needed.
  for (let pass = 0; pass <= keepClear.length; pass++) {
    const hit = keepClear.find((b) => overlaps({ ...popover, top }, b, KEEP_CLEAR_GAP));
    if (!hit) break;
    top = hit.top - KEEP_CLEAR_GAP - popover.height;
  }
  return top;
}
