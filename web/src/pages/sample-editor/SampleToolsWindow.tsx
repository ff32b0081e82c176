// The Sample Tools window: one sample's markers with their own undo steps, its previews, and
// the processing operations, each one undoable step of the document. Its state and flows are
// useSampleToolsWindow; each section is a component in tools/.
import { Button, Group, Modal, Stack } from '@mantine/core';
import { useMultisample } from '../../sampleEditor/MultisampleContext';
import { entryAt } from '../../sampleEditor/notePlayback';
import { OperationSettings } from './tools/OperationSettings';
import { ToolsMarkerRows } from './tools/ToolsMarkerRows';
import { ToolsOperations } from './tools/ToolsOperations';
import { ToolsTransport } from './tools/ToolsTransport';
import { ToolsWaveform } from './tools/ToolsWaveform';
import { useSampleToolsWindow } from './tools/useSampleToolsWindow';

interface WindowProps {
  index: number;
  onClose: () => void;
}

export function SampleToolsWindow(p: WindowProps) {
  const { state } = useMultisample();
  const entry = entryAt(state, p.index);
  if (!entry?.audioBuffer) return null;
  return <ToolsWindow {...p} />;
}

function ToolsWindow({ index, onClose }: WindowProps) {
  const tools = useSampleToolsWindow(index, onClose);
  return (
    <Modal.Root opened onClose={tools.cancel} size="xl" closeOnEscape={!tools.dialog}>
      <Modal.Overlay />
      <Modal.Content data-allow-shortcuts="editor-undo" onKeyDown={tools.onKeyDown}>
        <Modal.Header>
          <Modal.Title>Edit Sample: {tools.entry.name}</Modal.Title>
          <Modal.CloseButton aria-label="Close Sample Editor" />
        </Modal.Header>
        <Modal.Body>
          <Stack gap="xs">
            <ToolsWaveform tools={tools} />
            <ToolsMarkerRows tools={tools} />
            <ToolsTransport tools={tools} />
            <ToolsOperations tools={tools} />
            <OperationSettings tools={tools} />
            <Group justify="flex-end">
              <Button variant="default" onClick={tools.cancel}>
                Cancel
              </Button>
              <Button onClick={tools.save}>Save</Button>
            </Group>
          </Stack>
        </Modal.Body>
      </Modal.Content>
    </Modal.Root>
  );
}
