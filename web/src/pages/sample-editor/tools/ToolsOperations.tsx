// The operations by group, one button each; Trim to Markers waits until a marker has moved.
import { Button, Group, Text } from '@mantine/core';
import { TOOL_GROUPS } from '../../../sampleEditor/toolOperations';
import { coversWhole, OFFERED } from './sampleToolsModel';
import type { SampleToolsWindowModel } from './useSampleToolsWindow';

export function ToolsOperations({ tools }: { tools: SampleToolsWindowModel }) {
  const covered = coversWhole(tools.markers, tools.rate, tools.length);
  return TOOL_GROUPS.map((g) => (
    <Group key={g} gap={4} role="group" aria-label={g}>
      <Text size="xs" w={96} c="dimmed">
        {g}
      </Text>
      {OFFERED.filter((o) => o.group === g).map((o) => {
        const disabled = o.id === 'trimToMarkers' && covered;
        return (
          <Button
            key={o.id}
            size="compact-xs"
            variant="default"
            disabled={disabled}
            title={disabled ? 'Move the start or end marker first.' : o.description}
            onClick={() => tools.chooseOperation(o.id)}
          >
            {o.label}
          </Button>
        );
      })}
    </Group>
  ));
}
