// The Double Speed pitch question as a modal: "Turn Off Double Speed" is focused, the other
// button goes on anyway, and closing answers nothing so the caller cancels.
import { Stack, Text } from '@mantine/core';
import { modals } from '@mantine/modals';

/** What the modal shows; the sample editor's pitch check words it. */
export interface PitchQuestionView {
  title: string;
  paragraphs: readonly string[];
  confirmLabel: string;
  turnOffLabel: string;
}

export function askPitch(q: PitchQuestionView): Promise<'anyway' | 'turn-off' | null> {
  return new Promise((resolve) => {
    let answered = false;
    const answer = (a: 'anyway' | 'turn-off' | null) => {
      if (answered) return;
      answered = true;
      resolve(a);
    };
    modals.openConfirmModal({
      title: q.title,
      children: (
        <Stack gap="xs">
          {q.paragraphs.map((p) => (
            <Text size="sm" key={p}>
              {p}
            </Text>
          ))}
        </Stack>
      ),
      labels: { confirm: q.turnOffLabel, cancel: q.confirmLabel },
      confirmProps: { 'data-autofocus': 'true' },
      onConfirm: () => answer('turn-off'),
      onCancel: () => answer('anyway'),
      onClose: () => answer(null),
    });
  });
}
