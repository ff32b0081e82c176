// Rename and Edit Tags: one field each, for one project or (tags) for the selection.
import { Button, Group, Modal, SegmentedControl, Stack, TagsInput, TextInput } from '@mantine/core';
import { useState } from 'react';

export function RenameDialog({
  name,
  onClose,
  onSave,
}: {
  name: string;
  onClose: () => void;
  onSave: (name: string) => void;
}) {
  const [value, setValue] = useState(name);
  return (
    <Modal opened onClose={onClose} title="Rename">
      <Stack>
        <TextInput label="Name" value={value} onChange={(e) => setValue(e.currentTarget.value)} />
        <Group justify="flex-end">
          <Button variant="default" onClick={onClose}>
            Cancel
          </Button>
          <Button disabled={!value.trim()} onClick={() => onSave(value.trim())}>
            Save
          </Button>
        </Group>
      </Stack>
    </Modal>
  );
}

export function TagsDialog({
  tags,
  bulk,
  onClose,
  onSave,
}: {
  tags: string[];
  bulk: boolean;
  onClose: () => void;
  onSave: (tags: string[], mode: 'set' | 'add' | 'remove') => void;
}) {
  const [value, setValue] = useState(tags);
  const [mode, setMode] = useState<'add' | 'remove'>('add');
  return (
    <Modal opened onClose={onClose} title="Edit Tags">
      <Stack>
        {bulk && (
          <SegmentedControl
            value={mode}
            onChange={(v) => setMode(v as 'add' | 'remove')}
            data={[
              { value: 'add', label: 'Add' },
              { value: 'remove', label: 'Remove' },
            ]}
          />
        )}
        <TagsInput label="Tags" value={value} onChange={setValue} />
        <Group justify="flex-end">
          <Button variant="default" onClick={onClose}>
            Cancel
          </Button>
          <Button onClick={() => onSave(value, bulk ? mode : 'set')}>Save</Button>
        </Group>
      </Stack>
    </Modal>
  );
}

export function NewSetDialog({
  count,
  onClose,
  onCreate,
}: {
  count: number;
  onClose: () => void;
  onCreate: (name: string) => void;
}) {
  const [value, setValue] = useState('');
  return (
    <Modal opened onClose={onClose} title="Create Set from Selected">
      <Stack>
        <TextInput
          label="Set name"
          description={count > 9 ? 'A set holds the first nine projects chosen.' : undefined}
          value={value}
          onChange={(e) => setValue(e.currentTarget.value)}
        />
        <Group justify="flex-end">
          <Button variant="default" onClick={onClose}>
            Cancel
          </Button>
          <Button disabled={!value.trim()} onClick={() => onCreate(value.trim())}>
            Create Set
          </Button>
        </Group>
      </Stack>
    </Modal>
  );
}
