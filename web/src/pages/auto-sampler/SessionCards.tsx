// The running session as the Auto-Sampler shows it (note, phase, time left, level, the last
// sample, pause and stop), and the recorded samples with their play, retake and export.
import {
  Alert,
  Badge,
  Button,
  Card,
  Group,
  Progress,
  SimpleGrid,
  Stack,
  Text,
  Title,
} from '@mantine/core';
import { useState } from 'react';
import { useNavigate } from 'react-router-dom';
import { currentNoteNaming, noteName } from '../../audio/noteNames';
import {
  derive,
  finishedSamples,
  lastProcessedSample,
  previewReporter,
  reportRetake,
  samplesInOrder,
  type AutoSamplerState,
  type SampleRecord,
} from '../../autoSampler';
import { helpProps } from '../../platform/help';
import { WaveformView } from '../../platform/ui/WaveformView';
import { useMultisample } from '../../sampleEditor/MultisampleContext';
import { HELP } from './helpTexts';
import { playSample } from './playSample';
import { confirmStop } from './sessionControls';
import { exportSessionZip, openInSampleEditor } from './sessionExports';
import { showNotice } from './useAutoSamplerPage';
import { viewOf, type CardProps } from './viewShared';
import { plural } from '../../platform/plural';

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

export function RecordingStatusCard({ p, dispatch }: CardProps) {
  const { state, runner } = p;
  const d = derive(state);
  const running = state.isRecording;
  const naming = currentNoteNaming();
  const lastDone = lastProcessedSample(state);
  const stop = () => confirmStop(p);
  return (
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
  );
}

export function RecordedSamplesCard({ p }: { p: CardProps['p'] }) {
  const { state, session, runner } = p;
  const d = derive(state);
  const running = state.isRecording;
  const naming = currentNoteNaming();
  const editor = useMultisample().store;
  const navigate = useNavigate();
  const [reportPreview] = useState(() => previewReporter());
  const samples = samplesInOrder(state);
  const finished = finishedSamples(state);
  return (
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
  );
}
