// Record and Stop, the elapsed time, the status and the cassette decoration.
import { ActionIcon, Box, Group, Stack, Text } from '@mantine/core';
import { useReducedMotion } from '@mantine/hooks';
import { IconPlayerRecordFilled, IconPlayerStopFilled } from '@tabler/icons-react';
import type { ControllerState } from '../../recorder/captureController';
import type { CaptureController } from '../../recorder/captureController';
import {
  cassetteProgress,
  clockText,
  recordButtonLabel,
  transportState,
  transportStatus,
  unavailableReason,
} from '../../recorder/display';
import { useValue } from '../../platform/useValue';

// The reels' turn; a style element of the component's own keeps the page free of extra files.
const REEL_KEYFRAMES =
  '@keyframes kn-recorder-reel { to { transform: rotate(360deg); } } ' +
  '.kn-recorder-reel-turning { animation: kn-recorder-reel 2s linear infinite; }';

function Cassette({ turning, progress }: { turning: boolean; progress: number }) {
  const still = useReducedMotion();
  const reel = (size: number) => (
    <Box
      className={turning && !still ? 'kn-recorder-reel-turning' : undefined}
      style={{
        width: size,
        height: size,
        borderRadius: '50%',
        border: '3px dashed var(--mantine-color-dimmed)',
      }}
    />
  );
  return (
    <Group gap={6} aria-hidden="true" data-progress={progress.toFixed(3)}>
      <style>{REEL_KEYFRAMES}</style>
      {reel(18 + 10 * (1 - progress))}
      {reel(18 + 10 * progress)}
    </Group>
  );
}

export function TransportBar(props: {
  controller: CaptureController;
  state: ControllerState;
  onRecord: () => void;
  onStop: () => void;
}) {
  const { phase } = props.state;
  const { seconds } = useValue(props.controller.levels);
  const t = transportState(phase);
  const recording = phase === 'recording';
  const shown = recording || phase === 'stopping' ? seconds : 0;
  const reason =
    t === 'unavailable'
      ? unavailableReason(phase, props.state.inputsListed, props.state.inputs.length)
      : null;
  return (
    <Stack gap={4}>
      <Group gap="md">
        <ActionIcon
          size={48}
          radius="xl"
          color="red"
          variant={recording ? 'filled' : 'light'}
          aria-label={recordButtonLabel(phase)}
          disabled={t === 'unavailable' || t === 'stopping' || phase === 'armed'}
          onClick={recording || phase === 'armed' ? props.onStop : props.onRecord}
        >
          {recording || phase === 'stopping' ? (
            <IconPlayerStopFilled size={22} />
          ) : (
            <IconPlayerRecordFilled size={22} />
          )}
        </ActionIcon>
        <Text ff="monospace" size="xl" data-testid="elapsed">
          {recording && <span aria-hidden="true">● </span>}
          {clockText(shown)}
        </Text>
        <Text data-testid="transport-status">{transportStatus(phase)}</Text>
        <Cassette turning={recording} progress={cassetteProgress(shown)} />
      </Group>
      {reason && (
        <Text size="sm" c="dimmed">
          {reason}
        </Text>
      )}
    </Stack>
  );
}
