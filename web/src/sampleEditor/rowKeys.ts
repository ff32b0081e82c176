// Up and Down in the sample table: the next or previous row in the order shown, wrapping
// around; with Alt the selected row itself moves one place (never past either end).
export type RowKeyAction =
  { kind: 'select'; index: number } | { kind: 'move'; fromIndex: number; toIndex: number };

/** `order` holds the list indices in the order the rows are shown. */
export function rowKeyAction(
  key: string,
  alt: boolean,
  order: readonly number[],
  selected: number | null,
): RowKeyAction | null {
  const delta = key === 'ArrowDown' ? 1 : key === 'ArrowUp' ? -1 : 0;
  const n = order.length;
  if (delta === 0 || n === 0) return null;
  const pos = selected === null ? -1 : order.indexOf(selected);
  if (alt) {
    const to = pos + delta;
    if (pos < 0 || to < 0 || to >= n) return null;
    return { kind: 'move', fromIndex: order[pos], toIndex: order[to] };
  }
  if (pos < 0) return { kind: 'select', index: order[delta > 0 ? 0 : n - 1] };
  return { kind: 'select', index: order[(pos + delta + n) % n] };
}
