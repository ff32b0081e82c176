// Renders a device page inside the providers the frame gives it, with no MIDI access and the demo
// device ready, and hands back the connection controller the page sees.
import { MantineProvider } from '@mantine/core';
import { render, waitFor } from '@testing-library/react';
import type { ReactElement } from 'react';
import { MemoryRouter } from 'react-router-dom';
import { expect, vi } from 'vitest';
import type { DeviceConnectionController } from '../../src/sampler/deviceConnectionController';
import { DeviceConnectionManager } from '../../src/sampler/deviceManager';
import { BackupProvider } from '../../src/shell/device/BackupProvider';
import { demoFixture } from '../../src/shell/device/demoDevice';
import {
  DeviceConnectionProvider,
  useDeviceConnection,
} from '../../src/shell/device/DeviceConnectionProvider';

export async function renderDevicePage(page: ReactElement): Promise<DeviceConnectionController> {
  vi.spyOn(console, 'error').mockImplementation(() => {});
  let controller: DeviceConnectionController | null = null;
  function Grab() {
    controller = useDeviceConnection().controller;
    return null;
  }
  render(
    <MantineProvider>
      <MemoryRouter>
        <DeviceConnectionProvider
          deps={() => ({
            manager: new DeviceConnectionManager({ requestMidiAccess: null }),
            loadDemo: async () => demoFixture,
          })}
        >
          <BackupProvider>
            <Grab />
            {page}
          </BackupProvider>
        </DeviceConnectionProvider>
      </MemoryRouter>
    </MantineProvider>,
  );
  await waitFor(() => expect(controller).not.toBeNull());
  return controller!;
}
