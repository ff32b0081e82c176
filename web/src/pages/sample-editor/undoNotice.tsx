// A notice with an Undo button that closes it: for page actions that are easy to take back.
import { Button, Group, Text } from '@mantine/core';
import { notifications } from '@mantine/notifications';

export function showUndoNotice(title: string, message: string, onUndo: () => void): void {
  const id = notifications.show({
    title,
    message: (
      <Group justify="space-between" wrap="nowrap">
        <Text size="sm">{message}</Text>
        <Button
          size="compact-xs"
          variant="subtle"
          onClick={() => {
            notifications.hide(id);
            onUndo();
          }}
        >
          Undo
        </Button>
      </Group>
    ),
  });
}
