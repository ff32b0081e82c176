// Test page of the Batch Processor end-to-end test: the page itself, unchanged, on the headless
// host's origin, with the File Manager stood in for by a line that says it opened.
import './nodeEnv';
import { MantineProvider } from '@mantine/core';
import { ModalsProvider } from '@mantine/modals';
import { Notifications } from '@mantine/notifications';
import { createRoot } from 'react-dom/client';
import { MemoryRouter, Route, Routes } from 'react-router-dom';
import { BatchProcessorProvider } from '../../src/pages/batch-processor/BatchProcessorContext';
import BatchProcessorPage from '../../src/pages/batch-processor/BatchProcessorPage';
import { invoke } from '../../src/platform/bridge';

(window as unknown as Record<string, unknown>).batchTest = {
  invoke,
  mount() {
    createRoot(document.getElementById('root')!).render(
      <MantineProvider>
        <ModalsProvider>
          <Notifications />
          <BatchProcessorProvider>
            <MemoryRouter>
              <Routes>
                <Route path="/" element={<BatchProcessorPage />} />
                <Route path="/file-manager" element={<p>File Manager opened</p>} />
              </Routes>
            </MemoryRouter>
          </BatchProcessorProvider>
        </ModalsProvider>
      </MantineProvider>,
    );
  },
};
document.getElementById('status')!.textContent = 'ready';
