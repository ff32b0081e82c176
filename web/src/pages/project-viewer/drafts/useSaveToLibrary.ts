// "Save to Library" for the open view: the first save makes "<name> (Copy)", later ones update
// that copy; the status and the failure's words for the user.
import { useState } from 'react';
import { errorMessage } from '../../../platform/errors';
import { log } from '../../../platform/log';
import type { ProjectEditorState } from '../../../projects/model/editor';
import { saveFailureWords } from '../../../projects/drafts/draftWords';
import type { SaveReport } from '../../../projects/drafts/savedArchive';
import { saveEdits, type SaveLibrary } from '../../../projects/drafts/saveEdits';
import type { ProjectMetadata } from '../../../projects/store/types';
import type { ProjectDraftControl } from './useProjectDraft';

export type SaveStatus =
  | { kind: 'idle' }
  | { kind: 'saving' }
  | { kind: 'saved'; project: ProjectMetadata; report: SaveReport }
  | { kind: 'failed'; words: string };

export function useSaveToLibrary(options: {
  library: SaveLibrary;
  sourceId: string | null;
  name: string;
  editor: ProjectEditorState;
  draft: ProjectDraftControl;
}) {
  const { library, sourceId, name, editor, draft } = options;
  const [status, setStatus] = useState<SaveStatus>({ kind: 'idle' });
  const [targetId, setTargetId] = useState<string | undefined>(undefined);

  async function save(): Promise<boolean> {
    const working = editor.project;
    if (sourceId === null || !working) return false;
    setStatus({ kind: 'saving' });
    try {
      const saved = await saveEdits(library, {
        sourceId,
        working,
        name,
        editedScenes: editor.sceneTracks.flatMap((t, i) => (t.edited ? [i] : [])),
        sceneOrigins: editor.sceneTracks.map((t) => t.origin),
        targetId,
      });
      setTargetId(saved.project.id);
      draft.saved(working, editor.editCount);
      setStatus({ kind: 'saved', ...saved });
      return true;
    } catch (e) {
      log('error', `[ProjectViewer] Save to Library failed: ${errorMessage(e)}`);
      setStatus({ kind: 'failed', words: saveFailureWords(e, draft.status.failing) });
      return false;
    }
  }

  return { status, save, canSave: sourceId !== null };
}
