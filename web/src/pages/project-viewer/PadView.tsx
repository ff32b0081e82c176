// Pad View: the four groups' pads in keypad order with their labels, sounds, kinds and tempo,
// and the Sound Inspector of the chosen pad (waveform with trim markers, parameters, preview).
import {
  Badge,
  Button,
  Card,
  Group,
  Paper,
  SimpleGrid,
  Stack,
  Table,
  Text,
  Title,
} from '@mantine/core';
import { useEffect, useRef } from 'react';
import {
  GROUP_IDS,
  type GroupId,
  type PadRecord,
  type SamplerProject,
} from '../../projects/codec/types';
import { groupName, padLabel, padTempo, playModeName } from '../../projects/model/pads';
import { UNSET_OFFSET } from '../../projects/playback/events';
import type { ViewerSampleCache } from '../../projects/viewer/sampleCache';
import {
  THUMB_HEIGHT,
  THUMB_WIDTH,
  thumbnailColumns,
  ThumbnailCache,
  thumbnailKey,
  type ThumbnailColumns,
} from '../../projects/viewer/thumbnails';
import { timeModeText } from '../../projects/viewer/viewModel';

export interface PadRef {
  group: GroupId;
  padNumber: number;
}

const thumbnails = new ThumbnailCache<ThumbnailColumns>();

function tempoText(pad: PadRecord): string {
  const t = padTempo(pad);
  if (!t) return '';
  return t.mode === 'bpm' ? `${t.bpm ?? '—'} BPM` : `${t.bars} bars`;
}

function offsetsOf(pad: PadRecord, frames: number): { start: number; end: number } {
  const start = pad.startOffset === UNSET_OFFSET ? 0 : pad.startOffset;
  const end = pad.endOffset === UNSET_OFFSET || pad.endOffset === 0 ? frames : pad.endOffset;
  return { start: Math.min(start, frames), end: Math.max(0, Math.min(end, frames)) };
}

function Waveform({ pad, cache }: { pad: PadRecord; cache: ViewerSampleCache }) {
  const canvas = useRef<HTMLCanvasElement>(null);
  const sound = cache.get(pad.soundId);
  useEffect(() => {
    const c = canvas.current;
    const ctx = c?.getContext('2d');
    const audio = sound?.audio;
    if (!c || !ctx || !audio) return;
    const scale = audio.sampleRate / (sound.nativeRate || audio.sampleRate);
    const { start, end } = offsetsOf(pad, Math.round(audio.frameCount / scale));
    const key = thumbnailKey(pad.soundId, 0, audio.frameCount);
    let cols = thumbnails.get(key);
    if (!cols) {
      cols = thumbnailColumns(audio);
      thumbnails.set(key, cols);
    }
    const style = getComputedStyle(c);
    ctx.fillStyle = style.getPropertyValue('--mantine-color-default-hover') || '#f1f3f5';
    ctx.fillRect(0, 0, THUMB_WIDTH, THUMB_HEIGHT);
    ctx.fillStyle = 'rgba(128,128,128,0.3)';
    ctx.fillRect(0, THUMB_HEIGHT / 2, THUMB_WIDTH, 1);
    ctx.fillStyle = style.getPropertyValue('--mantine-primary-color-filled') || '#228be6';
    const mid = THUMB_HEIGHT / 2;
    for (let x = 0; x < THUMB_WIDTH; x++) {
      const top = mid - cols.max[x] * mid;
      const bottom = mid - cols.min[x] * mid;
      ctx.fillRect(x, top, 1, Math.max(1, bottom - top));
    }
    const frames = audio.frameCount / scale;
    ctx.fillStyle = '#fa5252';
    for (const at of [start, end])
      ctx.fillRect(Math.round((at / frames) * (THUMB_WIDTH - 1)), 0, 1, THUMB_HEIGHT);
  }, [pad, sound]);
  if (!sound?.audio)
    return (
      <Text size="sm" c="dimmed">
        No audio for this sound.
      </Text>
    );
  return (
    <canvas
      ref={canvas}
      width={THUMB_WIDTH}
      height={THUMB_HEIGHT}
      data-testid="sound-waveform"
      aria-label="Waveform"
    />
  );
}

function Row({ label, value }: { label: string; value: string | number }) {
  return (
    <Table.Tr>
      <Table.Td>{label}</Table.Td>
      <Table.Td>{value}</Table.Td>
    </Table.Tr>
  );
}

export function SoundInspector({
  pad,
  cache,
  onPreview,
  onExport,
}: {
  pad: PadRecord;
  cache: ViewerSampleCache;
  onPreview: (pad: PadRecord) => void;
  /** Saves this pad's stem alone; absent where the project offers no exports. */
  onExport?: () => void;
}) {
  const sound = cache.get(pad.soundId);
  return (
    <Paper withBorder p="sm" data-testid="sound-inspector">
      <Stack gap="xs">
        <Title order={4}>
          {pad.soundName ?? (pad.soundId > 0 ? `Sound ${pad.soundId}` : 'No Sound')}
        </Title>
        {pad.soundId > 0 && <Waveform pad={pad} cache={cache} />}
        <Title order={5}>Basic Parameters</Title>
        <Table>
          <Table.Tbody>
            <Row label="Volume" value={pad.volume} />
            <Row label="Pitch" value={pad.pitchFine} />
            <Row label="MIDI Note" value={pad.midiNote} />
            <Row label="Choke Group" value={pad.chokeGroup} />
            <Row
              label="Play Mode"
              value={playModeName(pad.playMode) ?? sound?.playMode ?? 'oneshot'}
            />
          </Table.Tbody>
        </Table>
        <Title order={5}>Technical Details</Title>
        <Table>
          <Table.Tbody>
            <Row label="Sound ID" value={pad.soundId} />
            <Row label="Pad Type" value={pad.padType} />
            <Row
              label="Offsets"
              value={`${pad.startOffset === UNSET_OFFSET ? '—' : pad.startOffset} – ${pad.endOffset === UNSET_OFFSET ? '—' : pad.endOffset}`}
            />
            <Row label="Time Mode" value={timeModeText(pad.timeMode)} />
          </Table.Tbody>
        </Table>
        {pad.soundId > 0 && (
          <Group gap="xs">
            <Button size="xs" variant="light" onClick={() => onPreview(pad)}>
              Preview Sound
            </Button>
            {onExport && (
              <Button size="xs" variant="default" onClick={onExport}>
                Export Pad Stem
              </Button>
            )}
          </Group>
        )}
      </Stack>
    </Paper>
  );
}

export function PadView({
  project,
  selected,
  onSelect,
}: {
  project: SamplerProject;
  selected: PadRef | null;
  onSelect: (pad: PadRef) => void;
}) {
  return (
    <SimpleGrid
      cols={{ base: 1, sm: 2, lg: 4 }}
      data-tour="project-viewer.pads"
      data-testid="pad-view"
    >
      {GROUP_IDS.map((group) => (
        <Stack key={group} gap={4}>
          <Text fw={600}>{groupName(group)}</Text>
          <SimpleGrid cols={3} spacing={4}>
            {project.groups[group].map((pad) => {
              const active = selected?.group === group && selected.padNumber === pad.padNumber;
              return (
                <Card
                  key={pad.padNumber}
                  withBorder
                  padding={6}
                  component="button"
                  type="button"
                  data-testid="viewer-pad"
                  data-group={group}
                  data-label={padLabel(pad.padNumber)}
                  aria-pressed={active}
                  style={{
                    textAlign: 'left',
                    cursor: 'pointer',
                    opacity: pad.soundId > 0 ? 1 : 0.55,
                    outline: active ? '2px solid var(--mantine-primary-color-filled)' : undefined,
                  }}
                  onClick={() => onSelect({ group, padNumber: pad.padNumber })}
                >
                  <Group justify="space-between" gap={2} wrap="nowrap">
                    <Text size="xs" fw={700}>
                      {padLabel(pad.padNumber)}
                    </Text>
                    {pad.soundId > 0 && (
                      <Badge size="xs" variant="light">
                        {pad.padType}
                      </Badge>
                    )}
                  </Group>
                  <Text size="xs" truncate>
                    {pad.soundId > 0 ? (pad.soundName ?? `Sound ${pad.soundId}`) : '—'}
                  </Text>
                  {tempoText(pad) && (
                    <Text size="xs" c="dimmed">
                      {tempoText(pad)}
                    </Text>
                  )}
                </Card>
              );
            })}
          </SimpleGrid>
        </Stack>
      ))}
    </SimpleGrid>
  );
}
