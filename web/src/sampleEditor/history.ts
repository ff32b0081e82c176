// The undo history around the reducer: 20 entries each way, undo groups that make one drag one
// step, and pad drops whose refusal leaves the redo list as it was.
import { historyLabel, UNRECORDED, type EditorAction } from './actions';
import { LIMITS, type EditorDocument } from './document';
import { editorReducer } from './reducer';

export interface HistoryEntry {
  state: EditorDocument;
  time: number;
  label: string;
  type: EditorAction['type'];
  undoGroup?: string;
  padDrop: boolean;
}

export interface EditorHistory {
  /** Oldest first; the top is the last. */
  past: HistoryEntry[];
  /** Next redo first. */
  future: HistoryEntry[];
  version: number;
}

export interface EditorState {
  doc: EditorDocument;
  history: EditorHistory;
}

export const emptyHistory = (): EditorHistory => ({ past: [], future: [], version: 0 });

const isPadDrop = (a: EditorAction) => a.type === 'LOAD_FILE' && a.onlyIfPadEmpty === true;

/** One action through the reducer, recorded in the history where it changed something. */
export function applyAction(s: EditorState, action: EditorAction, now: number): EditorState {
  const next = editorReducer(s.doc, action);
  if (next === s.doc) return s;
  if (UNRECORDED.has(action.type)) return { ...s, doc: next };
  const padDrop = isPadDrop(action);
  // A refused drop only remembers the file: the history, redo list included, stays as it was.
  if (padDrop && next.multisampleFiles === s.doc.multisampleFiles) return { ...s, doc: next };
  const h = s.history;
  const top = h.past[h.past.length - 1];
  const group = action.type === 'UPDATE_FILE' ? action.undoGroup : undefined;
  const merges =
    top !== undefined &&
    !top.padDrop &&
    !padDrop &&
    group !== undefined &&
    top.type === 'UPDATE_FILE' &&
    top.undoGroup === group;
  if (merges) return { doc: next, history: { ...h, version: h.version + 1 } };
  const entry: HistoryEntry = {
    state: s.doc,
    time: now,
    label: historyLabel(action),
    type: action.type,
    undoGroup: group,
    padDrop,
  };
  return {
    doc: next,
    history: {
      past: [...h.past, entry].slice(-LIMITS.historyDepth),
      future: [],
      version: h.version + 1,
    },
  };
}

/** Transient playback and hover state is not part of what undo brings back. */
const keepTransient = (restored: EditorDocument, current: EditorDocument): EditorDocument => ({
  ...restored,
  playingFileIndices: current.playingFileIndices,
  playingSingleFile: current.playingSingleFile,
  hoveredFileIndex: current.hoveredFileIndex,
});

export function undo(s: EditorState, now: number): EditorState {
  const h = s.history;
  const top = h.past[h.past.length - 1];
  if (!top) return s;
  const redo: HistoryEntry = { ...top, state: s.doc, time: now };
  return {
    doc: keepTransient(top.state, s.doc),
    history: {
      past: h.past.slice(0, -1),
      future: [redo, ...h.future].slice(0, LIMITS.historyDepth),
      version: h.version + 1,
    },
  };
}

export function redo(s: EditorState, now: number): EditorState {
  const h = s.history;
  const first = h.future[0];
  if (!first) return s;
  const back: HistoryEntry = { ...first, state: s.doc, time: now };
  return {
    doc: keepTransient(first.state, s.doc),
    history: {
      past: [...h.past, back].slice(-LIMITS.historyDepth),
      future: h.future.slice(1),
      version: h.version + 1,
    },
  };
}

export const latestUndoEntry = (h: EditorHistory): HistoryEntry | undefined =>
  h.past[h.past.length - 1];

export const undoText = (h: EditorHistory) =>
  h.past.length > 0 ? `Undo ${h.past[h.past.length - 1].label}` : 'Nothing to undo';
export const redoText = (h: EditorHistory) =>
  h.future.length > 0 ? `Redo ${h.future[0].label}` : 'Nothing to redo';

/** Several actions as one step the user undoes at once (opening a kit, applying a chop). */
export function applyBatch(
  s: EditorState,
  actions: readonly EditorAction[],
  label: string,
  now: number,
): EditorState {
  const next = actions.reduce(editorReducer, s.doc);
  if (next === s.doc || actions.length === 0) return s;
  const h = s.history;
  const entry: HistoryEntry = {
    state: s.doc,
    time: now,
    label,
    type: actions[0].type,
    padDrop: false,
  };
  return {
    doc: next,
    history: {
      past: [...h.past, entry].slice(-LIMITS.historyDepth),
      future: [],
      version: h.version + 1,
    },
  };
}
