// Where the slices go, the send progress and result, and the commit row.
import { Button, Group, SegmentedControl, Stack, Text, VisuallyHidden } from '@mantine/core';
import type { DestinationId } from '../../../sampleEditor/chop/destinations';
import { keptDurationText } from '../../../sampleEditor/chop/keepList';
import { SENDING_HINT, STOPPING_TEXT } from '../../../sampleEditor/send/slices';
import type { ChopWindowModel } from './useChopWindow';

export function ChopSendPanel({ chop }: { chop: ChopWindowModel }) {
  const {
    destinations,
    setDestinationId,
    destination,
    busy,
    stopSending: stopSendingRef,
    stopping,
    setStopping,
    sendProgress,
    sendResult,
    freeLine,
    deviceSerial,
    keptSlices,
    keptSeconds,
    maxSeconds,
    count,
    spoken,
    blocked,
    sendToDevice,
    commit,
    onClose,
  } = chop;
  return (
    <>
      <SegmentedControl
        aria-label="Destination"
        value={destination.id}
        onChange={(v) => setDestinationId(v as DestinationId)}
        data={destinations.map((d) => ({ value: d.id, label: d.label }))}
      />
      <Text size="xs" c="dimmed">
        {destination.description}
      </Text>
      {destination.id === 'device' && deviceSerial && (
        <Text size="xs" c="dimmed" data-testid="chop-free-slots">
          {freeLine}
        </Text>
      )}
      {sendProgress && (
        <Stack gap={2} data-testid="chop-sending">
          <Text size="sm">{sendProgress.line}</Text>
          <Text size="xs">{sendProgress.bar}</Text>
          <Text size="xs" c="dimmed">
            {stopping ? STOPPING_TEXT : SENDING_HINT}
          </Text>
          <Button
            size="compact-xs"
            variant="default"
            onClick={() => {
              stopSendingRef.current = true;
              setStopping(true);
            }}
          >
            Stop Sending
          </Button>
        </Stack>
      )}
      {sendResult && !sendProgress && (
        <Stack gap={2} data-testid="chop-send-result">
          <Text size="sm" fw={600}>
            {sendResult.title}
          </Text>
          {sendResult.lines.map((l) => (
            <Text key={l} size="xs">
              {l}
            </Text>
          ))}
          {sendResult.items.map((item, i) => (
            <Text key={item.slot} size="xs" c="dimmed">
              {item.name} → {item.slot}: {sendResult.marks[i]}
            </Text>
          ))}
          <Group gap="xs">
            {sendResult.remainingLabel && (
              <Button size="compact-xs" onClick={() => void sendToDevice()}>
                {sendResult.remainingLabel}
              </Button>
            )}
            <Button size="compact-xs" variant="default" onClick={onClose}>
              {sendResult.outcome.kind === 'done' ? 'Done' : 'Close'}
            </Button>
          </Group>
        </Stack>
      )}
      <Group justify="space-between">
        <Stack gap={0}>
          <Text size="xs" data-testid="chop-count">
            {count}
          </Text>
          <VisuallyHidden aria-live="polite">{spoken}</VisuallyHidden>
          {maxSeconds !== undefined && (
            <Text size="xs" c={keptSeconds > maxSeconds ? 'red' : 'dimmed'}>
              {keptDurationText(keptSeconds, maxSeconds)}
            </Text>
          )}
          {blocked && (
            <Text size="xs" c="red" data-testid="chop-blocked">
              {blocked}
            </Text>
          )}
        </Stack>
        <Group gap="xs">
          <Button variant="default" onClick={onClose}>
            Cancel
          </Button>
          <Button disabled={!!blocked} loading={busy} onClick={commit}>
            {destination.commitLabel(keptSlices.length)}
          </Button>
        </Group>
      </Group>
    </>
  );
}
