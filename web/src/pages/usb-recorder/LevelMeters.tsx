// The input meters: one bar per channel from -60 to 0 dB with its hold marker and clip lamp.
// They read the controller's levels store directly, so 20 updates a second redraw only them.
import { Box, Button, Group, Stack, Text, UnstyledButton } from '@mantine/core';
import type { CaptureController } from '../../recorder/captureController';
import {
  channelLabels,
  holdZone,
  METER_MARKS,
  meterPosition,
  meterValueText,
} from '../../recorder/display';
import { useValue } from '../../platform/useValue';

const ZONE_COLOR = {
  high: 'var(--mantine-color-red-6)',
  mid: 'var(--mantine-color-yellow-5)',
  low: 'var(--mantine-color-green-6)',
};

export function LevelMeters(props: {
  controller: CaptureController;
  recordedChannels?: readonly number[];
  triggerDb?: number;
}) {
  const { readings } = useValue(props.controller.levels);
  const labels = channelLabels(readings.length, props.recordedChannels);
  const group =
    props.triggerDb === undefined
      ? 'Input Level'
      : `Input Level, trigger at ${props.triggerDb} dBFS`;
  const clipped = readings.some((r) => r.clipped);
  const reset = () => props.controller.resetMeters();
  return (
    <Stack gap={4} role="group" aria-label={group}>
      {readings.map((r, i) => (
        <Group key={i} gap="xs" wrap="nowrap">
          <Text size="xs" w={24} ta="right">
            {labels[i]}
          </Text>
          <Box
            role="meter"
            aria-label={`Channel ${labels[i]}`}
            aria-valuemin={-60}
            aria-valuemax={0}
            aria-valuenow={Math.round(r.db)}
            aria-valuetext={meterValueText(r.db, r.clipped)}
            data-testid="level-meter"
            style={{
              position: 'relative',
              flex: 1,
              height: 10,
              background: 'var(--mantine-color-dark-5)',
              borderRadius: 3,
            }}
          >
            <Box
              style={{
                position: 'absolute',
                inset: 0,
                width: `${meterPosition(r.db) * 100}%`,
                background: 'var(--mantine-color-green-7)',
                borderRadius: 3,
              }}
            />
            <Box
              data-zone={holdZone(r.holdDb)}
              style={{
                position: 'absolute',
                top: 0,
                bottom: 0,
                left: `calc(${meterPosition(r.holdDb) * 100}% - 1px)`,
                width: 2,
                background: ZONE_COLOR[holdZone(r.holdDb)],
              }}
            />
            {props.triggerDb !== undefined && (
              <Box
                style={{
                  position: 'absolute',
                  top: -2,
                  bottom: -2,
                  left: `${meterPosition(props.triggerDb) * 100}%`,
                  width: 1,
                  background: 'var(--mantine-color-blue-4)',
                }}
              />
            )}
          </Box>
          <UnstyledButton
            onClick={r.clipped ? reset : undefined}
            aria-label="Clip"
            style={{
              fontSize: 10,
              padding: '0 4px',
              borderRadius: 3,
              color: r.clipped ? 'white' : 'var(--mantine-color-dimmed)',
              background: r.clipped ? 'var(--mantine-color-red-7)' : 'transparent',
            }}
          >
            Clip
          </UnstyledButton>
        </Group>
      ))}
      {readings.length > 0 && (
        <Group justify="space-between" ml={32} mr={40}>
          {METER_MARKS.map((m) => (
            <Text key={m} size="xs" c="dimmed">
              {m}
            </Text>
          ))}
        </Group>
      )}
      {clipped && (
        <Group gap="xs">
          <Text size="sm" c="red">
            The input clipped. Turn the level down on the device.
          </Text>
          <Button size="xs" variant="subtle" onClick={reset}>
            Reset
          </Button>
        </Group>
      )}
    </Stack>
  );
}
