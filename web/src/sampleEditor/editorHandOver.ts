// One file handed to the Sample Editor by another tool (a stem from the Stem Splitter, a take):
// kept until the editor opens, taken once, and loaded alone into a single-sample slot.
import { audioBackend, type AudioBackend } from '../audio';
import { openForEditor } from './loadFlows';
import type { EditorAction } from './actions';
import type { EditorStore } from './editorStore';

export interface HandedFile {
  name: string;
  bytes: Uint8Array;
  /** What the editor says when the file does not load; a stem's words when not given. */
  failure?: { title: string; message: string };
}

let pendingStem: HandedFile | null = null;

/** Leaves a file (a stem, a take) for the editor; a later hand-over replaces one not yet taken. */
export function handStemToEditor(file: HandedFile): void {
  pendingStem = file;
}

/** The stem left for the editor, once; a second call answers nothing. */
export function takeEditorStem(): HandedFile | null {
  const file = pendingStem;
  pendingStem = null;
  return file;
}

/** A document opened from a sampler slot, ready to replace the editor's as one undo step. */
export interface HandedSlot {
  actions: EditorAction[];
  zonesAdjusted: boolean;
}

let pendingSlot: HandedSlot | null = null;

/** Leaves a slot's document for the editor; a later hand-over replaces one not yet taken. */
export function handSlotToEditor(slot: HandedSlot): void {
  pendingSlot = slot;
}

/** The slot's document left for the editor, once. */
export function takeEditorSlot(): HandedSlot | null {
  const slot = pendingSlot;
  pendingSlot = null;
  return slot;
}

export const STEM_LOAD_FAILED = {
  title: 'Could Not Load Stem',
  message:
    'The stem could not be opened. Go back to Stem Splitter and use the Open in the Sample Editor button on that stem to try again.',
} as const;

/** Clears the document, switches to One Shot and loads the stem, as one undo step. */
export async function openStemInEditor(
  stem: HandedFile,
  store: EditorStore,
  backend: AudioBackend = audioBackend(),
): Promise<boolean> {
  let opened;
  try {
    opened = await openForEditor({ name: stem.name, bytes: stem.bytes }, backend);
  } catch {
    return false;
  }
  const { buffer, metadata } = opened;
  if (!(buffer.duration > 0)) return false;
  store.dispatchBatch(
    [
      { type: 'CLEAR_ALL_FILES' },
      { type: 'SET_MODE', mode: 'single' },
      { type: 'CLEAR_ALL_FILES' },
      {
        type: 'LOAD_FILE',
        file: { name: stem.name, size: stem.bytes.length },
        audioBuffer: buffer,
        metadata,
      },
    ],
    'Load Sample',
  );
  return true;
}
