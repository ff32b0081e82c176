// The yellow missing-sounds notice: shown after a pull or by "Retry Missing Samples", kept until
// closed, and replaced in place while its Retry runs.
import { Button, Stack, Text } from '@mantine/core';
import { notifications } from '@mantine/notifications';

export const MISSING_NOTICE_ID = 'project-missing-sounds';

export interface MissingNoticeShown {
  title: string;
  lines: string[];
  color: string;
  retry?: { busy: boolean; onClick?: () => Promise<void> };
  autoClose?: number;
}

/** Draws one showing of the notice over the one shown before. */
export function presentMissingNotice(view: MissingNoticeShown): void {
  notifications.hide(MISSING_NOTICE_ID);
  notifications.show({
    id: MISSING_NOTICE_ID,
    title: view.title,
    color: view.color,
    autoClose: view.autoClose ?? false,
    withCloseButton: true,
    message: (
      <Stack gap={4} data-testid="missing-sounds-notice">
        {view.lines.map((l) => (
          <Text key={l} size="sm">
            {l}
          </Text>
        ))}
        {view.retry && (
          <Button
            size="xs"
            variant="light"
            loading={view.retry.busy}
            onClick={() => void view.retry?.onClick?.()}
            w="fit-content"
          >
            {view.retry.busy ? 'Retrying' : 'Retry'}
          </Button>
        )}
      </Stack>
    ),
  });
}
