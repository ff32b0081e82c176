// "Detect Pitch" beside the root note in Key mode: the Sample Tools' root-note detection, applied
// to the document's root note (which carries it to the Key sample too).
import { noteName } from '../audio';
import type { EditorAction } from './actions';
import type { EditorDocument } from './document';
import { runOperation } from './toolOperations';

export interface PitchNotice {
  title: string;
  message?: string;
  colour?: string;
}

export async function detectDocumentPitch(
  doc: EditorDocument,
): Promise<{ action?: EditorAction; notice: PitchNotice }> {
  const entry = doc.pitchedFile;
  if (doc.mode !== 'pitched' || !entry?.audioBuffer)
    return { notice: { title: 'Operation failed', message: 'Load a sample first.' } };
  const result = await runOperation('detectRootNote', {
    entry,
    inPoint: entry.inPoint,
    outPoint: entry.outPoint,
    loopPlayed: false,
    inKit: false,
    naming: (n) => noteName(n, doc.midiNoteMapping),
  });
  if (result.ok === true && typeof result.rootNote === 'number')
    return { action: { type: 'SET_ROOT_NOTE', value: result.rootNote }, notice: result.toast };
  if (result.ok === false)
    return { notice: { title: result.title, message: result.message, colour: result.colour } };
  return { notice: { title: 'Pitch detection' } };
}
