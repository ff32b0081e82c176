// A project only on the device is edited as a copy in the Library: this asks first.
import { Alert, Button, Group, Modal, Stack, Text } from '@mantine/core';
import { useState } from 'react';
import {
  COPY_TO_EDIT_FAILED,
  COPY_TO_EDIT_LINES,
  COPY_TO_EDIT_TITLE,
} from '../../../projects/drafts/draftWords';

export function SaveCopyToEditDialog({
  name,
  onCancel,
  onSave,
}: {
  name: string;
  onCancel: () => void;
  /** Saves the copy and opens it for editing; the failure's text when it failed. */
  onSave: () => Promise<string | null>;
}) {
  const [busy, setBusy] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);
  return (
    <Modal
      opened
      onClose={onCancel}
      title={COPY_TO_EDIT_TITLE}
      data-vtl-managed-modal="copy-to-edit"
    >
      <Stack>
        {COPY_TO_EDIT_LINES(name).map((line) => (
          <Text size="sm" key={line}>
            {line}
          </Text>
        ))}
        {failure !== null && (
          <Alert color="red" title={COPY_TO_EDIT_FAILED} role="alert">
            {failure}
          </Alert>
        )}
        <Group justify="flex-end">
          <Button variant="default" onClick={onCancel} disabled={busy}>
            Cancel
          </Button>
          <Button
            loading={busy}
            onClick={() => {
              setBusy(true);
              setFailure(null);
              void onSave().then((f) => {
                setBusy(false);
                setFailure(f);
              });
            }}
          >
            Save and Edit
          </Button>
        </Group>
      </Stack>
    </Modal>
  );
}
