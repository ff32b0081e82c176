// The input picker, the track chips and the input's problems.
import { Alert, Badge, Button, Chip, Group, Select, Stack, Text, Title } from '@mantine/core';
import type { CaptureController, ControllerState } from '../../recorder/captureController';
import { channelCountText, isLoopback } from '../../recorder/display';

const ACCESS_DENIED = 'access is denied';
const NO_DEVICE =
  "I couldn't find your device's USB input. Check it's connected and up to date: USB audio needs OS 2.5 on the K.O. II and Riddim, or OS 1.5 on the Medieval. Then choose it above.";

export function InputSection(props: { controller: CaptureController; state: ControllerState }) {
  const { controller, state } = props;
  const locked = ['armed', 'recording', 'stopping'].includes(state.phase);
  const chosen = state.inputs.find((i) => i.id === state.selectedInputId);
  const listing = !state.inputsListed && state.inputs.length === 0;
  return (
    <Stack gap="xs">
      <Title order={3} size="h5">
        Input Device
      </Title>
      {listing ? (
        <Text c="dimmed">Looking for inputs…</Text>
      ) : state.inputs.length === 0 ? (
        <Stack gap={2}>
          <Text>No inputs found</Text>
          <Text size="sm" c="dimmed">
            Connect your device over USB, then press Rescan.
          </Text>
        </Stack>
      ) : (
        <Select
          aria-label="Input Device"
          data={state.inputs.map((i) => ({
            value: i.id,
            label: i.busy ? `${i.name} (in use by another program)` : i.name,
            disabled: i.busy && i.id !== state.selectedInputId,
          }))}
          value={state.selectedInputId}
          onChange={(id) => id && controller.selectInput(id)}
          disabled={locked}
          allowDeselect={false}
          renderOption={({ option }) => {
            const input = state.inputs.find((i) => i.id === option.value);
            if (!input) return option.label;
            return (
              <Group gap="xs">
                <Text size="sm">{input.name}</Text>
                {input.isDefault && <Badge size="xs">Default</Badge>}
                {isLoopback(input) && (
                  <Badge size="xs" color="gray">
                    Loopback
                  </Badge>
                )}
                <Text size="xs" c="dimmed">
                  {channelCountText(input.maxInputChannels)}
                </Text>
              </Group>
            );
          }}
        />
      )}
      {locked ? (
        <Text size="sm" c="dimmed">
          You can change the input when recording stops.
        </Text>
      ) : (
        <Group gap="xs">
          <Text size="sm" c="dimmed">
            {state.inputs.length === 0
              ? 'Plug in an input and it shows up here.'
              : 'Plug in another input and it shows up here.'}
          </Text>
          <Button size="xs" variant="subtle" onClick={() => void controller.refreshInputs()}>
            Rescan
          </Button>
        </Group>
      )}
      {state.tracks.length > 1 && (
        <Chip.Group
          multiple
          value={state.selectedTracks.map(String)}
          onChange={(v) => controller.selectTracks(v.map(Number))}
        >
          <Group gap="xs" role="group" aria-label="Record">
            {state.tracks.map((t, i) => (
              <Chip key={t.label} value={String(i)} disabled={locked} size="xs">
                {t.label}
              </Chip>
            ))}
          </Group>
        </Chip.Group>
      )}
      {!state.preferredFound &&
        state.inputs.length > 0 &&
        (state.phase === 'ready' || state.phase === 'error') && (
          <Alert color="blue" title={chosen ? `Recording from ${chosen.name}` : undefined}>
            {NO_DEVICE}
          </Alert>
        )}
      {state.error && (
        <Alert color="red" title="Input Problem">
          <Stack gap="xs">
            <Text size="sm">
              {state.error.includes(ACCESS_DENIED) ? 'Microphone access is denied.' : state.error}
            </Text>
            <Group>
              <Button size="xs" variant="light" onClick={() => void controller.refreshInputs()}>
                Try Again
              </Button>
            </Group>
          </Stack>
        </Alert>
      )}
    </Stack>
  );
}
