// The question a load asks before it replaces the editor's samples; Cancel has the focus, so a
// stray Enter keeps the user's work.
import { Text } from '@mantine/core';
import { modals } from '@mantine/modals';
import type { ReplacePrompt } from './loadFlows';

export function askReplace(p: ReplacePrompt): Promise<boolean> {
  return new Promise((resolve) => {
    modals.openConfirmModal({
      title: p.title,
      children: <Text size="sm">{p.text}</Text>,
      labels: { confirm: p.confirmLabel, cancel: 'Cancel' },
      cancelProps: { 'data-autofocus': 'true' } as Record<string, string>,
      onConfirm: () => resolve(true),
      onCancel: () => resolve(false),
    });
  });
}
