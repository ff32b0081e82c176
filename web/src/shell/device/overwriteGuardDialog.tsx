// The overwrite guard's question as a dialog: Cancel is focused first, a click outside does not
// close it, and it closes by itself (answering no) when the EP it was asked for goes away.
import { Button, Group, List, Stack, Text } from '@mantine/core';
import { modals } from '@mantine/modals';
import type { GuardPrompt, GuardQuestion } from '../../deviceTools/overwriteGuard';
import { showStaleNotice } from './deviceNotices';

let opened = 0;

function askGuardQuestion(q: GuardQuestion, closeSignal: AbortSignal): Promise<boolean> {
  const id = `overwrite-guard-${++opened}`;
  return new Promise((resolve) => {
    let settled = false;
    const settle = (answer: boolean) => {
      if (settled) return;
      settled = true;
      closeSignal.removeEventListener('abort', onAbort);
      modals.close(id);
      resolve(answer);
    };
    const onAbort = () => settle(false);
    if (closeSignal.aborted) return settle(false);
    closeSignal.addEventListener('abort', onAbort);
    modals.open({
      modalId: id,
      title: q.title,
      closeOnClickOutside: false,
      onClose: () => settle(false),
      children: (
        <Stack gap="sm">
          <Text size="sm">
            {q.lead} {q.consequence}
          </Text>
          {q.slotLines.length > 0 && (
            <List size="sm">
              {q.slotLines.map((line) => (
                <List.Item key={line}>{line}</List.Item>
              ))}
            </List>
          )}
          <Text size="sm" c="dimmed">
            {q.detail}
          </Text>
          <Group justify="flex-end">
            <Button variant="default" data-autofocus onClick={() => settle(false)}>
              {q.cancelLabel}
            </Button>
            <Button color="red" onClick={() => settle(true)}>
              {q.confirmLabel}
            </Button>
          </Group>
        </Stack>
      ),
    });
  });
}

export const overwriteGuardPrompt: GuardPrompt = {
  ask: askGuardQuestion,
  deviceChanged: (text) => showStaleNotice(text),
};
