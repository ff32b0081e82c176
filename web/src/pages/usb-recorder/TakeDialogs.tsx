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

/** A yes-or-no question about one take, its yes in red. */
function TakeQuestion(props: {
  take: TakeRecord | null;
  title: string;
  text: string;
  yes: string;
  onYes: () => void;
  onClose: () => void;
}) {
  return (
    <Modal opened={props.take !== null} onClose={props.onClose} title={props.title}>
      <Stack>
        <Text>{props.text}</Text>
        <Group justify="flex-end">
          <Button variant="default" onClick={props.onClose}>
            Cancel
          </Button>
          <Button color="red" onClick={props.onYes}>
            {props.yes}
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
    <TakeQuestion
      take={props.take}
      title="Delete Take?"
      text={`${props.take?.name ?? ''} is deleted from this computer. Copies saved to the Library or exported stay.`}
      yes="Delete"
      onYes={props.onDelete}
      onClose={props.onClose}
    />
  );
}

export function ReplaceWorkDialog(props: {
  take: TakeRecord | null;
  onReplace: () => void;
  onClose: () => void;
}) {
  return (
    <TakeQuestion
      take={props.take}
      title="Replace Current Work?"
      text="The editor has samples loaded. Opening this take replaces them."
      yes="Replace"
      onYes={props.onReplace}
      onClose={props.onClose}
    />
  );
}
