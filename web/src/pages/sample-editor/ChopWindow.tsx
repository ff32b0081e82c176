// The chop window: the slice editor over the sample's waveform, slice audition, the keep list,
// the destination and the commit row. Its state and actions are useChopWindow; each section is a
// component in chop/.
import { Modal, Stack } from '@mantine/core';
import type { KeyboardEvent } from 'react';
import { useValue } from '../../platform/useValue';
import { chopWindow, type ChopRequest } from '../../sampleEditor/chop/chopFlow';
import { ChopModeControls } from './chop/ChopModeControls';
import { ChopWaveform } from './chop/ChopWaveform';
import { ChopHandleTools } from './chop/ChopHandleTools';
import { ChopSliceList } from './chop/ChopSliceList';
import { ChopSendPanel } from './chop/ChopSendPanel';
import { useChopWindow } from './chop/useChopWindow';
import { isTyping } from './chop/chopWindowModel';

/** The chop window for the open request, mounted once by the editor page. */
export function ChopWindowHost() {
  const request = useValue(chopWindow);
  if (!request) return null;
  return <ChopWindow request={request} onClose={() => chopWindow.set(null)} />;
}

function ChopWindow({ request, onClose }: { request: ChopRequest; onClose: () => void }) {
  const chop = useChopWindow(request, onClose);
  const { compact, setChoices, kept, playing, stop, selectedSlice } = chop;
  return (
    <Modal.Root
      opened
      onClose={onClose}
      size="xl"
      fullScreen={compact}
      closeOnEscape={playing === null}
    >
      <Modal.Overlay />
      <Modal.Content
        onKeyDown={(e: KeyboardEvent) => {
          if (e.key === 'Escape' && playing !== null) {
            e.stopPropagation();
            stop();
          } else if ((e.key === 'k' || e.key === 'K') && selectedSlice && !isTyping(e)) {
            const s = selectedSlice;
            setChoices((c) => new Map(c).set(s.start, !kept[s.index]));
          }
        }}
      >
        <Modal.Header>
          <Modal.Title>Chop Sample</Modal.Title>
          <Modal.CloseButton aria-label="Close Chop Sample" />
        </Modal.Header>
        <Modal.Body>
          <Stack gap="xs">
            <ChopModeControls chop={chop} />
            <ChopWaveform chop={chop} />
            <ChopHandleTools chop={chop} />
            <ChopSliceList chop={chop} />
            <ChopSendPanel chop={chop} />
          </Stack>
        </Modal.Body>
      </Modal.Content>
    </Modal.Root>
  );
}
