// The draft of a library project open in the viewer: asks about a draft found at opening, keeps
// writing edits to it, flushes it when the page hides, unloads or the window closes, and asks
// before the frame navigates away from unsaved edits.
import { useCallback, useEffect, useMemo, useState, useSyncExternalStore } from 'react';
import { CloseFlushers } from '../../../platform/frame/closeFlushers';
import { NavigationGuard } from '../../../platform/frame/navigationGuard';
import { errorMessage } from '../../../platform/errors';
import { log } from '../../../platform/log';
import type { SamplerProject } from '../../../projects/codec/types';
import type { ProjectEditorAction, ProjectEditorState } from '../../../projects/model/editor';
import type { DraftUnreadableReason, ProjectDraft } from '../../../projects/drafts/draftFormat';
import { createDraftKeeper, type KeeperStatus } from '../../../projects/drafts/draftKeeper';
import type { DraftStore } from '../../../projects/drafts/draftStore';

export type DraftPhase =
  | { kind: 'checking' }
  | { kind: 'clear' }
  | { kind: 'resume'; draft: ProjectDraft }
  | { kind: 'unreadable'; reason: DraftUnreadableReason };

export interface ProjectDraftOptions {
  store: DraftStore;
  /** The library project being edited; null for sources that keep no draft. */
  projectId: string | null;
  /** The project's `modifiedAt`. */
  revision: number | null;
  editor: ProjectEditorState;
  dispatch: (action: ProjectEditorAction) => void;
}

export interface ProjectDraftControl {
  phase: DraftPhase;
  status: KeeperStatus;
  /** Edits since opening or the last save. */
  unsavedEdits: number;
  resume(): void;
  /** Removes the draft and opens the saved version; false when the draft could not be removed. */
  discard(): Promise<boolean>;
  /** "Open Saved Version": leaves the unreadable draft where it is. */
  openSaved(): void;
  /** The working copy as it was saved becomes the baseline, and its draft goes. */
  saved(project: SamplerProject, editCount: number): void;
  /** A navigation waiting for the leave question, or null. */
  leaving: (() => void) | null;
  /** Asks before leaving when edits are unsaved, else leaves at once. */
  requestLeave(proceed: () => void): void;
  answerLeave(choice: 'stay' | 'leave'): void;
  flush(): Promise<void>;
}

const idle: KeeperStatus = { failing: false, hasDraft: false, pending: false };

export function useProjectDraft(options: ProjectDraftOptions): ProjectDraftControl {
  const { store, projectId, revision, editor, dispatch } = options;
  const key = projectId !== null && revision !== null ? `${revision}:${projectId}` : null;
  const [answered, setAnswered] = useState<{ key: string; phase: DraftPhase } | null>(null);
  const phase: DraftPhase =
    key === null
      ? { kind: 'clear' }
      : answered?.key === key
        ? answered.phase
        : { kind: 'checking' };
  const setPhase = useCallback(
    (next: DraftPhase) => {
      if (key !== null) setAnswered({ key, phase: next });
    },
    [key],
  );
  const [baseline, setBaseline] = useState<{ project: SamplerProject | null; editCount: number }>({
    project: null,
    editCount: 0,
  });
  const [leaving, setLeaving] = useState<(() => void) | null>(null);

  const keeper = useMemo(
    () =>
      projectId !== null && revision !== null
        ? createDraftKeeper({ store, projectId, sourceRevision: revision })
        : null,
    [store, projectId, revision],
  );
  const status = useSyncExternalStore(
    useCallback((l: () => void) => keeper?.subscribe(l) ?? (() => {}), [keeper]),
    () => keeper?.status ?? idle,
  );

  // Opening (or a new revision): read the draft before any edit is allowed.
  useEffect(() => {
    if (projectId === null || revision === null) return;
    let live = true;
    store.read(projectId, revision).then(
      (outcome) => {
        if (!live) return;
        if (outcome.kind === 'ready') setPhase({ kind: 'resume', draft: outcome.draft });
        else if (outcome.kind === 'unreadable')
          setPhase({ kind: 'unreadable', reason: outcome.reason });
        else setPhase({ kind: 'clear' });
      },
      (e: unknown) => {
        log('error', `[useProjectDraft] Could not read the draft: ${errorMessage(e)}`);
        if (live) setPhase({ kind: 'unreadable', reason: 'damaged' });
      },
    );
    return () => {
      live = false;
    };
  }, [store, projectId, revision, setPhase]);

  // Every change once the question is answered goes to the writer.
  useEffect(() => {
    if (!keeper || phase.kind !== 'clear' || !editor.project) return;
    keeper.change({
      editCount: editor.editCount,
      project: editor.project,
      sceneTracks: editor.sceneTracks,
    });
  }, [keeper, phase.kind, editor.editCount, editor.project, editor.sceneTracks]);

  // Pending writes go out when the page hides or unloads, the window closes or the view goes.
  useEffect(() => {
    if (!keeper) return;
    const flush = () => {
      void keeper.flush();
    };
    const onVisibility = () => {
      if (document.visibilityState === 'hidden') flush();
    };
    document.addEventListener('visibilitychange', onVisibility);
    window.addEventListener('pagehide', flush);
    window.addEventListener('beforeunload', flush);
    const unregister = CloseFlushers.register('project-draft', () => keeper.flush());
    return () => {
      document.removeEventListener('visibilitychange', onVisibility);
      window.removeEventListener('pagehide', flush);
      window.removeEventListener('beforeunload', flush);
      unregister();
      void CloseFlushers.track('project-draft', keeper.flush()).finally(() => keeper.dispose());
    };
  }, [keeper]);

  const unsavedEdits =
    editor.project !== null && editor.project !== baseline.project && editor.editCount > 0
      ? Math.max(1, editor.editCount - baseline.editCount)
      : 0;

  const hasUnsaved = unsavedEdits > 0;
  const requestLeave = useCallback(
    (proceed: () => void) => {
      if (hasUnsaved) setLeaving(() => proceed);
      else proceed();
    },
    [hasUnsaved],
  );

  useEffect(() => {
    if (!hasUnsaved) return;
    return NavigationGuard.register(requestLeave);
  }, [hasUnsaved, requestLeave]);

  return {
    phase,
    status,
    unsavedEdits,
    resume() {
      if (phase.kind !== 'resume') return;
      const { draft } = phase;
      dispatch({
        type: 'RESUME_DRAFT',
        project: draft.working,
        sceneTracks: draft.sceneTracks,
        editCount: draft.editCount,
      });
      setPhase({ kind: 'clear' });
    },
    async discard() {
      if (!keeper) return true;
      const ok = await keeper.discard();
      if (ok) setPhase({ kind: 'clear' });
      return ok;
    },
    openSaved() {
      setPhase({ kind: 'clear' });
    },
    saved(project, editCount) {
      setBaseline({ project, editCount });
      void keeper?.saved(project);
    },
    leaving,
    requestLeave,
    answerLeave(choice) {
      const proceed = leaving;
      setLeaving(null);
      if (choice === 'leave') proceed?.();
    },
    flush: () => keeper?.flush() ?? Promise.resolve(),
  };
}
