// The chip row's rules, apart from the page: which chip the arrow keys choose, how far the row
// scrolls to show the chosen chip, and at which edges more chips lie.
export const CHIP_SCROLL_SPARE_PX = 24;

/** The enabled chip an arrow, Home or End key moves the choice to, wrapping around. */
export function chipKeyTarget(
  key: string,
  rtl: boolean,
  enabled: readonly boolean[],
  current: number,
): number | null {
  const order = enabled.map((on, i) => (on ? i : -1)).filter((i) => i >= 0);
  if (order.length === 0) return null;
  if (key === 'Home') return order[0];
  if (key === 'End') return order[order.length - 1];
  let delta = 0;
  if (key === 'ArrowRight') delta = rtl ? -1 : 1;
  else if (key === 'ArrowLeft') delta = rtl ? 1 : -1;
  else if (key === 'ArrowDown') delta = 1;
  else if (key === 'ArrowUp') delta = -1;
  if (delta === 0) return null;
  const pos = order.indexOf(current);
  if (pos < 0) return order[delta > 0 ? 0 : order.length - 1];
  return order[(pos + delta + order.length) % order.length];
}

/** The scroll offset that shows a chip with room to spare, or the offset unchanged. */
export function chipScroll(
  scrollLeft: number,
  viewWidth: number,
  chipLeft: number,
  chipWidth: number,
): number {
  if (chipLeft - CHIP_SCROLL_SPARE_PX < scrollLeft)
    return Math.max(0, chipLeft - CHIP_SCROLL_SPARE_PX);
  if (chipLeft + chipWidth + CHIP_SCROLL_SPARE_PX > scrollLeft + viewWidth)
    return chipLeft + chipWidth + CHIP_SCROLL_SPARE_PX - viewWidth;
  return scrollLeft;
}

/** Which edges fade: those beyond which more chips lie. */
export const chipFades = (scrollLeft: number, scrollWidth: number, viewWidth: number) => ({
  start: scrollLeft > 0.5,
  end: scrollLeft + viewWidth < scrollWidth - 0.5,
});
