// One sample slot: what it plays, its size, and its Add/Replace and Clear buttons.
import { Badge, Button, Card, Group, Stack, Text } from '@mantine/core';
import { PLAY_MODE_LABELS, protectedReason, type PlayMode } from '../../ep2350/config';
import type { SlotState } from '../../ep2350/deviceState';
import { formatBytes } from './pageModel';

const isFactory = (file: string) => /^[1-4]_\.wav$/i.test(file.replace(/^.*[/\\]/, ''));

export function SlotCard({
  slot,
  emptyText,
  locked,
  onAdd,
  onClear,
}: {
  slot: SlotState;
  emptyText: string;
  locked: boolean;
  onAdd: () => void;
  onClear: () => void;
}) {
  const file = typeof slot.sample?.file === 'string' ? slot.sample.file : undefined;
  const mode = slot.sample?.playmode as PlayMode | undefined;
  return (
    <Card withBorder data-testid={`slot-${slot.slot}`}>
      <Stack gap={6}>
        <Group justify="space-between">
          <Text fw={600}>Slot {slot.slot + 1}</Text>
          {file && isFactory(file) && protectedReason(file) && <Badge>Factory</Badge>}
        </Group>
        {file ? (
          <>
            <Text size="sm">{file}</Text>
            <Text size="xs" c="dimmed">
              {(mode && PLAY_MODE_LABELS[mode]) ?? String(mode ?? '')} ·{' '}
              {formatBytes(slot.sizeBytes)}
            </Text>
            {slot.missing && (
              <Text size="xs" c="red">
                Not on the device
              </Text>
            )}
          </>
        ) : (
          <Text size="sm" c="dimmed">
            {emptyText}
          </Text>
        )}
        <Group gap="xs">
          <Button size="xs" disabled={locked} onClick={onAdd}>
            {file ? 'Replace' : 'Add'}
          </Button>
          {file && (
            <Button size="xs" variant="light" color="red" disabled={locked} onClick={onClear}>
              Clear
            </Button>
          )}
        </Group>
      </Stack>
    </Card>
  );
}
