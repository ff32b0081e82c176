// Renders a device page inside the providers the frame gives it, with no MIDI access and the demo
// device ready, and hands back the connection controller the page sees.
import { MantineProvider } from '@mantine/core';
import { render, waitFor } from '@testing-library/react';
import type { ReactElement } from 'react';
import { MemoryRouter } from 'react-router-dom';
import { expect, vi } from 'vitest';
import type { DeviceConnectionController } from '../../src/sampler/deviceConnectionController';
import { DeviceConnectionManager } from '../../src/sampler/deviceManager';
import type { RequestMidiAccess } from '../../src/sampler/midiTypes';
import { plugSimulatedSampler, type SimulatedSamplerOptions } from '../sampler';
import type { BackupOperations } from '../../src/deviceTools/backups/operations';
import { BackupProvider, useBackup } from '../../src/shell/device/BackupProvider';
import { demoFixture } from '../../src/shell/device/demoDevice';
import {
  DeviceConnectionProvider,
  useDeviceConnection,
} from '../../src/shell/device/DeviceConnectionProvider';

let backupOps: BackupOperations | null = null;

/** The backup operations the page last rendered by `renderDevicePage` sees. */
export function renderedBackupOps(): BackupOperations {
  if (!backupOps) throw new Error('no device page rendered');
  return backupOps;
}

export interface DevicePageOptions {
  /** A MIDI access with samplers plugged in (a simulated one); none leaves only the demo. */
  requestMidiAccess?: RequestMidiAccess;
}

export async function renderDevicePage(
  page: ReactElement,
  options: DevicePageOptions = {},
): Promise<DeviceConnectionController> {
  vi.spyOn(console, 'error').mockImplementation(() => {});
  let controller: DeviceConnectionController | null = null;
  backupOps = null;
  function Grab() {
    controller = useDeviceConnection().controller;
    backupOps = useBackup().ops;
    return null;
  }
  render(
    <MantineProvider>
      <MemoryRouter>
        <DeviceConnectionProvider
          deps={() => ({
            manager: new DeviceConnectionManager({
              requestMidiAccess: options.requestMidiAccess ?? null,
            }),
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

/** Renders a device page with one simulated sampler plugged in, once its sound format is read. */
export async function renderOnSimulatedSampler(
  page: ReactElement,
  options: SimulatedSamplerOptions,
): Promise<DeviceConnectionController> {
  const { access } = plugSimulatedSampler(options, { name: options.model });
  const controller = await renderDevicePage(page, { requestMidiAccess: access.requestMIDIAccess });
  await waitFor(() => expect(controller.state.soundFormat).not.toBeNull(), { timeout: 10_000 });
  return controller;
}
