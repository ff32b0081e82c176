// "Copy from Device": a slot, a library name and tags, then the pull.
import { Button, Group, Modal, Select, Stack, TagsInput, TextInput, Text } from '@mantine/core';
import { useState } from 'react';
import { PROJECT_SLOT_CHOICES } from '../../sampler/projectTransfers';

export interface CopyRequest {
  slot: string;
  name: string;
  tags: string[];
}

export function CopyFromDeviceDialog({
  opened,
  onClose,
  onCopy,
}: {
  opened: boolean;
  onClose: () => void;
  onCopy: (r: CopyRequest) => Promise<string | null>;
}) {
  const [slot, setSlot] = useState('01');
  const [name, setName] = useState('');
  const [tags, setTags] = useState<string[]>(['pulled']);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const fallback = `Project ${Number(slot)}`;
  return (
    <Modal opened={opened} onClose={busy ? () => {} : onClose} title="Copy from Device">
      <Stack>
        <Select
          label="Project"
          data={PROJECT_SLOT_CHOICES}
          value={slot}
          onChange={(v) => v && setSlot(v)}
          allowDeselect={false}
        />
        <TextInput
          label="Name in Library"
          placeholder={fallback}
          value={name}
          onChange={(e) => setName(e.currentTarget.value)}
        />
        <TagsInput label="Tags" value={tags} onChange={setTags} />
        {error && (
          <Text c="red" size="sm">
            {error}
          </Text>
        )}
        <Group justify="flex-end">
          <Button variant="default" onClick={onClose} disabled={busy}>
            Cancel
          </Button>
          <Button
            loading={busy}
            onClick={async () => {
              setBusy(true);
              setError(null);
              const failed = await onCopy({ slot, name: name.trim() || fallback, tags });
              setBusy(false);
              if (failed) setError(failed);
              else onClose();
            }}
          >
            Copy to Library
          </Button>
        </Group>
      </Stack>
    </Modal>
  );
}
