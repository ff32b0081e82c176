import { Button, Group, Stack, Text } from '@mantine/core';
import { modals } from '@mantine/modals';
import type { SliceConfirmation } from '../../../sampleEditor/send/sendSlices';
import { nextSerial } from './chopWindowModel';

/** The send confirmation: the slots each slice goes to, and the rest of an unfinished run. */
export function askSendSlices(q: SliceConfirmation): Promise<'send' | 'start-over' | null> {
  return new Promise((resolve) => {
    let answered = false;
    const id = `chop-send-${nextSerial()}`;
    const answer = (a: 'send' | 'start-over' | null) => {
      if (answered) return;
      answered = true;
      modals.close(id);
      resolve(a);
    };
    modals.open({
      modalId: id,
      title: q.title,
      onClose: () => answer(null),
      children: (
        <Stack gap="xs">
          {q.already && <Text size="sm">{q.already}</Text>}
          <Text size="sm">{q.message}</Text>
          <Stack gap={0}>
            {q.rows.map((r) => (
              <Text key={r.slot} size="xs">
                {r.name} → {r.slot}
              </Text>
            ))}
          </Stack>
          <Group justify="flex-end" gap="xs">
            <Button variant="default" onClick={() => answer(null)}>
              Cancel
            </Button>
            {q.startOverLabel && (
              <Button variant="default" onClick={() => answer('start-over')}>
                {q.startOverLabel}
              </Button>
            )}
            <Button onClick={() => answer('send')}>{q.confirmLabel}</Button>
          </Group>
        </Stack>
      ),
    });
  });
}
