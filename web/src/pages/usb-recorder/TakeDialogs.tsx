// The small dialogs of a take: Rename, Delete and replacing the Sample Editor's work.
import { Button, Group, Modal, Stack, Text, TextInput } from '@mantine/core';
import { useState } from 'react';
import { MAX_TAKE_NAME, type TakeRecord } from '../../recorder/takesIndex';

export function RenameDialog(props: {
  take: TakeRecord | null;
  onSave: (name: string) => void;
  onClose: () => void;
}) {
  const [name, setName] = useState('');
  // A newly opened dialog starts from the take's current name.
  const [shownFor, setShownFor] = useState<TakeRecord | null>(null);
  if (props.take !== shownFor) {
    setShownFor(props.take);
    setName(props.take?.name ?? '');
  }
  const blank = name.trim() === '';
  return (
    <Modal opened={props.take !== null} onClose={props.onClose} title="Rename Take">
      <Stack>
        <TextInput
          label="Name"
          value={name}
          maxLength={MAX_TAKE_NAME}
          onChange={(e) => setName(e.currentTarget.value.slice(0, MAX_TAKE_NAME))}
          error={blank ? 'Give the take a name.' : undefined}
          data-autofocus
        />
        <Group justify="flex-end">
          <Button variant="default" onClick={props.onClose}>
            Cancel
          </Button>
          <Button disabled={blank} onClick={() => props.onSave(name)}>
            Save
          </Button>
        </Group>
      </Stack>
    </Modal>
  );
}

export function DeleteTakeDialog(props: {
  take: TakeRecord | null;
  onDelete: () => void;
  onClose: () => void;
}) {
  return (
    <Modal opened={props.take !== null} onClose={props.onClose} title="Delete Take?">
      <Stack>
        <Text>
          {props.take?.name} is deleted from this computer. Copies saved to the Library or exported
          stay.
        </Text>
        <Group justify="flex-end">
          <Button variant="default" onClick={props.onClose}>
            Cancel
          </Button>
          <Button color="red" onClick={props.onDelete}>
            Delete
          </Button>
        </Group>
      </Stack>
    </Modal>
  );
}

export function ReplaceWorkDialog(props: {
  take: TakeRecord | null;
  onReplace: () => void;
  onClose: () => void;
}) {
  return (
    <Modal opened={props.take !== null} onClose={props.onClose} title="Replace Current Work?">
      <Stack>
        <Text>The editor has samples loaded. Opening this take replaces them.</Text>
        <Group justify="flex-end">
          <Button variant="default" onClick={props.onClose}>
            Cancel
          </Button>
          <Button color="red" onClick={props.onReplace}>
            Replace
          </Button>
        </Group>
      </Stack>
    </Modal>
  );
}
