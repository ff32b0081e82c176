// The document's store outside React: the reducer with its history, the debounced auto-save to
// the session store, and recovery from a saved snapshot.
import type { NoteNaming, PcmBuffer, SerialisedAudioBuffer } from '../audio';
import { log } from '../platform/log';
import type { SessionPersistence, SessionRecord } from '../unsavedWork';
import type { EditorAction } from './actions';
import {
  bufferSerialiser,
  holdsFiles,
  rebuildBuffer,
  recoveredSlots,
  savedFieldsChanged,
  snapshotOf,
} from './autoSave';
import { initialDocument, LIMITS, SLOT_KEY, type EditorDocument } from './document';
import {
  applyAction,
  applyBatch,
  emptyHistory,
  latestUndoEntry,
  redo,
  undo,
  type EditorState,
  type HistoryEntry,
} from './history';
import { editorReducer } from './reducer';

export interface EditorStoreDeps {
  persistence: Pick<SessionPersistence, 'saveCurrentSession'>;
  /** While the application offers to recover a session, saving waits. */
  recoveryPending: () => boolean;
  now?: () => number;
  naming?: NoteNaming;
}

export interface EditorStore {
  get(): EditorState;
  subscribe(listener: () => void): () => void;
  dispatch(action: EditorAction): void;
  /** The actions as one history step under `label`. */
  dispatchBatch(actions: readonly EditorAction[], label: string): void;
  undo(): void;
  redo(): void;
  /** Undoes only when `entry` is still the latest step; tells whether it did. */
  undoIfLatest(entry: HistoryEntry | undefined): boolean;
  /** Runs a pending auto-save at once (the page is hidden or unloaded). */
  flushAutoSave(): Promise<void>;
  recoverSession(record: SessionRecord): Promise<boolean>;
  dispose(): void;
}

export function createEditorStore(deps: EditorStoreDeps): EditorStore {
  const now = deps.now ?? (() => Date.now());
  let state: EditorState = { doc: initialDocument(deps.naming), history: emptyHistory() };
  const listeners = new Set<() => void>();
  const serialise = bufferSerialiser();
  let timer: ReturnType<typeof setTimeout> | undefined;

  const emit = () => listeners.forEach((l) => l());

  async function save(): Promise<void> {
    timer = undefined;
    if (deps.recoveryPending()) {
      timer = setTimeout(() => void save(), LIMITS.autoSaveMs);
      return;
    }
    const doc = state.doc;
    if (!holdsFiles(doc)) return;
    try {
      const snap = snapshotOf(doc, serialise);
      await deps.persistence.saveCurrentSession(snap.state, snap.itemCount, snap.description);
    } catch (e) {
      log('error', `[MultisampleContext] Session persistence error: ${String(e)}`);
    }
  }

  function set(next: EditorState) {
    if (next === state) return;
    const before = state.doc;
    state = next;
    if (savedFieldsChanged(before, next.doc) && holdsFiles(next.doc)) {
      if (timer !== undefined) clearTimeout(timer);
      timer = setTimeout(() => void save(), LIMITS.autoSaveMs);
    }
    emit();
  }

  /** Changes made by recovery itself are not steps the user can undo. */
  function replaceDoc(action: EditorAction) {
    set({ ...state, doc: editorReducer(state.doc, action) });
  }

  return {
    get: () => state,
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    dispatch: (action) => set(applyAction(state, action, now())),
    dispatchBatch: (actions, label) => set(applyBatch(state, actions, label, now())),
    undo: () => set(undo(state, now())),
    redo: () => set(redo(state, now())),
    undoIfLatest(entry) {
      if (!entry || latestUndoEntry(state.history) !== entry) return false;
      set(undo(state, now()));
      return true;
    },
    async flushAutoSave() {
      if (timer === undefined) return;
      clearTimeout(timer);
      await save();
    },
    async recoverSession(record) {
      const slots = recoveredSlots(record.state);
      if (!slots) return false;
      try {
        await deps.persistence.saveCurrentSession(
          record.state,
          record.metadata.itemCount,
          'Recovered session',
        );
      } catch (e) {
        log('error', `[MultisampleContext] Session persistence error: ${String(e)}`);
      }
      replaceDoc({ type: 'RECOVER_SESSION', session: slots });
      const rebuilt = new Map<SerialisedAudioBuffer, PcmBuffer | undefined>();
      const restore = (
        slot: 'single' | 'loop' | 'pitched' | 'multi',
        index: number,
        stored: SerialisedAudioBuffer | undefined,
      ) => {
        if (!stored) return;
        if (!rebuilt.has(stored)) rebuilt.set(stored, rebuildBuffer(stored));
        const buffer = rebuilt.get(stored);
        if (!buffer) {
          log(
            'error',
            `[MultisampleContext] Failed to restore audio buffer for ${slot} file ${index}:`,
          );
          return;
        }
        replaceDoc({ type: 'RESTORE_AUDIO_BUFFER', slot, index, audioBuffer: buffer });
      };
      const doc: EditorDocument = state.doc;
      for (const slot of ['single', 'loop', 'pitched'] as const)
        restore(slot, 0, doc[SLOT_KEY[slot]]?.serialisedAudioBuffer);
      doc.multisampleFiles.forEach((e, i) => restore('multi', i, e.serialisedAudioBuffer));
      return true;
    },
    dispose() {
      if (timer !== undefined) clearTimeout(timer);
      listeners.clear();
    },
  };
}
