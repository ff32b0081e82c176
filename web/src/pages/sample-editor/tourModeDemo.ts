// The tours' demonstrations of the editor's modes: show the multisample or drum-kit editor while a
// step talks about it, then put back the mode the user had (unless they changed it meanwhile).
import type { EditorMode } from '../../sampleEditor/document';

export interface ModeDemo {
  /** The user's mode before the first demonstration; null when none is running. */
  before: EditorMode | null;
  shown: EditorMode | null;
}

export const NO_MODE_DEMO: ModeDemo = { before: null, shown: null };

const SHOWS: Record<string, EditorMode> = {
  'sample-editor.demo-multisample': 'multisample',
  'sample-editor.demo-kit': 'kit',
};

/** The mode to switch to (null: none) and what to remember, for one tour action. */
export function modeDemoAction(
  action: string,
  mode: EditorMode,
  demo: ModeDemo,
): { set: EditorMode | null; demo: ModeDemo } | null {
  const shows = SHOWS[action];
  if (shows) {
    const before = demo.before ?? mode;
    return { set: mode === shows ? null : shows, demo: { before, shown: shows } };
  }
  if (action !== 'sample-editor.end-mode-demo') return null;
  const restore = demo.before !== null && mode === demo.shown && mode !== demo.before;
  return { set: restore ? demo.before : null, demo: NO_MODE_DEMO };
}
