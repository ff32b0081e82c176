// The bulk delete run's progress and result, shared by every page that offers the run.
import { Button, Group, Modal, Progress, Stack, Text, Tooltip } from '@mantine/core';
import {
  deleteFraction,
  deleteNote,
  deletingLine,
  type DeleteResult,
  type DeleteRunning,
  type DeleteRunState,
} from '../../deviceTools/erase/deleteRun';

export function RunningView({ run, onStop }: { run: DeleteRunning; onStop: () => void }) {
  const deleted = new Set(run.deleted);
  return (
    <Stack gap="sm" data-testid="delete-run">
      <Text size="sm">{deletingLine(run)}</Text>
      <Text size="xs" c="dimmed">
        {run.phase === 'copying'
          ? 'Saving a copy to the Recycle Bin first'
          : 'Deleting from your EP'}
      </Text>
      <Text size="xs">{run.subtitle}</Text>
      <Group gap={2}>
        {run.items.map((i) => (
          <span
            key={i.slot}
            title={`Slot ${i.slot}`}
            data-state={
              deleted.has(i.slot) ? 'deleted' : i.slot === run.current ? 'deleting' : 'not deleted'
            }
            style={{
              width: 10,
              height: 10,
              borderRadius: 2,
              background: deleted.has(i.slot)
                ? 'var(--mantine-color-green-6)'
                : i.slot === run.current
                  ? 'var(--mantine-color-blue-4)'
                  : 'var(--mantine-color-gray-3)',
            }}
          />
        ))}
      </Group>
      <Text size="sm" fw={600}>
        Samples Deleted
      </Text>
      <Progress value={deleteFraction(run) * 100} aria-label="Samples Deleted" />
      <Text size="xs">
        {run.deleted.length} of {run.items.length} deleted
      </Text>
      <Text size="xs" c="dimmed">
        {deleteNote(run)}
      </Text>
      <Group justify="flex-end">
        <Button color="red" variant="light" disabled={run.stopping} onClick={onStop}>
          {run.stopping ? 'Stopping…' : 'Stop Deleting'}
        </Button>
      </Group>
    </Stack>
  );
}

export function ResultView({
  run,
  canResume,
  onResume,
  onClose,
}: {
  run: DeleteResult;
  canResume: boolean;
  onResume: () => void;
  onClose: () => void;
}) {
  const left = run.remaining.length;
  return (
    <Stack gap="sm" data-testid="delete-result">
      <Text size="xs">{run.subtitle}</Text>
      {run.lines.map((line) => (
        <Text size="sm" key={line}>
          {line}
        </Text>
      ))}
      <Group justify="flex-end">
        {left > 0 ? (
          <>
            <Tooltip label="Connect the same EP to delete the rest." disabled={canResume}>
              <Button color="red" variant="light" disabled={!canResume} onClick={onResume}>
                Delete Remaining ({left})
              </Button>
            </Tooltip>
            <Button variant="default" onClick={onClose}>
              Close
            </Button>
          </>
        ) : (
          <Button onClick={onClose}>Done</Button>
        )}
      </Group>
    </Stack>
  );
}

/** The run's window: progress while it deletes, then its result with Delete Remaining. */
export function DeleteRunModal({
  run,
  onStop,
  onClear,
  canResume,
  onResume,
  onClose = onClear,
}: {
  run: DeleteRunState;
  onStop: () => void;
  /** Drops the run, as closing the window does. */
  onClear: () => void;
  canResume: boolean;
  onResume: (run: DeleteResult) => void;
  onClose?: () => void;
}) {
  return (
    <Modal
      opened={!!run}
      onClose={onClear}
      withCloseButton={run?.step === 'result'}
      closeOnClickOutside={false}
      closeOnEscape={run?.step === 'result'}
      title={run?.step === 'result' ? run.title : 'Deleting Samples'}
    >
      {run?.step === 'deleting' && <RunningView run={run} onStop={onStop} />}
      {run?.step === 'result' && (
        <ResultView
          run={run}
          canResume={canResume}
          onResume={() => onResume(run)}
          onClose={onClose}
        />
      )}
    </Modal>
  );
}
