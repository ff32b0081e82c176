// The running split (progress, time left, Cancel) and the failed split (what went wrong, Retry).
import { Badge, Button, Group, Progress, Stack, Text, Title } from '@mantine/core';
import { useEffect, useState, useSyncExternalStore } from 'react';
import { useValue } from '../../platform/useValue';
import {
  combinedPeaks,
  minutesSeconds,
  phaseOf,
  positionOf,
  showsLiveLanes,
  spokenProgress,
  STEM_LABELS,
  type SpokenProgress,
  stemsClient,
  stemsOfModel,
  timeText,
  withoutExtension,
} from '../../stems';
import { browseForSource } from '../../stems/sources';
import { LiveLanes } from './LiveLanes';

const STEPS = ['Read Song', 'Split', 'Save Stems'];

function stepFill(step: number, stage: string, pct: number): number {
  const phase = phaseOf(stage);
  const current = phase === 'preparing' ? 0 : phase === 'separating' ? 1 : 2;
  if (step < current) return 1;
  if (step > current) return 0;
  if (phase === 'preparing') return Math.min(1, pct / 5);
  if (phase === 'separating') return positionOf(stage, pct);
  return Math.max(0, Math.min(1, (pct - 97) / 3));
}

/**
 * The picture of a running split: live lanes once stem peaks arrive; else a sweep of the source
 * lane when the page gave one, else of the stem peaks, else a bar growing with the position; one
 * chip per stem with its state.
 */
function SplitSweep() {
  const s = useValue(stemsClient.state);
  const peaks = useSyncExternalStore(stemsClient.peaks.subscribe, stemsClient.peaks.get);
  const job = s.job;
  if (!job) return null;
  const position = positionOf(job.stage, job.pct);
  const phase = phaseOf(job.stage);
  const ours = peaks.jobId === job.jobId;
  if (
    ours &&
    showsLiveLanes({
      durationSeconds: peaks.durationSeconds,
      model: job.model,
      received: peaks.received,
      position,
    })
  ) {
    const duration = peaks.durationSeconds ?? 0;
    return (
      <LiveLanes
        peaks={peaks}
        position={position}
        songStatus={
          phase === 'preparing'
            ? 'Reading'
            : phase === 'writing'
              ? 'Saving'
              : `${minutesSeconds(position * duration)} of ${minutesSeconds(duration)}`
        }
      />
    );
  }
  const chip = phase === 'writing' ? 'Saving' : phase === 'separating' ? 'Splitting' : 'Waiting';
  const source = ours
    ? (peaks.source ?? (peaks.received ? combinedPeaks(peaks, 300) : null))
    : null;
  return (
    <Stack gap={6}>
      {source ? (
        <svg width="100%" height={48} viewBox={`0 0 ${source.length} 2`} preserveAspectRatio="none">
          {Array.from(source, (v, i) => (
            <rect
              key={i}
              x={i}
              y={1 - (v || 0)}
              width={1}
              height={Math.max(0.02, 2 * (v || 0))}
              fill={
                i / source.length <= position
                  ? 'var(--mantine-color-blue-6)'
                  : 'var(--mantine-color-gray-5)'
              }
            />
          ))}
        </svg>
      ) : (
        <Progress size="xl" value={position * 100} aria-hidden />
      )}
      <Group gap="xs">
        {stemsOfModel(job.model).map((k) => (
          <Badge key={k} variant="light">
            {STEM_LABELS[k]}: {chip}
          </Badge>
        ))}
      </Group>
    </Stack>
  );
}

export function ProcessingView() {
  const s = useValue(stemsClient.state);
  const [now, setNow] = useState(() => Date.now());
  // What a screen reader hears, brought up to date with the clock.
  const speak = (prev: SpokenProgress | null, at: number) => {
    const j = stemsClient.get().job;
    return j ? spokenProgress(prev, j.stage, j.pct, at) : prev;
  };
  const [spoken, setSpoken] = useState(() => speak(null, Date.now()));
  useEffect(() => {
    const t = setInterval(() => {
      const at = Date.now();
      setNow(at);
      setSpoken((prev) => speak(prev, at));
    }, 1000);
    return () => clearInterval(t);
  }, []);
  const job = s.job;
  if (!job) return null;
  const name = withoutExtension(job.sourceName);
  const writing = phaseOf(job.stage) === 'writing';
  return (
    <Stack gap="md">
      <Title order={3}>Splitting “{name}”</Title>
      <Text size="sm">
        {s.draft.region ? 'Selection' : 'Whole Song'}
        {job.durationSeconds !== null ? ` · ${minutesSeconds(job.durationSeconds)}` : ''} ·{' '}
        {stemsOfModel(job.model).length} Stems
      </Text>
      <SplitSweep />
      <Text role="status" style={{ position: 'absolute', left: -10000 }}>
        {spoken?.text}
      </Text>
      <Progress aria-label="Split progress" value={job.pct} />
      <Text size="sm">{Math.floor(job.pct)}%</Text>
      <Text size="sm" c="dimmed">
        {timeText({
          stage: job.stage,
          pct: job.pct,
          elapsedSeconds: Math.max(0, (now - job.startedAt) / 1000),
          sinceEventSeconds: Math.max(0, (now - job.lastEventAt) / 1000),
        })}
      </Text>
      <Group gap="lg">
        {STEPS.map((label, i) => {
          const fill = stepFill(i, job.stage, job.pct);
          return (
            <Text key={label} size="sm" fw={fill > 0 ? 600 : 400}>
              {fill >= 1 ? '✓ ' : ''}
              {label}
            </Text>
          );
        })}
      </Group>
      <Group>
        <Button
          variant="default"
          disabled={writing}
          title={writing ? "Nearly done. You can't cancel while the stems save." : undefined}
          onClick={() => void stemsClient.cancelSeparation()}
        >
          Cancel Split
        </Button>
      </Group>
      <Text size="xs" c="dimmed">
        You can keep using the app. This finishes in the background if you leave this page.
      </Text>
    </Stack>
  );
}

export function FailedView({ bitDepth }: { bitDepth: 16 | 24 }) {
  const s = useValue(stemsClient.state);
  const peaks = useSyncExternalStore(stemsClient.peaks.subscribe, stemsClient.peaks.get);
  const [details, setDetails] = useState(false);
  const error = s.error;
  if (!error) return null;
  const rawName = s.lastSourceName ?? s.draft.sourceName;
  const name = rawName ? withoutExtension(rawName) : null;
  const retryPath = s.lastSourcePath;
  let title = 'Split Failed';
  let text = name
    ? `“${name}” didn’t finish splitting. Temporary files have been cleaned up.`
    : 'The split didn’t finish. Temporary files have been cleaned up.';
  if (error.code === 'low_memory') {
    title = 'Not Enough Memory';
    text = retryPath
      ? `There isn’t enough free memory to split “${name ?? 'this track'}” right now. Nothing was lost. Close other apps, then select Retry.`
      : `There isn't enough free memory to split “${name ?? 'this track'}” right now. Nothing was lost. Close other apps, then choose the file again.`;
  } else if (error.stage === 'interrupted') {
    title = 'Split Stopped';
    text = name ? `“${name}”: ${error.message}` : error.message;
  }
  const general = title === 'Split Failed';
  return (
    <Stack gap="md">
      <Title order={3}>{title}</Title>
      <Text size="sm">{text}</Text>
      {general && peaks.received && peaks.durationSeconds !== null && (
        <Stack gap={2}>
          <LiveLanes peaks={peaks} position={null} songStatus="Not saved" frozen />
          <Text size="xs" c="dimmed">
            Stopped at {minutesSeconds(peaks.coveredSeconds)}
          </Text>
        </Stack>
      )}
      {general && (
        <>
          <Group>
            <Button variant="subtle" size="xs" onClick={() => setDetails(!details)}>
              {details ? 'Hide Error Details' : 'Show Error Details'}
            </Button>
          </Group>
          {details && (
            <Text size="xs" style={{ whiteSpace: 'pre-wrap' }}>
              {`Stage: ${error.stage}\n${error.message}`}
            </Text>
          )}
        </>
      )}
      <Group>
        {retryPath && (
          <Button
            onClick={() =>
              void stemsClient.startSeparation({
                sourcePath: retryPath,
                sourceName: rawName ?? '',
                durationSeconds: s.draft.sourceDuration,
                model: s.draft.selectedModel,
                bitDepth,
                startSeconds: s.draft.region?.start ?? null,
                endSeconds: s.draft.region?.end ?? null,
              })
            }
          >
            Retry
          </Button>
        )}
        <Button variant="default" onClick={() => void browseForSource()}>
          {retryPath || general ? 'Choose a Different File' : 'Choose a File'}
        </Button>
      </Group>
    </Stack>
  );
}
