// The yellow missing-sounds notice: shown after a pull or by "Retry Missing Samples", kept until
// closed, and updated in place while its Retry runs.
import { Button, Stack, Text } from '@mantine/core';
import { notifications } from '@mantine/notifications';
import { log } from '../../platform/log';
import {
  reloadFailedLog,
  retryOutcome,
  retryRound,
  stillMissingText,
  type MissingEntry,
} from '../../projects/transfer/missingNotices';

export const MISSING_NOTICE_ID = 'project-missing-sounds';

export interface MissingNoticeDeps {
  retry: ((id: string) => Promise<{ missing: unknown[]; soundCount: number }>) | null;
  reload: () => Promise<void>;
}

function body(lines: string[], retry?: { label: string; busy: boolean; onClick?: () => void }) {
  return (
    <Stack gap={4} data-testid="missing-sounds-notice">
      {lines.map((l) => (
        <Text key={l} size="sm">
          {l}
        </Text>
      ))}
      {retry && (
        <Button
          size="xs"
          variant="light"
          loading={retry.busy}
          onClick={retry.onClick}
          w="fit-content"
        >
          {retry.busy ? 'Retrying' : retry.label}
        </Button>
      )}
    </Stack>
  );
}

function show(
  title: string,
  lines: string[],
  color: string,
  extra: Parameters<typeof body>[1],
  autoClose?: number,
) {
  const notice = {
    id: MISSING_NOTICE_ID,
    title,
    message: body(lines, extra),
    color,
    autoClose: autoClose ?? (false as const),
    withCloseButton: true,
  };
  notifications.hide(MISSING_NOTICE_ID);
  notifications.show(notice);
}

/** Shows the notice with its lines and a Retry that retries the listed projects in order. */
export function showMissingNotice(
  title: string,
  lines: string[],
  entries: MissingEntry[],
  single: boolean,
  deps: MissingNoticeDeps,
  startNow = false,
) {
  const run = async (listed: MissingEntry[]) => {
    if (!deps.retry) {
      show(
        'Sounds Still Missing',
        ['No EP is connected.', stillMissingText(listed)],
        'yellow',
        undefined,
      );
      return;
    }
    show(title, lines, 'yellow', { label: 'Retry', busy: true });
    const round = await retryRound(listed, deps.retry);
    if (round.reachedEnd)
      await deps.reload().catch((e: unknown) => log('warn', reloadFailedLog(e)));
    const out = retryOutcome(listed, round, single);
    show(
      out.title,
      out.lines,
      out.color,
      out.offerRetry
        ? { label: 'Retry', busy: false, onClick: () => void run(round.left) }
        : undefined,
      out.autoClose,
    );
  };
  if (startNow) void run(entries);
  else
    show(title, lines, 'yellow', { label: 'Retry', busy: false, onClick: () => void run(entries) });
}
