// The Auto-Sampler's view: input and MIDI setup, notes and timing, processing, the running session
// and the recorded samples with their export. Each card is its own component: SetupCards,
// ProcessingCard and SessionCards; the session's controls and exports are in sessionControls
// and sessionExports.
import { Alert, Button, Card, SimpleGrid, Stack, Title } from '@mantine/core';
import { useEffect, useRef, useState } from 'react';
import { currentNoteNaming } from '../../audio/noteNames';
import { derive, finishedSamples, type AutoSamplerAction } from '../../autoSampler';
import { clearHelp, helpProps, showHelp } from '../../platform/help';
import { HELP, PAGE_HELP, PAGE_HELP_MS } from './helpTexts';
import { SetupGuide } from './SetupGuide';
import { announcement, levelAlert } from './announcements';
import { ProcessingCard } from './ProcessingCard';
import { RecordedSamplesCard, RecordingStatusCard } from './SessionCards';
import { InputSetupCard, NotesTimingCard } from './SetupCards';
import { startSession } from './sessionControls';
import { exportSessionZip } from './sessionExports';
import { showNotice, useAutoSamplerPage, useInputLevelPreview } from './useAutoSamplerPage';

// Heard by screen readers, not seen.
const HIDDEN = {
  position: 'absolute',
  width: 1,
  height: 1,
  overflow: 'hidden',
  clip: 'rect(0 0 0 0)',
} as const;

export function AutoSamplerView(props: { getPlatform: () => Promise<string> }) {
  const p = useAutoSamplerPage(props.getPlatform);
  const { state, session, runner } = p;
  const d = derive(state);
  const dispatch = (a: AutoSamplerAction) => session.dispatch(a);
  const running = state.isRecording;
  useInputLevelPreview(p.preview, state.config.audioInputDeviceId, state.config.inputGain, running);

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

  const start = () => startSession(state, runner);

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
        <InputSetupCard p={p} dispatch={dispatch} />
        <NotesTimingCard p={p} dispatch={dispatch} />
      </SimpleGrid>

      <ProcessingCard p={p} dispatch={dispatch} />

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

      <RecordingStatusCard p={p} dispatch={dispatch} />

      <RecordedSamplesCard p={p} />
    </Stack>
  );
}
