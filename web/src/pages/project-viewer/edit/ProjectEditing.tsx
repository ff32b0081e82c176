// Editing in the Project Viewer: "Edit" (after "Before You Edit" once), the scenes' patterns, the
// note editor on a chosen pattern, "Save to Library" as a copy, and the draft kept and offered
// back meanwhile. A project only on the device is first saved to the Library through "Save a
// Copy to Edit".
import { Alert, Button, Group, Select, Stack, Text } from '@mantine/core';
import { useEffect, useReducer, useState } from 'react';
import { errorMessage } from '../../../platform/errors';
import { log } from '../../../platform/log';
import type { GroupId, SamplerProject } from '../../../projects/codec/types';
import { GROUP_IDS } from '../../../projects/codec/types';
import type { DraftStore } from '../../../projects/drafts/draftStore';
import type { SaveLibrary } from '../../../projects/drafts/saveEdits';
import { hasAcknowledgedEditMode } from '../../../projects/model/editModeAck';
import { initialEditorState, projectEditorReducer } from '../../../projects/model/editor';
import { groupName } from '../../../projects/model/pads';
import { refusalMessage } from '../../../projects/model/refusals';
import type { ProjectMetadata } from '../../../projects/store/types';
import { DraftDialogs } from '../drafts/DraftDialogs';
import { SaveCopyToEditDialog } from '../drafts/SaveCopyToEditDialog';
import { useProjectDraft } from '../drafts/useProjectDraft';
import { useSaveToLibrary } from '../drafts/useSaveToLibrary';
import { BeforeYouEditDialog } from './BeforeYouEditDialog';
import { NoteGrid } from './NoteGrid';
import { SceneEditor } from './SceneEditor';

export interface EditableProject {
  source: 'library' | 'device' | 'demo';
  name: string;
  project: SamplerProject;
  library?: ProjectMetadata;
  /** The library record's `modifiedAt` when it was opened. */
  revision?: number;
}

function firstPattern(project: SamplerProject): string | null {
  return Object.keys(project.patterns).sort()[0] ?? null;
}

export function ProjectEditing({
  open,
  drafts,
  library,
  saveCopyForEditing,
  onWorkingCopy,
  picked,
  onEditingChange,
}: {
  open: EditableProject;
  drafts: DraftStore;
  library: SaveLibrary;
  /** Saves a device project to the Library and opens that copy; the failure's words, or null. */
  saveCopyForEditing?: () => Promise<string | null>;
  /** The working copy after each change, for the views that show it. */
  onWorkingCopy?: (project: SamplerProject) => void;
  /** A pattern chosen outside the panel (a timeline block); each new object selects it again. */
  picked?: { ref: string } | null;
  /** Whether the note editor shows, so the timeline offers its blocks for choosing. */
  onEditingChange?: (editing: boolean) => void;
}) {
  const [editor, dispatch] = useReducer(projectEditorReducer, initialEditorState, (s) =>
    projectEditorReducer(s, { type: 'SET_PROJECT', project: open.project }),
  );
  const isLibrary = open.source === 'library' && open.library !== undefined;
  const draft = useProjectDraft({
    store: drafts,
    projectId: isLibrary ? open.library!.id : null,
    revision: isLibrary ? (open.revision ?? open.library!.modifiedAt) : null,
    editor,
    dispatch,
  });
  const saving = useSaveToLibrary({
    library,
    sourceId: isLibrary ? open.library!.id : null,
    name: open.name,
    editor,
    draft,
  });
  const [editing, setEditing] = useState(false);
  const [asking, setAsking] = useState<'before-you-edit' | 'copy' | null>(null);
  const [patternRef, setPatternRef] = useState<string | null>(() => firstPattern(open.project));
  const [group, setGroup] = useState<GroupId>('a');

  useEffect(() => {
    if (editor.project) onWorkingCopy?.(editor.project);
  }, [editor.project, onWorkingCopy]);

  // A pattern made with "New Pattern" is the one edited next.
  const created = editor.lastCreatedPattern;
  const [seenCreated, setSeenCreated] = useState(created);
  if (created !== seenCreated) {
    setSeenCreated(created);
    if (created) setPatternRef(created);
  }
  const [seenPicked, setSeenPicked] = useState(picked);
  if (picked !== seenPicked) {
    setSeenPicked(picked);
    if (picked) setPatternRef(picked.ref);
  }

  const startEditing = async () => {
    if (open.source === 'device') {
      setAsking('copy');
      return;
    }
    if (await hasAcknowledgedEditMode()) setEditing(true);
    else setAsking('before-you-edit');
  };

  const resumed = draft.phase.kind === 'clear' && editor.editCount > 0 && !editing;
  const showEditor = editing || resumed;
  useEffect(() => {
    onEditingChange?.(showEditor);
    return () => onEditingChange?.(false);
  }, [showEditor, onEditingChange]);
  const project = editor.project ?? open.project;
  const patterns = Object.keys(project.patterns).sort();
  const waiting = draft.phase.kind !== 'clear';
  const status = draft.status;
  const draftState = status.failing
    ? 'failing'
    : status.pending
      ? 'pending'
      : status.hasDraft
        ? 'written'
        : 'none';

  if (open.source === 'demo') return null;
  return (
    <Stack gap="xs" data-testid="project-editing" data-draft={draftState}>
      <Group gap="xs">
        {!showEditor && (
          <Button
            variant="default"
            disabled={waiting}
            onClick={() =>
              void startEditing().catch((e: unknown) =>
                log('error', `[ProjectViewer] Could not start editing: ${errorMessage(e)}`),
              )
            }
          >
            Edit
          </Button>
        )}
        {showEditor && isLibrary && (
          <Button
            loading={saving.status.kind === 'saving'}
            disabled={draft.unsavedEdits === 0}
            onClick={() => void saving.save()}
          >
            Save to Library
          </Button>
        )}
        {saving.status.kind === 'saved' && (
          <Text size="sm" role="status">
            Saved to the Library as {saving.status.project.name}.
          </Text>
        )}
      </Group>
      {saving.status.kind === 'failed' && (
        <Alert color="red" title="Couldn't Save to Library" role="alert">
          {saving.status.words}
        </Alert>
      )}
      {showEditor && (
        <>
          <Group gap="xs" align="flex-end">
            <Select
              size="xs"
              w={120}
              label="Pattern"
              value={patternRef}
              onChange={setPatternRef}
              data={patterns.map((p) => ({ value: p, label: p.toUpperCase() }))}
              allowDeselect={false}
            />
            <Select
              size="xs"
              w={120}
              label="Group"
              value={group}
              onChange={(v) => v && setGroup(v as GroupId)}
              data={GROUP_IDS.map((g) => ({ value: g, label: groupName(g) }))}
              allowDeselect={false}
            />
            <Button
              size="xs"
              variant="default"
              onClick={() => dispatch({ type: 'NEW_PATTERN', groupId: group, headerSize: 4 })}
            >
              New Pattern
            </Button>
          </Group>
          <SceneEditor editor={editor} dispatch={dispatch} />
          {patternRef ? (
            <NoteGrid
              project={project}
              patternRef={patternRef}
              group={patternRef[0] as GroupId}
              editor={editor}
              dispatch={dispatch}
            />
          ) : (
            editor.lastEditRefusal && (
              <Alert color="orange">{refusalMessage(editor.lastEditRefusal)}</Alert>
            )
          )}
        </>
      )}
      <DraftDialogs
        control={draft}
        name={open.name}
        canSave={isLibrary}
        onSaveToLibrary={saving.save}
      />
      {asking === 'before-you-edit' && (
        <BeforeYouEditDialog
          onClose={() => setAsking(null)}
          onStart={() => {
            setAsking(null);
            setEditing(true);
          }}
        />
      )}
      {asking === 'copy' && saveCopyForEditing && (
        <SaveCopyToEditDialog
          name={open.name}
          onCancel={() => setAsking(null)}
          onSave={saveCopyForEditing}
        />
      )}
    </Stack>
  );
}
