// A sample row dragged onto a key or a pad. The drag carries the row's entry id only; what
// comes back from a drop is page input, so it must name an entry of the list as it is now.
export const ROW_DRAG_TYPE = 'application/x-kestrin-sample-row';

export interface DropSource {
  types: readonly string[];
  getData(type: string): string;
}

/** Whether a drag may end here: a sample row, or files from outside. */
export const acceptsDrop = (d: DropSource) =>
  d.types.includes(ROW_DRAG_TYPE) || d.types.includes('Files');

/** The list index of the dragged row, or null when the drag names no current entry. */
export function droppedRowIndex(d: DropSource, files: readonly { id: string }[]): number | null {
  if (!d.types.includes(ROW_DRAG_TYPE)) return null;
  const id = d.getData(ROW_DRAG_TYPE);
  if (!id || id.length > 200) return null;
  const index = files.findIndex((f) => f.id === id);
  return index >= 0 ? index : null;
}
