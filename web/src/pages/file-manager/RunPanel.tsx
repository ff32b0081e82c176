// The File Manager's send run panel.
import { Badge, Button, Group, Paper, Progress, Text } from '@mantine/core';
import { FileManagerController } from '../../deviceTools/fileManager/fileManagerController';
import { runWording, type SendRunState } from '../../deviceTools/fileManager/sendRun';

/** The send run: its wording, progress, Stop, and Send Remaining once it stopped. */
export function RunPanel({
  fm,
  run,
  checking,
  connected,
  pointer,
}: {
  fm: FileManagerController;
  run: SendRunState;
  checking: boolean;
  connected: boolean;
  pointer: boolean;
}) {
  const wording = runWording(run, { pointer });
  return (
    <Paper withBorder p="sm" data-testid="fm-send-run" data-phase={run.phase}>
      <Group gap="xs">
        <Text fw={600} data-testid="fm-run-title">
          {wording.title}
        </Text>
        {run.phase === 'sending' && run.added.length > 0 && (
          <Badge size="sm" color="green" data-testid="fm-run-added">
            {`${run.added.length} Added`}
          </Badge>
        )}
      </Group>
      {wording.lines.map((l) => (
        <Text size="sm" key={l}>
          {l}
        </Text>
      ))}
      {run.phase === 'sending' && (
        <>
          <Text size="xs" c="dimmed" data-testid="fm-run-time-left">
            {fm.queue.timeLeft()}
          </Text>
          <Progress
            aria-label="Samples Sent"
            value={((run.sent.length + run.currentShare) / Math.max(1, run.items.length)) * 100}
          />
          <Button
            size="xs"
            mt="xs"
            variant="default"
            disabled={run.stopping}
            onClick={() => fm.queue.stop()}
          >
            {run.stopping ? 'Stopping…' : 'Stop Sending'}
          </Button>
        </>
      )}
      {(run.phase === 'stopped' || run.phase === 'failed') &&
        run.items.length > run.sent.length && (
          <Button
            size="xs"
            mt="xs"
            data-testid="fm-send-remaining"
            disabled={checking || !connected}
            title={connected ? undefined : 'Connect an EP device to send the rest.'}
            onClick={() => void fm.sendRemaining()}
          >
            {checking
              ? 'Checking Slots…'
              : `Send Remaining (${run.items.length - run.sent.length})`}
          </Button>
        )}
      {run.phase !== 'sending' && (
        <Button
          size="xs"
          mt="xs"
          ml="xs"
          variant="default"
          onClick={() => fm.queue.store.set(null)}
        >
          {run.items.length > run.sent.length ? 'Close' : 'Done'}
        </Button>
      )}
    </Paper>
  );
}
