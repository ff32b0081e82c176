// When a requested table gives way to the list: the grid is wider than its box, or a button cell
// of the first rows overflows. The list keeps the width the table needed and gives way back
// once the box has grown by that plus 24 px, or when the columns or the font size change.

export const SLACK = 1;
export const GROW_BACK = 24;
export const CHECKED_ROWS = 20;

export interface LayoutState {
  shown: 'table' | 'list';
  /** The box width the table needed when it fell back. */
  needed?: number;
  columns: string;
  fontSize: number;
}

export interface LayoutMeasure {
  boxWidth: number;
  gridWidth?: number;
  /** How far the widest overflowing button cell sticks out, 0 when none does. */
  cellOverflow?: number;
  columns: string;
  fontSize: number;
}

export function initialLayout(
  requested: 'table' | 'list',
  columns: string,
  fontSize: number,
): LayoutState {
  return { shown: requested, columns, fontSize };
}

export function nextLayout(
  state: LayoutState,
  requested: 'table' | 'list',
  m: LayoutMeasure,
): LayoutState {
  if (requested === 'list') return { shown: 'list', columns: m.columns, fontSize: m.fontSize };
  if (state.shown === 'table') {
    const over = Math.max((m.gridWidth ?? 0) - m.boxWidth, m.cellOverflow ?? 0);
    if ((m.gridWidth ?? 0) > m.boxWidth + SLACK || (m.cellOverflow ?? 0) > 0)
      return { shown: 'list', needed: m.boxWidth + over, columns: m.columns, fontSize: m.fontSize };
    return { shown: 'table', columns: m.columns, fontSize: m.fontSize };
  }
  const changed = m.columns !== state.columns || m.fontSize !== state.fontSize;
  if (state.needed === undefined || changed || m.boxWidth >= state.needed + GROW_BACK)
    return { shown: 'table', columns: m.columns, fontSize: m.fontSize };
  return state;
}
