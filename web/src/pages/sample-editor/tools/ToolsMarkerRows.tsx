// One row per marker: its time, a frame back or forward, and Snap to Zero unless it is already
// at a zero crossing.
import { Button, Group, Stack, Text } from '@mantine/core';
import { atZeroCrossing, TOOL_MARKER_NAMES, type ToolMarker } from '../../../sampleEditor/markers';
import { timeText } from './sampleToolsModel';
import type { SampleToolsWindowModel } from './useSampleToolsWindow';

export function ToolsMarkerRows({ tools }: { tools: SampleToolsWindowModel }) {
  const { markers } = tools;
  return (
    <Stack gap={2}>
      <MarkerRow tools={tools} which="in" frame={markers.inFrame} />
      <MarkerRow tools={tools} which="out" frame={markers.outFrame} />
      {markers.loopEnabled && (
        <MarkerRow tools={tools} which="loopStart" frame={markers.loopStartFrame} />
      )}
      {markers.loopEnabled && (
        <MarkerRow tools={tools} which="loopEnd" frame={markers.loopEndFrame} />
      )}
    </Stack>
  );
}

function MarkerRow({
  tools,
  which,
  frame,
}: {
  tools: SampleToolsWindowModel;
  which: ToolMarker;
  frame: number;
}) {
  const name = TOOL_MARKER_NAMES[which];
  return (
    <Group gap={4} wrap="nowrap">
      <Text size="xs" w={84}>
        {name}
      </Text>
      <Button
        size="compact-xs"
        variant="subtle"
        aria-label={`Move ${name} back one frame`}
        onClick={() => tools.nudge(which, frame, -1)}
      >
        ‹
      </Button>
      <Text size="xs" ff="monospace">
        {timeText(frame, tools.rate)} s
      </Text>
      <Button
        size="compact-xs"
        variant="subtle"
        aria-label={`Move ${name} forward one frame`}
        onClick={() => tools.nudge(which, frame, 1)}
      >
        ›
      </Button>
      {atZeroCrossing(tools.first, frame) ? (
        <Text size="xs" c="dimmed">
          At zero crossing
        </Text>
      ) : (
        <Button
          size="compact-xs"
          variant="subtle"
          title="Moves the marker to the nearest zero crossing, so it doesn’t click."
          onClick={() => tools.snapMarkerToZero(which, frame)}
        >
          Snap to Zero
        </Button>
      )}
    </Group>
  );
}
