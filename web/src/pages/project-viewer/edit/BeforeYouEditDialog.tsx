// Shown the first time the user starts editing, until they acknowledge it once.
import { Alert, Button, Checkbox, Group, Modal, Stack, Text } from '@mantine/core';
import { useState } from 'react';
import { ACK_NOT_SAVED, acknowledgeEditMode } from '../../../projects/model/editModeAck';

export const TICK_FIRST = 'Tick the box to start editing.';

export function BeforeYouEditDialog({
  onStart,
  onClose,
  acknowledge = acknowledgeEditMode,
}: {
  onStart: () => void;
  onClose: () => void;
  acknowledge?: () => Promise<boolean>;
}) {
  const [ticked, setTicked] = useState(false);
  const [problem, setProblem] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const start = async () => {
    if (!ticked) {
      setProblem(TICK_FIRST);
      return;
    }
    setBusy(true);
    const kept = await acknowledge();
    setBusy(false);
    if (!kept) {
      setProblem(ACK_NOT_SAVED);
      return;
    }
    onStart();
  };
  return (
    <Modal
      opened
      onClose={onClose}
      title="Before You Edit"
      data-vtl-managed-modal="before-you-edit"
    >
      <Stack>
        <Text size="sm" fw={600}>
          Project editing is new.
        </Text>
        <Text size="sm">Back up your projects before you start.</Text>
        <Text size="sm">
          Your edits are saved as a copy in the Library. The original stays as it is until you push
          the copy to your EP.
        </Text>
        <Checkbox
          label="I understand"
          checked={ticked}
          onChange={(e) => {
            setTicked(e.currentTarget.checked);
            setProblem(null);
          }}
        />
        {problem && (
          <Alert color={problem === TICK_FIRST ? 'yellow' : 'red'} role="alert">
            {problem}
          </Alert>
        )}
        <Group justify="flex-end">
          <Button loading={busy} onClick={() => void start()}>
            Start Editing
          </Button>
        </Group>
      </Stack>
    </Modal>
  );
}
