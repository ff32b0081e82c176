// The storage bar: the volume after a change, against its capacity.
import { Group, Progress, Stack, Text } from '@mantine/core';
import type { Budget } from '../../ep2350/fitting';
import { formatBytes } from './pageModel';

export function StorageBar({ budget, hideLabel }: { budget: Budget; hideLabel?: boolean }) {
  const percent = Math.round(budget.fraction * 100);
  const color = budget.overBudget ? 'red' : budget.fraction >= 0.9 ? 'orange' : 'teal';
  const label = budget.overBudget
    ? `Storage used: ${percent}% of ${formatBytes(budget.totalBytes)}. Over the storage limit by ${formatBytes(budget.overflowBytes)}`
    : `Storage used: ${percent}% of ${formatBytes(budget.totalBytes)}`;
  return (
    <Stack gap={4} data-testid="storage-bar">
      <Group justify="space-between">
        {!hideLabel && <Text size="sm">Storage</Text>}
        <Text size="sm">
          {formatBytes(budget.usedBytes)} of {formatBytes(budget.totalBytes)}
        </Text>
      </Group>
      <Progress value={percent} color={color} aria-label={label} />
      <Group justify="space-between">
        <Text size="xs" c={budget.overBudget ? 'red' : 'dimmed'}>
          {budget.overBudget
            ? `${formatBytes(budget.overflowBytes)} over the limit`
            : `${formatBytes(budget.freeBytes)} free`}
        </Text>
        <Text size="xs">{percent}%</Text>
      </Group>
    </Stack>
  );
}
