import 'fake-indexeddb/auto';
import { IDBFactory } from 'fake-indexeddb';
import { MantineProvider } from '@mantine/core';
import { act, cleanup, render, screen, waitFor } from '@testing-library/react';
import { MemoryRouter } from 'react-router-dom';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { DeviceConnectionController } from '../../sampler/deviceConnectionController';
import { DeviceConnectionManager } from '../../sampler/deviceManager';
import { demoFixture } from '../../shell/device/demoDevice';
import {
  DeviceConnectionProvider,
  useDeviceConnection,
} from '../../shell/device/DeviceConnectionProvider';
import { BackupProvider } from '../../shell/device/BackupProvider';
import BackupRestorePage from './BackupRestorePage';

beforeEach(() => {
  globalThis.indexedDB = new IDBFactory();
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

async function renderPage() {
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
            <BackupRestorePage />
          </BackupProvider>
        </DeviceConnectionProvider>
      </MemoryRouter>
    </MantineProvider>,
  );
  await waitFor(() => expect(controller).not.toBeNull());
  return controller!;
}

describe('the Backup & Restore page', () => {
  it('Backup & Restore holds its buttons without a device, and backups are refused in demo mode', async () => {
    const c = await renderPage();
    expect(screen.getByTestId('backup-status').textContent).toBe('Device not connected');
    expect(screen.getByText('No Device Connected')).toBeTruthy();
    expect(
      (screen.getByRole('button', { name: 'Back Up Device' }) as HTMLButtonElement).disabled,
    ).toBe(true);
    await act(() => c.setMockMode(true));
    await waitFor(() => expect(screen.getByTestId('backup-status').textContent).toBe('Ready'));
    act(() => screen.getByRole('button', { name: 'Back Up Device' }).click());
    expect((await screen.findByTestId('backup-error')).textContent).toContain(
      'Backup and restore are unavailable in mock device mode',
    );
  });
});
