// The draft questions: resume at opening, an unreadable draft, and leaving with unsaved edits.
import { Alert, Button, Group, Modal, Stack, Text } from '@mantine/core';
import { useState } from 'react';
import {
  leaveMessage,
  leaveTitle,
  LEAVE_FAILING,
  LEAVE_FAILING_OLDER,
  LEAVE_UNSAVABLE,
  RESUME_HINT,
  RESUME_TITLE,
  resumeMessage,
  UNREADABLE_HINT,
  UNREADABLE_TITLE,
  unreadableMessage,
} from '../../../projects/drafts/draftWords';
import type { ProjectDraftControl } from './useProjectDraft';

const fixed = {
  withCloseButton: false,
  closeOnClickOutside: false,
  closeOnEscape: false,
  'data-close-on-escape': 'false',
} as const;

export function DraftDialogs({
  control,
  name,
  canSave,
  onSaveToLibrary,
}: {
  control: ProjectDraftControl;
  name: string;
  /** False where edits cannot be saved at all. */
  canSave: boolean;
  /** Saves; true when saved. */
  onSaveToLibrary: () => Promise<boolean>;
}) {
  const { phase } = control;
  const [busy, setBusy] = useState(false);
  const [discardFailed, setDiscardFailed] = useState(false);

  const discard = async () => {
    setBusy(true);
    const ok = await control.discard();
    setBusy(false);
    setDiscardFailed(!ok);
    return ok;
  };
  const failedLine = discardFailed && (
    <Alert color="red">The draft couldn&apos;t be removed. Try again.</Alert>
  );

  if (phase.kind === 'resume')
    return (
      <Modal
        opened
        onClose={() => {}}
        title={RESUME_TITLE}
        data-vtl-managed-modal="draft-resume"
        {...fixed}
      >
        <Stack>
          <Text size="sm">{resumeMessage(name, phase.draft.editCount, phase.draft.savedAt)}</Text>
          <Text size="sm">{RESUME_HINT}</Text>
          {failedLine}
          <Group justify="flex-end">
            <Button variant="default" loading={busy} onClick={() => void discard()}>
              Discard Edits
            </Button>
            <Button onClick={control.resume}>Resume Edits</Button>
          </Group>
        </Stack>
      </Modal>
    );

  if (phase.kind === 'unreadable')
    return (
      <Modal
        opened
        onClose={() => {}}
        title={UNREADABLE_TITLE}
        data-vtl-managed-modal="draft-unreadable"
        {...fixed}
      >
        <Stack>
          <Text size="sm">{unreadableMessage(name)}</Text>
          <Text size="sm">{UNREADABLE_HINT}</Text>
          {failedLine}
          <Group justify="flex-end">
            <Button variant="default" loading={busy} onClick={() => void discard()}>
              Discard Draft
            </Button>
            <Button onClick={control.openSaved}>Open Saved Version</Button>
          </Group>
        </Stack>
      </Modal>
    );

  if (control.leaving === null) return null;
  if (!canSave)
    return (
      <Modal
        opened
        onClose={() => control.answerLeave('stay')}
        title={leaveTitle(name)}
        data-vtl-managed-modal="draft-leave"
      >
        <Stack>
          <Text size="sm">{LEAVE_UNSAVABLE}</Text>
          <Group justify="flex-end">
            <Button variant="default" onClick={() => control.answerLeave('stay')}>
              Keep Editing
            </Button>
            <Button color="red" onClick={() => control.answerLeave('leave')}>
              Leave Without Saving
            </Button>
          </Group>
        </Stack>
      </Modal>
    );

  const { failing, hasDraft } = control.status;
  return (
    <Modal
      opened
      onClose={() => control.answerLeave('stay')}
      title={leaveTitle(name)}
      data-vtl-managed-modal="draft-leave"
    >
      <Stack>
        <Text size="sm">{leaveMessage(control.unsavedEdits)}</Text>
        {failing && (
          <Alert color="orange">
            {LEAVE_FAILING}
            {hasDraft ? ` ${LEAVE_FAILING_OLDER}` : ''}
          </Alert>
        )}
        {failedLine}
        <Group justify="flex-end">
          <Button
            variant="default"
            color="red"
            loading={busy}
            onClick={() => void discard().then((ok) => ok && control.answerLeave('leave'))}
          >
            Discard
          </Button>
          <Button
            variant="default"
            onClick={() => void control.flush().then(() => control.answerLeave('leave'))}
          >
            Keep Draft
          </Button>
          <Button
            loading={busy}
            onClick={() => {
              setBusy(true);
              void onSaveToLibrary().then((ok) => {
                setBusy(false);
                if (ok) control.answerLeave('leave');
              });
            }}
          >
            Save to Library
          </Button>
        </Group>
      </Stack>
    </Modal>
  );
}
