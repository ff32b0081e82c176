// The Auto-Sampler's processing card: what is done to every sample of the session.
import { Alert, Card, Select, Slider, Stack, Switch, Title } from '@mantine/core';
import { helpProps } from '../../platform/help';
import { HELP } from './helpTexts';
import type { CardProps } from './viewShared';

export function ProcessingCard({ p, dispatch }: CardProps) {
  const { state } = p;
  const running = state.isRecording;
  return (
    <Card withBorder data-tour="auto-sampler.processing">
      <Stack gap="xs">
        <Title order={3} size="h5">
          3. Audio Processing
        </Title>
        <Switch
          label="Normalise"
          {...helpProps('Normalise', HELP['Normalise'])}
          description="Adjust volume to consistent peak level"
          checked={state.config.normalizeEnabled}
          onChange={(e) =>
            dispatch({ type: 'SET_NORMALIZE_ENABLED', value: e.currentTarget.checked })
          }
          disabled={running}
        />
        <Slider
          aria-label="Target Level"
          {...helpProps('Target Level', HELP['Target Level'])}
          min={-6}
          max={0}
          step={1}
          value={state.config.normalizeLevel}
          label={(v) => `${v} dBFS`}
          onChange={(v) => dispatch({ type: 'SET_NORMALIZE_LEVEL', value: v })}
          disabled={running || !state.config.normalizeEnabled}
        />
        <Switch
          label="Trim Silence"
          {...helpProps('Trim Silence', HELP['Trim Silence'])}
          description="Remove silence from start and end"
          checked={state.config.trimSilenceEnabled}
          onChange={(e) =>
            dispatch({ type: 'SET_TRIM_SILENCE_ENABLED', value: e.currentTarget.checked })
          }
          disabled={running}
        />
        <Slider
          aria-label="Threshold"
          {...helpProps('Threshold', HELP['Threshold'])}
          min={-80}
          max={-40}
          step={5}
          marks={[-80, -60, -40].map((v) => ({ value: v, label: String(v) }))}
          value={state.config.trimSilenceThreshold}
          label={(v) => `${v} dBFS`}
          onChange={(v) => dispatch({ type: 'SET_TRIM_SILENCE_THRESHOLD', value: v })}
          disabled={running || !state.config.trimSilenceEnabled}
        />
        <Select
          label="Sample Rate"
          {...helpProps('Sample Rate', HELP['Sample Rate'])}
          description="Output audio quality"
          data={[
            { value: '11025', label: '11,025 Hz' },
            { value: '22050', label: '22,050 Hz' },
            { value: '44100', label: '44,100 Hz' },
          ]}
          value={String(state.config.outputSampleRate)}
          onChange={(v) => v && dispatch({ type: 'SET_OUTPUT_SAMPLE_RATE', value: Number(v) })}
          allowDeselect={false}
          disabled={running}
        />
        <Select
          label="Channels"
          {...helpProps('Channels', HELP['Channels'])}
          description="Mono or stereo output"
          data={[
            { value: '1', label: 'Mono (recommended)' },
            { value: '2', label: 'Stereo' },
          ]}
          value={String(state.config.outputChannels)}
          onChange={(v) => v && dispatch({ type: 'SET_OUTPUT_CHANNELS', value: Number(v) })}
          allowDeselect={false}
          disabled={running}
        />
        <Alert color="blue">
          These settings apply to all samples in the session. For individual sample adjustments, use
          the Multisample Editor after export.
        </Alert>
      </Stack>
    </Card>
  );
}
