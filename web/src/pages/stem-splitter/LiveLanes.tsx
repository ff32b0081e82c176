// The live lanes of a split: a "Song" row and one row per stem, drawn from the peaks received so
// far, with a play head at the split's position; frozen in a muted colour when the split failed.
import { Group, Stack, Text } from '@mantine/core';
import type { ReactElement } from 'react';
import {
  combinedPeaks,
  FOUR_STEMS,
  laneSpans,
  minutesSeconds,
  STEM_LABELS,
  type LivePeaks,
} from '../../stems';

const PIXELS = 300;

function Bars({
  values,
  spans,
  color,
  head,
}: {
  /** Per pixel a peak drawn both ways from the middle (the song row). */
  values?: Float32Array;
  /** Per pixel a (min, max) span (the stem rows). */
  spans?: Float32Array;
  color: string;
  head: number | null;
}) {
  const n = values ? values.length : (spans?.length ?? 0) / 2;
  const rects = [];
  for (let i = 0; i < n; i++) {
    const lo = values ? -values[i] : spans![i * 2];
    const hi = values ? values[i] : spans![i * 2 + 1];
    if (Number.isNaN(lo) || Number.isNaN(hi)) continue;
    rects.push(
      <rect key={i} x={i} y={1 - hi} width={1} height={Math.max(0.02, hi - lo)} fill={color} />,
    );
  }
  return (
    <svg
      width="100%"
      height={28}
      viewBox={`0 0 ${Math.max(1, n)} 2`}
      preserveAspectRatio="none"
      aria-hidden
    >
      {rects}
      {head !== null && (
        <line
          x1={head * n}
          x2={head * n}
          y1={0}
          y2={2}
          stroke="var(--mantine-color-red-6)"
          strokeWidth={Math.max(1, n / 300)}
        />
      )}
    </svg>
  );
}

export function LiveLanes({
  peaks,
  position,
  songStatus,
  frozen = false,
}: {
  peaks: LivePeaks;
  /** 0..1 along the song, where the play head stands; null for none. */
  position: number | null;
  songStatus: string;
  frozen?: boolean;
}) {
  const duration = peaks.durationSeconds ?? 0;
  const color = frozen ? 'var(--mantine-color-gray-5)' : 'var(--mantine-color-blue-6)';
  const song = peaks.source
    ? Float32Array.from(peaks.source, (v) => Math.min(1, Math.abs(v)))
    : combinedPeaks(peaks, PIXELS);
  const rows: { label: string; status: string; bars: ReactElement }[] = [
    {
      label: 'Song',
      status: songStatus,
      bars: <Bars values={song} color={color} head={position} />,
    },
    ...FOUR_STEMS.map((key) => ({
      label: STEM_LABELS[key],
      status: '',
      bars: (
        <Bars
          spans={laneSpans(peaks.lanes[key], peaks.columns, PIXELS)}
          color={color}
          head={position}
        />
      ),
    })),
  ];
  return (
    <Stack gap={2} data-testid="live-lanes" data-frozen={frozen || undefined}>
      {position !== null && (
        <Text size="xs" c="dimmed" aria-label="Play head">
          {minutesSeconds(position * duration)}
        </Text>
      )}
      {rows.map((r) => (
        <Group key={r.label} gap="xs" wrap="nowrap" aria-label={`${r.label} lane`}>
          <Text size="xs" w={56}>
            {r.label}
          </Text>
          <div style={{ flex: 1 }}>{r.bars}</div>
          <Text size="xs" c="dimmed" w={96}>
            {r.status}
          </Text>
        </Group>
      ))}
      <Group justify="space-between" pl={64} pr={104}>
        <Text size="xs" c="dimmed">
          0:00
        </Text>
        <Text size="xs" c="dimmed">
          {minutesSeconds(duration / 2)}
        </Text>
        <Text size="xs" c="dimmed">
          {minutesSeconds(duration)}
        </Text>
      </Group>
    </Stack>
  );
}
