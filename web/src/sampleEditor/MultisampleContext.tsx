// The application-wide home of the Sample Editor's document, mounted at the root so the
// document survives navigation between pages.
import {
  createContext,
  useContext,
  useEffect,
  useMemo,
  useState,
  useSyncExternalStore,
  type ReactNode,
} from 'react';
import { currentNoteNaming, subscribeNoteNaming } from '../audio';
import { log } from '../platform/log';
import { getSampleEditorDefaults } from '../platform/preferences';
import {
  createSessionPersistence,
  isRecoveryPending,
  registerRecoverableTool,
} from '../unsavedWork';
import type { EditorAction } from './actions';
import { readDefaults } from './editorDefaults';
import { SESSION_TYPE } from './autoSave';
import { activeFiles, assignedSamples, canAddSample, durationAccount, maxSamples } from './derived';
import { impliedPlayMode, LIMITS, type EditorDocument } from './document';
import { createEditorStore, type EditorStore } from './editorStore';
import { latestUndoEntry, type EditorState, type HistoryEntry } from './history';

const MultisampleContext = createContext<EditorStore | null>(null);

export function MultisampleProvider({
  children,
  store: given,
}: {
  children: ReactNode;
  store?: EditorStore;
}) {
  const [store] = useState<EditorStore>(
    () =>
      given ??
      createEditorStore({
        persistence: createSessionPersistence(SESSION_TYPE, (e) =>
          log('error', `[MultisampleContext] Session persistence error: ${String(e)}`),
        ),
        recoveryPending: isRecoveryPending,
        naming: currentNoteNaming(),
      }),
  );
  useEffect(
    () => registerRecoverableTool(SESSION_TYPE, { recoverSession: (r) => store.recoverSession(r) }),
    [store],
  );
  useEffect(
    () =>
      subscribeNoteNaming(() =>
        store.dispatch({ type: 'SET_MIDI_NOTE_MAPPING', naming: currentNoteNaming() }),
      ),
    [store],
  );
  useEffect(() => {
    let live = true;
    getSampleEditorDefaults()
      .then((d) => {
        if (live && d) store.dispatch({ type: 'APPLY_EDITOR_DEFAULTS', defaults: readDefaults(d) });
      })
      .catch((e: unknown) => log('warn', `Failed to load editor defaults: ${String(e)}`));
    return () => {
      live = false;
    };
  }, [store]);
  useEffect(() => {
    // A pending save runs at once when the page goes away, so the last edits are recoverable.
    const flush = () => void store.flushAutoSave();
    const onVisibility = () => document.visibilityState === 'hidden' && flush();
    window.addEventListener('pagehide', flush);
    document.addEventListener('visibilitychange', onVisibility);
    return () => {
      window.removeEventListener('pagehide', flush);
      document.removeEventListener('visibilitychange', onVisibility);
    };
  }, [store]);
  return <MultisampleContext.Provider value={store}>{children}</MultisampleContext.Provider>;
}

/** The editor's store without following its changes; null outside the provider. */
export function useEditorStore(): EditorStore | null {
  return useContext(MultisampleContext);
}

export interface Multisample {
  state: EditorDocument;
  dispatch(action: EditorAction): void;
  dispatchBatch(actions: readonly EditorAction[], label: string): void;
  store: EditorStore;
  activeFiles: EditorDocument['multisampleFiles'];
  assignedSamples: EditorDocument['multisampleFiles'];
  assignedCount: number;
  canAssignMore: boolean;
  totalDuration: number;
  effectiveDuration: number;
  maxDuration: number;
  durationRemaining: number;
  isOverDurationLimit: boolean;
  maxSamples: number;
  canAddSample: boolean;
  currentPlaymode: ReturnType<typeof impliedPlayMode>;
  canUndo: boolean;
  canRedo: boolean;
  undoDescription: string | null;
  redoDescription: string | null;
  historyLength: number;
  historyVersion: number;
  latestUndoEntry: HistoryEntry | undefined;
  undo(): void;
  redo(): void;
  undoIfLatest(entry: HistoryEntry | undefined): boolean;
}

export function useMultisample(): Multisample {
  const store = useContext(MultisampleContext);
  if (!store) throw new Error('useMultisample must be used within MultisampleProvider');
  const s: EditorState = useSyncExternalStore(store.subscribe, store.get, store.get);
  return useMemo(() => {
    const doc = s.doc;
    const h = s.history;
    const assigned = assignedSamples(doc);
    return {
      state: doc,
      store,
      dispatch: store.dispatch,
      dispatchBatch: store.dispatchBatch,
      activeFiles: activeFiles(doc),
      assignedSamples: assigned,
      assignedCount: assigned.length,
      canAssignMore: assigned.length < LIMITS.assigned,
      ...durationAccount(doc),
      maxSamples: maxSamples(doc),
      canAddSample: canAddSample(doc),
      currentPlaymode: impliedPlayMode(doc),
      canUndo: h.past.length > 0,
      canRedo: h.future.length > 0,
      undoDescription: h.past[h.past.length - 1]?.label ?? null,
      redoDescription: h.future[0]?.label ?? null,
      historyLength: h.past.length,
      historyVersion: h.version,
      latestUndoEntry: latestUndoEntry(h),
      undo: store.undo,
      redo: store.redo,
      undoIfLatest: store.undoIfLatest,
    };
  }, [s, store]);
}
