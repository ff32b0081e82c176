// Previews of the selection and the loop, and the window's Undo and Redo.
import { Button, Group } from '@mantine/core';
import type { SampleToolsWindowModel } from './useSampleToolsWindow';

export function ToolsTransport({ tools }: { tools: SampleToolsWindowModel }) {
  const { playing, play, history, external, undo, redo } = tools;
  return (
    <Group gap="xs">
      <Button size="compact-sm" variant="light" onClick={() => void play('selection')}>
        {playing === 'selection' ? 'Stop' : 'Play Selection (P)'}
      </Button>
      <Button size="compact-sm" variant="light" onClick={() => void play('loop')}>
        {playing === 'loop' ? 'Stop' : 'Play Loop (L)'}
      </Button>
      <Button
        size="compact-sm"
        variant="default"
        disabled={history.undo.length === 0 && external}
        onClick={undo}
      >
        Undo
      </Button>
      <Button
        size="compact-sm"
        variant="default"
        disabled={history.redo.length === 0}
        onClick={redo}
      >
        Redo
      </Button>
    </Group>
  );
}
