// Test page of the USB Recorder end-to-end test: the page's own view and model, unchanged, on
// the headless host's origin so the bridge reaches kestrin-headless (the route itself is hidden
// by this version's feature set, so the page is rendered directly).
import './nodeEnv';
import { MantineProvider } from '@mantine/core';
import { createRoot } from 'react-dom/client';
import { invoke } from '../../src/platform/bridge';
import { absoluteFolderStore } from '../../src/platform/files';
import { nativeCaptureClient } from '../../src/recorder/captureClient';
import { RecorderSession, type Notice } from '../../src/recorder/recorderSession';
import { RecorderView } from '../../src/pages/usb-recorder/RecorderView';

const notices: Notice[] = [];
const notify = (n: Notice) => notices.push(n);

(window as unknown as Record<string, unknown>).recorderTest = {
  invoke,
  notices,
  mount() {
    const session = new RecorderSession({
      client: nativeCaptureClient(),
      folderAt: absoluteFolderStore,
      notify,
    });
    createRoot(document.getElementById('root')!).render(
      <MantineProvider>
        <RecorderView session={session} notify={notify} canSaveToLibrary={false} />
      </MantineProvider>,
    );
  },
};
document.getElementById('status')!.textContent = 'ready';
