// Drops on the editor's keys and kit pads: a sample row takes the note as its root note, and a
// dropped audio file is loaded with that note.
import type { DragEvent } from 'react';
import { noteName, type NoteNaming } from '../../audio';
import type { EditorAction } from '../../sampleEditor/actions';
import type { SampleEntry } from '../../sampleEditor/document';
import { acceptsDrop, droppedRowIndex } from '../../sampleEditor/rowDrag';

/** A sample row dropped on a key or pad takes its note; files go to `onFiles` with the note. */
export function noteDropHandlers(
  note: number,
  files: readonly SampleEntry[],
  dispatch: (a: EditorAction) => void,
  naming: NoteNaming,
  onFiles?: (files: File[], note: number) => void,
) {
  return {
    onDragOver: (e: DragEvent) => {
      if (acceptsDrop(e.dataTransfer)) e.preventDefault();
    },
    onDrop: (e: DragEvent) => {
      if (!acceptsDrop(e.dataTransfer)) return;
      e.preventDefault();
      e.stopPropagation();
      const row = droppedRowIndex(e.dataTransfer, files);
      if (row !== null) {
        dispatch({
          type: 'UPDATE_FILE',
          index: row,
          updates: { rootNote: note, note: noteName(note, naming) },
          undoLabel: 'Set Root Note',
        });
        return;
      }
      const first = e.dataTransfer.types.includes('Files') ? e.dataTransfer.files[0] : undefined;
      if (first && onFiles) onFiles([first], note);
    },
  };
}
