// The Auto-Sampler's view: input and MIDI setup, notes and timing, processing, the running session
// and the recorded samples with their export.
import {
  Alert,
  Badge,
  Button,
  Card,
  Group,
  NumberInput,
  Progress,
  Select,
  SimpleGrid,
  Slider,
  Stack,
  Switch,
  Text,
  Title,
} from '@mantine/core';
import { modals } from '@mantine/modals';
import { useEffect, useRef, useState } from 'react';
import { useNavigate } from 'react-router-dom';
import { currentNoteNaming, noteName } from '../../audio/noteNames';
import {
  archiveName,
  CLEARED_VALUES,
  configNotes,
  derive,
  finishedSamples,
  handOffNotice,
  handOffSamples,
  handOffToEditor,
  lastProcessedSample,
  NO_SAMPLES_NOTICE,
  previewLevelColour,
  previewReporter,
  reportRetake,
  samplesInOrder,
  sessionZip,
  type AutoSamplerAction,
  type InputLevelPreview,
  type AutoSamplerState,
  type SampleRecord,
} from '../../autoSampler';
import { bufferFromAsset, type AudioAsset, type PcmBuffer } from '../../audio/asset';
import { errorMessage } from '../../platform/errors';
import { WaveformView } from '../../platform/ui/WaveformView';
import { saveExportedFile } from '../../platform/exportSaving';
import { track, trackError } from '../../platform/analytics';
import type { EditorStore } from '../../sampleEditor/editorStore';
import { useMultisample } from '../../sampleEditor/MultisampleContext';
import { clearHelp, helpProps, showHelp } from '../../platform/help';
import { HELP, PAGE_HELP, PAGE_HELP_MS } from './helpTexts';
import { useValue } from '../../platform/useValue';
import { playSample } from './playSample';
import { SetupGuide } from './SetupGuide';
import { announcement, levelAlert } from './announcements';
import {
  hideNotice,
  showNotice,
  useAutoSamplerPage,
  useInputLevelPreview,
} from './useAutoSamplerPage';
import { plural } from '../../platform/plural';

const NOTE_CHOICES = Array.from({ length: 121 }, (_, n) => n);
const RESULT_WORDS = { saved: 'Saved', shared: 'Shared', downloaded: 'Downloaded' } as const;
const STATUS_COLORS: Record<SampleRecord['status'], string> = {
  pending: 'gray',
  recording: 'violet',
  processing: 'yellow',
  complete: 'green',
  error: 'red',
};
const STATUS_WORDS: Record<SampleRecord['status'], string> = {
  pending: 'Pending',
  recording: 'Recording',
  processing: 'Processing',
  complete: 'Complete',
  error: 'Error',
};

// Heard by screen readers, not seen.
const HIDDEN = {
  position: 'absolute',
  width: 1,
  height: 1,
  overflow: 'hidden',
  clip: 'rect(0 0 0 0)',
} as const;

// One view per recorded buffer, so a card's drawing is kept until its sample is recorded again.
const views = new WeakMap<AudioAsset, PcmBuffer>();
function viewOf(audio: AudioAsset): PcmBuffer {
  let view = views.get(audio);
  if (!view) views.set(audio, (view = bufferFromAsset(audio)));
  return view;
}

const numberOr = (v: string | number, cleared: number) =>
  typeof v === 'number' && Number.isFinite(v) ? v : cleared;

export async function exportSessionZip(state: AutoSamplerState): Promise<void> {
  const id = 'auto-sampler-export';
  showNotice({
    id,
    title: 'Exporting ZIP',
    message: 'Preparing samples for export...',
    color: 'blue',
    loading: true,
    autoClose: false,
  });
  try {
    const zip = sessionZip(state, currentNoteNaming());
    if (!zip) {
      showNotice({
        id,
        title: 'Export Failed',
        message: 'No completed samples to export',
        color: 'red',
      });
      return;
    }
    showNotice({
      id,
      title: 'Exporting ZIP',
      message: 'Generating ZIP archive...',
      color: 'blue',
      loading: true,
      autoClose: false,
    });
    const name = archiveName(new Date());
    const result = await saveExportedFile(zip, name, {
      kind: 'auto-sampler',
      title: 'Export ZIP',
    });
    if (result.result === 'cancelled') {
      hideNotice(id);
      return;
    }
    const n = finishedSamples(state).length;
    showNotice({
      id,
      title: 'Export Complete',
      message: `${RESULT_WORDS[result.result]} ${plural(n, 'sample')} as ${name}.`,
      color: 'green',
    });
  } catch (e) {
    trackError('zip_export_failed', 'auto_sampler', { message: errorMessage(e) });
    const saving = e instanceof Error && e.name === 'ShareFileError';
    showNotice({
      id,
      title: 'Export Failed',
      message: saving ? errorMessage(e) : "Couldn't export the ZIP archive. Try again.",
      color: 'red',
    });
  }
}

/** Loads the finished samples into the Sample Editor's multisample mode; true once it ran. */
export function openInSampleEditor(state: AutoSamplerState, editor: EditorStore): boolean {
  const taken = handOffSamples(samplesInOrder(state));
  if (taken.length === 0) {
    showNotice(NO_SAMPLES_NOTICE);
    return false;
  }
  const id = 'auto-sampler-editor';
  showNotice({
    id,
    title: 'Loading Samples',
    message: 'Preparing samples for the Sample Editor...',
    color: 'blue',
    loading: true,
    autoClose: false,
  });
  try {
    const result = handOffToEditor(taken, editor, editor.get().doc.midiNoteMapping);
    showNotice({ id, ...handOffNotice(result) });
    track('auto_sampler_exported_to_editor', {
      samplesLoaded: result.loaded,
      totalRecorded: taken.length,
      hasFailed: result.failed > 0,
    });
    return true;
  } catch (e) {
    trackError('export_to_editor_failed', 'auto_sampler', { message: errorMessage(e) });
    showNotice({
      id,
      title: 'Error',
      message: e instanceof Error && e.message ? e.message : 'Failed to load samples into editor',
      color: 'red',
    });
    return false;
  }
}

function phaseBadge(phase: string, s: AutoSamplerState) {
  const sec = (ms: number) => (ms / 1000).toFixed(1);
  switch (phase) {
    case 'pre-roll':
      return <Badge color="yellow">{`Pre-roll (${sec(s.config.preRollTime)}s)`}</Badge>;
    case 'recording':
      return <Badge color="red">{`Recording (${sec(s.config.sustainTime)}s)`}</Badge>;
    case 'post-note':
      return <Badge color="blue">{`Post-note (${sec(s.config.postNoteTime)}s)`}</Badge>;
    default:
      return <Badge color="gray">Idle</Badge>;
  }
}

function timeLeft(s: AutoSamplerState): string {
  const per = s.config.preRollTime + s.config.sustainTime + s.config.postNoteTime;
  const secs = Math.ceil((Math.max(0, s.totalNotes - s.currentNoteIndex) * per) / 1000);
  return secs < 60 ? `~${secs}s remaining` : `~${Math.floor(secs / 60)}m ${secs % 60}s remaining`;
}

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

export function AutoSamplerView(props: { getPlatform: () => Promise<string> }) {
  const p = useAutoSamplerPage(props.getPlatform);
  const { state, session, runner, midi } = p;
  const d = derive(state);
  const dispatch = (a: AutoSamplerAction) => session.dispatch(a);
  const naming = currentNoteNaming();
  const running = state.isRecording;
  useInputLevelPreview(p.preview, state.config.audioInputDeviceId, state.config.inputGain, running);
  const [testing, setTesting] = useState(false);
  const editor = useMultisample().store;
  const navigate = useNavigate();
  const [reportPreview] = useState(() => previewReporter());
  const lastDone = lastProcessedSample(state);

  const [spoken, setSpoken] = useState('');
  const previous = useRef(state);
  useEffect(
    () =>
      session.store.subscribe(() => {
        const line = announcement(previous.current, session.state, currentNoteNaming());
        previous.current = session.state;
        if (line) setSpoken(line);
      }),
    [session],
  );

  useEffect(() => {
    showHelp(PAGE_HELP.title, PAGE_HELP.text);
    const t = setTimeout(clearHelp, PAGE_HELP_MS);
    return () => clearTimeout(t);
  }, []);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if ((e.metaKey || e.ctrlKey) && e.key.toLowerCase() === 'e') {
        e.preventDefault();
        if (finishedSamples(session.state).length === 0)
          showNotice({
            title: 'No Samples',
            message: 'Record samples before exporting',
            color: 'orange',
          });
        else void exportSessionZip(session.state);
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [session]);

  const noteOptions = NOTE_CHOICES.map((n) => ({
    value: String(n),
    label: `${noteName(n, naming)} (${n})`,
  }));
  const count = configNotes(state.config).length;
  const { lowest, highest } = state.config.noteRange;

  const start = () => {
    const c = state.config;
    if (lowest > highest || count < 2 || count > 8) {
      showNotice({
        title: 'Invalid Configuration',
        message:
          lowest > highest
            ? 'Lowest note must be less than or equal to highest note'
            : `Configuration creates ${count} samples. Must be between 2 and 8.`,
        color: 'red',
      });
      return;
    }
    if (!c.audioInputDeviceId) {
      showNotice({
        title: 'No Audio Input',
        message: 'Please select an audio input device',
        color: 'red',
      });
      return;
    }
    if (!c.midiOutputDeviceId) {
      showNotice({
        title: 'No MIDI Output',
        message: 'Please select a MIDI output device',
        color: 'red',
      });
      return;
    }
    runner.startSession();
  };

  const testNote = () => {
    const out = state.config.midiOutputDeviceId;
    if (!out) {
      showNotice({
        title: 'No MIDI Output',
        message: 'Please select a MIDI output device first',
        color: 'orange',
      });
      return;
    }
    try {
      const v = state.config.velocity;
      const ch = state.config.midiChannel;
      if (!midi.sendNoteOn(60, v, ch, out)) throw new Error('Failed to send test note');
      setTesting(true);
      setTimeout(() => {
        midi.sendNoteOff(60, 0, ch, out);
        setTesting(false);
      }, 500);
      showNotice({
        title: 'Test Note Sent',
        message: `Sent MIDI note ${noteName(60, naming)} (60) at velocity ${v}`,
        color: 'green',
        autoClose: 2000,
      });
    } catch (e) {
      showNotice({
        title: 'MIDI Error',
        message: errorMessage(e) || 'Failed to send test note',
        color: 'red',
      });
    }
  };

  const stop = () =>
    modals.openConfirmModal({
      title: 'Stop Recording?',
      children: (
        <Text size="sm">{`Are you sure you want to stop recording? Progress will be saved for ${d.completedSamples} of ${state.totalNotes} samples, but incomplete samples will be lost.`}</Text>
      ),
      labels: { confirm: 'Stop Recording', cancel: 'Cancel' },
      confirmProps: { color: 'red' },
      onConfirm: () => {
        runner.stop();
        showNotice({
          title: 'Recording Stopped',
          message: `Stopped after ${derive(session.state).completedSamples} of ${state.totalNotes} samples`,
          color: 'orange',
        });
      },
    });

  const samples = samplesInOrder(state);
  const finished = finishedSamples(state);
  const badgeColor = count < 2 || count > 8 ? 'red' : count === 8 ? 'orange' : 'blue';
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
    <Stack p="md" gap="md">
      <Title order={2}>Auto-Sampler</Title>
      <div role="status" aria-live="polite" className="visually-hidden" style={HIDDEN}>
        {spoken}
      </div>
      {running && p.recorderState.currentPhase === 'recording' && levelAlert(state.audioLevel) && (
        <div role="alert" style={HIDDEN}>
          {levelAlert(state.audioLevel)}
        </div>
      )}
      <Card withBorder>
        <SetupGuide
          system={p.platform}
          checked={!p.inputsLoading && p.midiState.isInitialized}
          loopbackFound={p.listing.loopbackPresent}
          midiFound={p.outputs.length > 0}
        />
      </Card>

      <SimpleGrid cols={{ base: 1, md: 2 }}>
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
              {...helpProps(
                'Monitor input through speakers',
                HELP['Monitor input through speakers'],
              )}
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
      </SimpleGrid>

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
            These settings apply to all samples in the session. For individual sample adjustments,
            use the Multisample Editor after export.
          </Alert>
        </Stack>
      </Card>

      <Card withBorder data-tour="auto-sampler.start">
        <Stack gap="xs">
          <Title order={3} size="h5">
            4. Start Recording
          </Title>
          {d.configError && !running && (
            <Alert color="red" title="Check the Setup">
              {p.inputsFailed
                ? 'Fix the audio input in Input Setup to start recording.'
                : d.configError}
            </Alert>
          )}
          <Button
            onClick={start}
            disabled={!d.canStart}
            {...helpProps('Start Recording', HELP['Start Recording'])}
          >
            Start Recording
          </Button>
        </Stack>
      </Card>

      <Card withBorder data-testid="recording-status">
        {state.recordingStatus === 'error' ? (
          <Stack gap="xs">
            <Alert color="red" title="Recording Error">
              {state.error}
            </Alert>
            <Button variant="light" onClick={() => dispatch({ type: 'RESET_SESSION' })}>
              Reset Session
            </Button>
          </Stack>
        ) : running ? (
          <Stack gap="xs">
            <Text>{`${d.completedSamples}/${state.totalNotes}`}</Text>
            {state.currentNote !== null && (
              <Group>
                <Text fw={600}>{noteName(state.currentNote, naming)}</Text>
                <Text>{state.isRetaking ? 'Retaking' : 'Recording'}</Text>
                {state.isRetaking && <Badge>Single Note</Badge>}
                <Text size="sm">
                  {state.isRetaking
                    ? 'Re-recording'
                    : `Note ${state.currentNoteIndex + 1} of ${state.totalNotes}`}
                </Text>
              </Group>
            )}
            {!state.isPaused && (
              <Group>
                {phaseBadge(p.recorderState.currentPhase, state)}
                <Text size="sm">{timeLeft(state)}</Text>
              </Group>
            )}
            <Text size="sm">{`Audio Level ${Math.round(state.audioLevel * 100)}%`}</Text>
            <Progress
              value={state.audioLevel * 100}
              color={state.audioLevel > 0.8 ? 'red' : state.audioLevel > 0.5 ? 'yellow' : 'green'}
            />
            {lastDone?.audioBuffer && (
              <Stack gap={2}>
                <Text size="xs" c="dimmed">
                  Last Recorded Sample
                </Text>
                <WaveformView audio={viewOf(lastDone.audioBuffer)} height={80} showRuler={false} />
              </Stack>
            )}
            <Group>
              {!state.isRetaking &&
                (state.isPaused ? (
                  <Button
                    onClick={() => {
                      runner.resume();
                      showNotice({
                        title: 'Recording Resumed',
                        message: 'Continuing recording session',
                        color: 'blue',
                      });
                    }}
                  >
                    Resume
                  </Button>
                ) : (
                  <Button
                    variant="light"
                    onClick={() => {
                      runner.pause();
                      showNotice({
                        title: 'Recording Paused',
                        message: 'The current sample will finish, then recording will pause.',
                        color: 'yellow',
                      });
                    }}
                  >
                    Pause
                  </Button>
                ))}
              <Button color="red" onClick={state.isRetaking ? () => runner.stop() : stop}>
                {state.isRetaking ? 'Cancel' : 'Stop'}
              </Button>
            </Group>
          </Stack>
        ) : state.recordingStatus === 'complete' ? (
          <Stack gap="xs">
            <Text fw={600}>Recording Complete</Text>
            <Text size="sm">{`${plural(d.completedSamples, 'sample')} recorded — use Export buttons below`}</Text>
            <Button variant="light" onClick={() => dispatch({ type: 'RESET_SESSION' })}>
              New Session
            </Button>
          </Stack>
        ) : (
          <Stack gap={2}>
            <Text fw={600}>{d.canStart ? 'Ready to record' : 'Not ready yet'}</Text>
            <Text size="sm" c="dimmed">
              {d.canStart
                ? 'Click Start Recording when you are set'
                : 'Finish the setup above to start recording'}
            </Text>
          </Stack>
        )}
      </Card>

      <Card withBorder>
        <Stack gap="xs">
          <Group>
            <Title order={3} size="h5">
              Recorded Samples
            </Title>
            <Badge>{`${d.completedSamples} complete`}</Badge>
          </Group>
          {samples.length === 0 ? (
            <Stack gap={2}>
              <Text>No samples recorded yet</Text>
              <Text size="sm" c="dimmed">
                Start recording to see samples here
              </Text>
            </Stack>
          ) : (
            <SimpleGrid cols={{ base: 2, md: 4 }}>
              {samples.map((s) => {
                const name = noteName(s.midiNote, naming);
                return (
                  <Card key={s.midiNote} withBorder data-testid="sample-card">
                    <Group justify="space-between">
                      <Text fw={600}>{name}</Text>
                      <Badge color={STATUS_COLORS[s.status]}>{STATUS_WORDS[s.status]}</Badge>
                    </Group>
                    {s.audioBuffer && s.status === 'complete' && (
                      <div
                        {...helpProps(
                          'Sample Waveform',
                          `Visual representation of the recorded sample for ${name}. Click the play button to preview.`,
                        )}
                      >
                        <WaveformView audio={viewOf(s.audioBuffer)} height={60} showRuler={false} />
                      </div>
                    )}
                    {s.error && (
                      <Text size="xs" c="red">
                        {s.error}
                      </Text>
                    )}
                    <Group gap="xs">
                      <Button
                        size="xs"
                        variant="subtle"
                        aria-label={`Play sample ${name}`}
                        disabled={!s.audioBuffer}
                        onClick={() => {
                          if (!s.audioBuffer) return;
                          void playSample(s.audioBuffer, s.midiNote);
                          reportPreview();
                        }}
                      >
                        Play
                      </Button>
                      <Button
                        size="xs"
                        variant="subtle"
                        aria-label={`Retake sample ${name}`}
                        disabled={running || s.status === 'recording' || s.status === 'processing'}
                        onClick={() => {
                          runner.retake(s.midiNote);
                          reportRetake(s.midiNote);
                        }}
                      >
                        Retake
                      </Button>
                      {s.duration !== undefined && s.status === 'complete' && (
                        <Text size="xs">{`${s.duration.toFixed(2)}s`}</Text>
                      )}
                    </Group>
                  </Card>
                );
              })}
            </SimpleGrid>
          )}
          {d.sessionComplete && finished.length > 0 && (
            <Group>
              <Button
                onClick={() => void exportSessionZip(session.state)}
                {...helpProps('Export ZIP', HELP['Export ZIP'])}
              >
                Export ZIP
              </Button>
              <Button
                variant="light"
                onClick={() => {
                  if (openInSampleEditor(session.state, editor)) navigate('/sample-editor');
                }}
                {...helpProps('Open in Sample Editor', HELP['Open in Sample Editor'])}
              >
                Open in Sample Editor
              </Button>
            </Group>
          )}
        </Stack>
      </Card>
    </Stack>
  );
}
