// The Auto-Sampler's first two cards: where the sound comes from and goes to (audio input,
// gain, monitor, MIDI output and channel, a test note), then which notes and how long each.
import {
  Alert,
  Badge,
  Button,
  Card,
  Group,
  NumberInput,
  Progress,
  Select,
  Slider,
  Stack,
  Switch,
  Text,
  Title,
} from '@mantine/core';
import { useState } from 'react';
import { currentNoteNaming, noteName } from '../../audio/noteNames';
import {
  CLEARED_VALUES,
  configNotes,
  previewLevelColour,
  type InputLevelPreview,
} from '../../autoSampler';
import { helpProps } from '../../platform/help';
import { useValue } from '../../platform/useValue';
import { HELP } from './helpTexts';
import { sendTestNote } from './sessionControls';
import type { CardProps } from './viewShared';
import { plural } from '../../platform/plural';

const NOTE_CHOICES = Array.from({ length: 121 }, (_, n) => n);

const numberOr = (v: string | number, cleared: number) =>
  typeof v === 'number' && Number.isFinite(v) ? v : cleared;

function InputLevelMeter({ preview }: { preview: InputLevelPreview }) {
  const level = useValue(preview.state).level;
  return (
    <Stack gap={2} {...helpProps('Input level', HELP['Input level'])}>
      <Group justify="space-between">
        <Text size="sm">Input level</Text>
        <Text size="sm" data-testid="input-level">
          {level === null ? 'idle' : `${Math.round(level * 100)}%`}
        </Text>
      </Group>
      <Progress
        aria-label="Input level"
        value={(level ?? 0) * 100}
        color={previewLevelColour(level ?? 0)}
      />
    </Stack>
  );
}

export function InputSetupCard({ p, dispatch }: CardProps) {
  const { state, midi } = p;
  const running = state.isRecording;
  const naming = currentNoteNaming();
  const [testing, setTesting] = useState(false);
  const testNote = () => sendTestNote(state, midi, naming, setTesting);
  const inputPlaceholder = p.inputsLoading
    ? 'Loading devices...'
    : p.inputsFailed
      ? 'No audio input available'
      : 'Select audio input';
  const outputPlaceholder = !p.midiState.isInitialized
    ? 'Starting MIDI...'
    : p.outputs.length === 0
      ? 'No MIDI outputs found'
      : 'Select MIDI output';
  return (
    <Card withBorder data-tour="auto-sampler.input">
      <Stack gap="xs">
        <Group justify="space-between">
          <Title order={3} size="h5">
            1. Input Setup
          </Title>
          <Button
            size="xs"
            variant="light"
            disabled={running || p.inputsLoading}
            onClick={() => void p.refreshDevices()}
          >
            Refresh Devices
          </Button>
        </Group>
        <Select
          label="Audio Input Device"
          {...helpProps('Audio Input Device', HELP['Audio Input Device'])}
          placeholder={inputPlaceholder}
          data={p.listing.options.map((o) => ({ value: o.value, label: o.label }))}
          value={state.config.audioInputDeviceId}
          onChange={(v) => dispatch({ type: 'SET_AUDIO_INPUT_DEVICE', value: v })}
          disabled={running}
          error={
            !p.inputsLoading && !state.config.audioInputDeviceId
              ? 'Audio input required'
              : undefined
          }
        />
        {p.inputsFailed && (
          <Button size="xs" variant="light" onClick={() => void p.enumerate()}>
            Retry Device Detection
          </Button>
        )}
        {p.listing.options.length > 0 && !p.listing.loopbackPresent && (
          <Text size="xs" c="dimmed">
            No audio loopback device detected. See the Setup Guide above for installation
            instructions.
          </Text>
        )}
        {p.listing.hidden > 0 && (
          <Alert color="yellow">
            Some audio inputs were hidden because they couldn&apos;t be uniquely identified.
            Re-grant microphone access in System Settings if an interface is missing.
          </Alert>
        )}
        {state.config.audioInputDeviceId && (
          <Stack gap={2}>
            <Text size="sm">Input Gain</Text>
            <Slider
              aria-label="Input Gain"
              {...helpProps('Input Gain', HELP['Input Gain'])}
              min={0}
              max={24}
              step={3}
              value={Math.round(20 * Math.log10(state.config.inputGain || 1))}
              label={(v) => (v === 0 ? '0 dB' : `+${v} dB`)}
              onChangeEnd={(db) =>
                dispatch({ type: 'SET_INPUT_GAIN', value: db === 0 ? 1 : 10 ** (db / 20) })
              }
              disabled={running}
            />
          </Stack>
        )}
        {state.config.audioInputDeviceId && !running && <InputLevelMeter preview={p.preview} />}
        <Switch
          label="Monitor input through speakers"
          {...helpProps('Monitor input through speakers', HELP['Monitor input through speakers'])}
          description="Hear input live. May feedback if mic and speakers share a room."
          checked={state.config.monitorEnabled}
          onChange={(e) => {
            dispatch({ type: 'SET_MONITOR_ENABLED', value: e.currentTarget.checked });
            p.recorder.setMonitorEnabled(e.currentTarget.checked);
          }}
        />
        <Select
          label="MIDI Output Device"
          {...helpProps('MIDI Output Device', HELP['MIDI Output Device'])}
          placeholder={outputPlaceholder}
          data={p.outputs.map((o) => ({ value: o.id, label: o.name }))}
          value={state.config.midiOutputDeviceId}
          onChange={(v) => dispatch({ type: 'SET_MIDI_OUTPUT_DEVICE', value: v })}
          disabled={running}
          error={
            p.midiState.isInitialized && !state.config.midiOutputDeviceId
              ? 'MIDI output required'
              : undefined
          }
        />
        {p.midiState.isInitialized && p.outputs.length === 0 && (
          <Text size="xs" c="dimmed">
            No MIDI output devices found. See the Setup Guide above for virtual MIDI setup
            instructions.
          </Text>
        )}
        <Select
          label="MIDI Channel"
          {...helpProps('MIDI Channel', HELP['MIDI Channel'])}
          data={Array.from({ length: 16 }, (_, i) => ({
            value: String(i + 1),
            label: `Channel ${i + 1}`,
          }))}
          value={String(state.config.midiChannel)}
          onChange={(v) => v && dispatch({ type: 'SET_MIDI_CHANNEL', value: Number(v) })}
          disabled={running}
          allowDeselect={false}
        />
        <Button
          variant="light"
          onClick={testNote}
          disabled={running || testing || !state.config.midiOutputDeviceId}
        >
          {`Test Note (${noteName(60, naming)})`}
        </Button>
      </Stack>
    </Card>
  );
}

export function NotesTimingCard({ p, dispatch }: CardProps) {
  const { state } = p;
  const running = state.isRecording;
  const naming = currentNoteNaming();
  const noteOptions = NOTE_CHOICES.map((n) => ({
    value: String(n),
    label: `${noteName(n, naming)} (${n})`,
  }));
  const count = configNotes(state.config).length;
  const { lowest, highest } = state.config.noteRange;
  const badgeColor = count < 2 || count > 8 ? 'red' : count === 8 ? 'orange' : 'blue';
  return (
    <Card withBorder data-tour="auto-sampler.range">
      <Stack gap="xs">
        <Title order={3} size="h5">
          2. Notes and Timing
        </Title>
        <Select
          label="Lowest Note"
          {...helpProps('Lowest Note', HELP['Lowest Note'])}
          data={noteOptions}
          value={String(lowest)}
          onChange={(v) =>
            dispatch({
              type: 'SET_NOTE_RANGE',
              lowest: v === null ? CLEARED_VALUES.lowest : Number(v),
              highest,
            })
          }
          disabled={running}
          error={lowest > highest ? 'Lowest note must be ≤ highest note' : undefined}
        />
        <Select
          label="Highest Note"
          {...helpProps('Highest Note', HELP['Highest Note'])}
          data={noteOptions}
          value={String(highest)}
          onChange={(v) =>
            dispatch({
              type: 'SET_NOTE_RANGE',
              lowest,
              highest: v === null ? CLEARED_VALUES.highest : Number(v),
            })
          }
          disabled={running}
          error={highest < lowest ? 'Highest note must be ≥ lowest note' : undefined}
        />
        <Group justify="space-between">
          <Text size="sm">{`Interval: ${plural(state.config.interval, 'semitone')}`}</Text>
          <Badge color={badgeColor}>{plural(count, 'sample')}</Badge>
        </Group>
        <Slider
          aria-label="Interval"
          min={1}
          max={12}
          marks={[1, 3, 6, 12].map((v) => ({ value: v, label: String(v) }))}
          defaultValue={state.config.interval}
          key={state.config.interval}
          onChangeEnd={(v) => dispatch({ type: 'SET_INTERVAL', value: v })}
          disabled={running}
        />
        {count < 2 && (
          <Text size="xs" c="red">
            Minimum 2 samples required
          </Text>
        )}
        {count > 8 && (
          <Text size="xs" c="red">
            Maximum 8 samples (EP-40 Riddim limit)
          </Text>
        )}
        <NumberInput
          label="Velocity"
          {...helpProps('Velocity', HELP['Velocity'])}
          min={1}
          max={127}
          value={state.config.velocity}
          onChange={(v) =>
            dispatch({ type: 'SET_VELOCITY', value: numberOr(v, CLEARED_VALUES.velocity) })
          }
          disabled={running}
        />
        <NumberInput
          label="Sustain Time (ms)"
          {...helpProps('Sustain Time (ms)', HELP['Sustain Time (ms)'])}
          min={500}
          max={5000}
          step={100}
          value={state.config.sustainTime}
          onChange={(v) =>
            dispatch({
              type: 'SET_SUSTAIN_TIME',
              value: numberOr(v, CLEARED_VALUES.sustainTime),
            })
          }
          disabled={running}
        />
        <NumberInput
          label="Pre-Roll Time (ms)"
          {...helpProps('Pre-Roll Time (ms)', HELP['Pre-Roll Time (ms)'])}
          min={100}
          max={500}
          step={50}
          value={state.config.preRollTime}
          onChange={(v) =>
            dispatch({
              type: 'SET_PRE_ROLL_TIME',
              value: numberOr(v, CLEARED_VALUES.preRollTime),
            })
          }
          disabled={running}
        />
        <NumberInput
          label="Post-Note Time (ms)"
          {...helpProps('Post-Note Time (ms)', HELP['Post-Note Time (ms)'])}
          min={200}
          max={2000}
          step={100}
          value={state.config.postNoteTime}
          onChange={(v) =>
            dispatch({
              type: 'SET_POST_NOTE_TIME',
              value: numberOr(v, CLEARED_VALUES.postNoteTime),
            })
          }
          disabled={running}
        />
      </Stack>
    </Card>
  );
}
