// The preset editor's state for one shown config: the document under undo, the text it would
// write, its check, and the draft that carries edits over a restart. The check and the draft run
// a moment after the last change so typing and dragging stay smooth.
import type { Timers } from './deviceState';
import type { PageStore } from './pageStore';
import { checkEditorConfig, type EditorIssue } from './presetCheck';
import {
  atPosition,
  isObject,
  mergeDraft,
  micPresets,
  proposedConfigText,
  readPresets,
  resolveDraftConflicts,
  writePresets,
  type DraftSide,
  type EditorDoc,
} from './presetDoc';
import { createUndoStore, type Clock, type UndoStore } from './undoStore';
import { valueStore, type ValueStore } from '../platform/valueStore';

export const CHECK_DELAY_MS = 150;
export const DRAFT_DELAY_MS = 300;

export interface Draft {
  pairingId: string;
  baselineText: string;
  presets: unknown[];
  updatedAt: string;
}

export interface EditorState {
  doc: EditorDoc;
  presets: unknown[];
  dirty: boolean;
  proposedText: string;
  issues: EditorIssue[];
  /** Positions (0-based) where the draft and the mic both changed. */
  draftConflicts: number[];
  restoredDraft: boolean;
}

/** A slot both the draft and the mic changed: the two presets to choose between. */
export interface DraftConflict {
  pos: number;
  mine: unknown;
  mic: unknown;
}

export interface PresetEditor {
  undo: UndoStore<EditorDoc>;
  state: ValueStore<EditorState>;
  discard(): void;
  /** The two sides of each conflicting slot still to choose. */
  conflicts(): DraftConflict[];
  /** Takes the chosen side of every conflicting slot (one undo step); the draft saves again. */
  resolveConflicts(choices: ReadonlyMap<number, DraftSide>): void;
  dispose(): void;
}

export interface PresetEditorOptions {
  micText: string | undefined;
  pairingId: string | null | undefined;
  playsSample: boolean;
  store: PageStore | undefined;
  timers?: Timers;
  clock?: Clock;
  now?: () => string;
}

export const draftKey = (pairingId: string) => `draft:${pairingId}`;

function readDraft(v: unknown, pairingId: string): Draft | undefined {
  if (!isObject(v) || v.pairingId !== pairingId) return undefined;
  if (typeof v.baselineText !== 'string' || !Array.isArray(v.presets)) return undefined;
  return v as unknown as Draft;
}

function startingPoint(micText: string | undefined, draft: Draft | undefined) {
  const mic = micPresets(micText);
  const none = { conflicts: [] as number[], merged: [] as unknown[] };
  if (!draft) return { presets: mic, restored: false, ...none };
  if (draft.baselineText === micText) return { presets: draft.presets, restored: true, ...none };
  const merged = mergeDraft(micPresets(draft.baselineText), mic, draft.presets);
  if (merged.conflicts.length > 0)
    return { presets: mic, restored: false, conflicts: merged.conflicts, merged: merged.presets };
  return { presets: merged.presets, restored: true, ...none };
}

const defaultTimers: Timers = {
  setTimeout: (fn, ms) => setTimeout(fn, ms),
  clearTimeout: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
};

export function createPresetEditor(o: PresetEditorOptions): PresetEditor {
  const timers = o.timers ?? defaultTimers;
  const now = o.now ?? (() => new Date().toISOString());
  const pairingId = o.pairingId ?? undefined;
  const draft = pairingId ? readDraft(o.store?.get(draftKey(pairingId)), pairingId) : undefined;
  const micJson = JSON.stringify(micPresets(o.micText));
  const start = startingPoint(o.micText, draft);
  // A draft that only holds what the mic now has (a write went through) is spent, not restored.
  if (start.restored && JSON.stringify(start.presets) === micJson) {
    start.restored = false;
    if (pairingId) o.store?.set(draftKey(pairingId), null);
  }
  const undo = createUndoStore<EditorDoc>(readPresets(start.presets), o.clock);

  const derive = (doc: EditorDoc, issues?: EditorIssue[]) => {
    const presets = writePresets(doc);
    const proposedText = proposedConfigText(o.micText, presets);
    return {
      doc,
      presets,
      dirty: JSON.stringify(presets) !== micJson,
      proposedText,
      issues: issues ?? checkEditorConfig(proposedText, o.playsSample),
    };
  };
  const state = valueStore<EditorState>({
    ...derive(undo.getSnapshot()),
    draftConflicts: start.conflicts,
    restoredDraft: start.restored,
  });

  let checkTimer: unknown;
  let draftTimer: unknown;
  const saveDraft = () => {
    const s = state.get();
    if (!pairingId || !o.store || s.draftConflicts.length > 0) return;
    if (!s.dirty) o.store.set(draftKey(pairingId), null);
    else
      o.store.set(draftKey(pairingId), {
        pairingId,
        baselineText: o.micText ?? '',
        presets: s.presets,
        updatedAt: now(),
      } satisfies Draft);
  };
  const unsubscribe = undo.subscribe(() => {
    const s = state.get();
    state.set({ ...s, ...derive(undo.getSnapshot(), s.issues) });
    if (checkTimer !== undefined) timers.clearTimeout(checkTimer);
    checkTimer = timers.setTimeout(() => {
      checkTimer = undefined;
      const cur = state.get();
      state.set({ ...cur, issues: checkEditorConfig(cur.proposedText, o.playsSample) });
    }, CHECK_DELAY_MS);
    if (draftTimer !== undefined) timers.clearTimeout(draftTimer);
    draftTimer = timers.setTimeout(() => {
      draftTimer = undefined;
      saveDraft();
    }, DRAFT_DELAY_MS);
  });

  return {
    undo,
    state,
    conflicts() {
      const mine = atPosition(draft?.presets ?? []);
      const mic = atPosition(micPresets(o.micText));
      return state.get().draftConflicts.map((pos) => ({ pos, mine: mine[pos], mic: mic[pos] }));
    },
    resolveConflicts(choices) {
      const open = state.get().draftConflicts;
      if (open.length === 0 || !draft) return;
      const chosen = new Map([...choices].filter(([pos]) => open.includes(pos)));
      const presets = resolveDraftConflicts(
        state.get().presets,
        micPresets(o.micText),
        start.merged,
        draft.presets,
        chosen,
      );
      state.set({ ...state.get(), draftConflicts: open.filter((p) => !chosen.has(p)) });
      undo.apply(() => readPresets(presets));
      // Choosing the mic's side everywhere changes nothing, yet the conflict is settled.
      if (state.get().draftConflicts.length === 0) saveDraft();
    },
    discard() {
      state.set({ ...state.get(), draftConflicts: [], restoredDraft: false });
      undo.apply(() => readPresets(micPresets(o.micText)));
      if (pairingId) o.store?.set(draftKey(pairingId), null);
    },
    dispose() {
      unsubscribe();
      if (checkTimer !== undefined) timers.clearTimeout(checkTimer);
      // An edit made just before the page closed still reaches the draft.
      if (draftTimer !== undefined) {
        timers.clearTimeout(draftTimer);
        saveDraft();
      }
    },
  };
}
