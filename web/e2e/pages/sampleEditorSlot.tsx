// Test page of the Send to Slot end-to-end test: the Sample Editor page, unchanged, with the real
// device connection over a simulated web MIDI access, on the headless host's origin, and a
// document that came from a sampler slot (as the File Manager opens one).
import './nodeEnv';
import './simulatedMidiInit';
import { MantineProvider } from '@mantine/core';
import { ModalsProvider } from '@mantine/modals';
import { Notifications } from '@mantine/notifications';
import { createRoot } from 'react-dom/client';
import { MemoryRouter, Route, Routes } from 'react-router-dom';
import { bufferFromAsset } from '../../src/audio';
import { configureLibraryBackend } from '../../src/library/backend';
import { invoke } from '../../src/platform/bridge';
import { deviceProfiles } from '../../src/sampler/profiles';
import type { DeviceOrigin } from '../../src/sampleEditor/document';
import { createEditorStore } from '../../src/sampleEditor/editorStore';
import { MultisampleProvider } from '../../src/sampleEditor/MultisampleContext';
import SampleEditorPage from '../../src/pages/sample-editor/SampleEditorPage';
import { DeviceConnectionProvider } from '../../src/shell/device/DeviceConnectionProvider';

// The sampler kinds the Recycle Bin copy is filed under, as the app registers them at start-up.
configureLibraryBackend({ deviceProfiles });

const store = createEditorStore({
  persistence: { saveCurrentSession: async () => true },
  recoveryPending: () => false,
});

(window as unknown as Record<string, unknown>).editorTest = {
  invoke,
  mount() {
    createRoot(document.getElementById('root')!).render(
      <MantineProvider>
        <ModalsProvider>
          <Notifications />
          <DeviceConnectionProvider>
            <MultisampleProvider store={store}>
              <MemoryRouter>
                <Routes>
                  <Route path="/" element={<SampleEditorPage />} />
                </Routes>
              </MemoryRouter>
            </MultisampleProvider>
          </DeviceConnectionProvider>
        </ModalsProvider>
      </MantineProvider>,
    );
  },
  /** A tenth of a second of a 440 Hz tone in One Shot, opened from `origin`'s slot. */
  openFromSlot(name: string, origin: DeviceOrigin) {
    const rate = 44100;
    const frames = rate / 10;
    const tone = Float32Array.from({ length: frames }, (_, i) =>
      Math.sin((2 * Math.PI * 440 * i) / rate),
    );
    const audioBuffer = bufferFromAsset({ sampleRate: rate, frameCount: frames, channels: [tone] });
    store.dispatchBatch(
      [
        { type: 'SET_MODE', mode: 'single' },
        {
          type: 'LOAD_FILE',
          file: { name, size: frames * 2 },
          audioBuffer,
          metadata: { duration: 0.1, sampleRate: rate, channels: 1, fileSize: frames * 2 },
        },
        { type: 'SET_DEVICE_ORIGIN', origin },
      ],
      'Open Sample',
    );
  },
};
document.getElementById('status')!.textContent = 'ready';
