// A stem's waveform thumbnail: 800 (min, max) pairs drawn as one filled path, with the
// audition's progress line over it.
import { Text } from '@mantine/core';

export function StemThumbnail({
  pairs,
  failed,
  progress,
}: {
  pairs: Float32Array | null;
  failed: boolean;
  progress: number | null;
}) {
  if (!pairs) {
    return (
      <Text size="xs" c="dimmed" title={failed ? 'Timed out reading the stem' : undefined}>
        {failed ? 'Preview unavailable' : ' '}
      </Text>
    );
  }
  const n = pairs.length / 2;
  let top = '';
  let bottom = '';
  for (let i = 0; i < n; i++) {
    top += `${i === 0 ? 'M' : 'L'}${i} ${(1 - pairs[i * 2 + 1]).toFixed(3)} `;
    bottom = `L${i} ${(1 - pairs[i * 2]).toFixed(3)} ` + bottom;
  }
  return (
    <svg
      width="100%"
      height={40}
      viewBox={`0 0 ${n} 2`}
      preserveAspectRatio="none"
      role="img"
      aria-label="Waveform"
    >
      <path d={`${top}${bottom}Z`} fill="var(--mantine-color-blue-5)" />
      {progress !== null && (
        <line
          x1={progress * n}
          x2={progress * n}
          y1={0}
          y2={2}
          stroke="var(--mantine-color-red-6)"
          strokeWidth={n / 400}
        />
      )}
    </svg>
  );
}
