// The tree: shared services, the root error screen, and the frame.
import '@mantine/core/styles.css';
import '@mantine/notifications/styles.css';
import '../appearance/fonts';
import './frame.css';
import { ModalsProvider } from '@mantine/modals';
import { Notifications } from '@mantine/notifications';
import { useEffect } from 'react';
import { HashRouter, useLocation, useNavigate } from 'react-router-dom';
import { registerAutoSamplerRecovery } from '../autoSampler/instance';
import { ThemeContextProvider } from '../appearance/ThemeContext';
import { BatchProcessorProvider } from '../pages/batch-processor/BatchProcessorContext';
import { MultisampleProvider } from '../sampleEditor/MultisampleContext';
import { DeviceConnectionProvider } from '../shell/device/DeviceConnectionProvider';
import { BackupProvider } from '../shell/device/BackupProvider';
import { ErrorBoundary } from './ErrorScreen';
import { Frame } from './Frame';
import { StemsBatchHandOff } from './stemsArea';

function RootBoundary({ platform }: { platform: string }) {
  const location = useLocation();
  const navigate = useNavigate();
  return (
    <ErrorBoundary resetKey={location.pathname} navigate={(p) => navigate(p)}>
      <Frame platform={platform} />
    </ErrorBoundary>
  );
}

export function AppRoot({ platform }: { platform: string }) {
  // The Auto-Sampler's session lives above the pages; its saved work is offered at start-up.
  useEffect(() => registerAutoSamplerRecovery(), []);
  return (
    <ThemeContextProvider>
      <Notifications limit={5} />
      <ModalsProvider>
        <DeviceConnectionProvider>
          <BackupProvider>
            <MultisampleProvider>
              <BatchProcessorProvider>
                <StemsBatchHandOff />
                <HashRouter>
                  <RootBoundary platform={platform} />
                </HashRouter>
              </BatchProcessorProvider>
            </MultisampleProvider>
          </BackupProvider>
        </DeviceConnectionProvider>
      </ModalsProvider>
    </ThemeContextProvider>
  );
}
