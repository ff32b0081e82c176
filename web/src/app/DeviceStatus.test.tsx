import { MantineProvider } from '@mantine/core';
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type {
  DeviceConnectionController,
  DeviceConnectionState,
} from '../sampler/deviceConnectionController';
import { DeviceConnectionManager } from '../sampler/deviceManager';
import { demoFixture } from '../shell/device/demoDevice';
import { DEVICE_PREFS_KEY } from '../sampler/devicePreferences';
import {
  DeviceConnectionProvider,
  useDeviceConnection,
} from '../shell/device/DeviceConnectionProvider';
import { DeviceStatus } from './DeviceStatus';

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

async function renderStatus(): Promise<DeviceConnectionController> {
  vi.spyOn(console, 'error').mockImplementation(() => {});
  let controller: DeviceConnectionController | null = null;
  function Grab() {
    controller = useDeviceConnection().controller;
    return null;
  }
  render(
    <MantineProvider>
      <DeviceConnectionProvider
        deps={() => ({
          manager: new DeviceConnectionManager({ requestMidiAccess: null }),
          loadDemo: async () => demoFixture,
        })}
      >
        <Grab />
        <DeviceStatus compact={false} path="/device-info" />
      </DeviceConnectionProvider>
    </MantineProvider>,
  );
  await waitFor(() => expect(controller).not.toBeNull());
  return controller!;
}

function set(c: DeviceConnectionController, p: Partial<DeviceConnectionState>) {
  act(() => c.store.set({ ...c.state, ...p }));
}

const chip = () => screen.getByTestId('device-chip');

describe('the header device status', () => {
  it('shows the EP in use and its storage', async () => {
    const c = await renderStatus();
    expect(chip().getAttribute('aria-label')).toBe('No EP. Choose Device');
    set(c, {
      isConnected: true,
      currentDevice: { id: 'a', name: 'EP-133', manufacturer: 'TE', product: 'EP-133' },
      availableDevices: [{ id: 'a', name: 'EP-133', manufacturer: 'TE' }],
      storageCapacity: 1000,
      storageUsed: 800,
      storageFree: 200,
      sampleCount: 12,
    });
    expect(chip().getAttribute('aria-label')).toBe('EP-133, connected. Choose Device');
    expect(screen.getByTestId('storage-count').textContent).toBe('12 / 999');
    expect(screen.getByTestId('storage-percent').textContent).toBe('80%');
    expect(screen.getByRole('status').textContent).toBe('Low');
  });

  it('lets the user finish a restart: Connect Again waits for "I\'ve Restarted It"', async () => {
    const c = await renderStatus();
    const reconnect = vi.spyOn(c, 'reconnectAfterRestart').mockReturnValue({ ok: true });
    set(c, {
      availableDevices: [{ id: 'a', name: 'EP-133', manufacturer: 'TE' }],
      restartHold: { deviceId: 'a', deviceName: 'EP-133', message: 'restart it' },
    });
    expect(chip().getAttribute('aria-label')).toBe('EP-133, needs restart. Choose Device');
    fireEvent.click(chip());
    const again = await screen.findByRole('menuitem', { name: 'Connect Again' });
    expect(again.hasAttribute('data-disabled')).toBe(true);
    fireEvent.click(screen.getByRole('menuitem', { name: "I've Restarted It" }));
    await screen.findByRole('menuitem', { name: 'Restarted' });
    fireEvent.click(screen.getByRole('menuitem', { name: 'Connect Again' }));
    expect(reconnect).toHaveBeenCalledTimes(1);
  });

  it('shows the demo without a storage meter and ends it from the menu', async () => {
    const c = await renderStatus();
    await act(() => c.setMockMode(true));
    expect(chip().getAttribute('aria-label')).toBe('Demo, demo device. Choose Device');
    expect(screen.queryByTestId('storage-meter')).toBeNull();
    fireEvent.click(chip());
    fireEvent.click(await screen.findByRole('menuitem', { name: 'End Demo' }));
    expect(c.state.isMockMode).toBe(false);
  });
});

describe('the chip in a narrow header', () => {
  afterEach(() => localStorage.clear());

  it.each([
    { room: 300, shown: 'Drum Machine Upstairs' },
    { room: 100, shown: 'EP-133' },
    { room: 40, shown: null },
  ])('with $room px for the name it shows $shown', async ({ room, shown }) => {
    localStorage.setItem(
      DEVICE_PREFS_KEY,
      JSON.stringify({ K0001: { nickname: 'Drum Machine Upstairs' } }),
    );
    // The name's box holds `room` pixels; each character takes ten.
    vi.spyOn(HTMLElement.prototype, 'scrollWidth', 'get').mockImplementation(function (
      this: HTMLElement,
    ) {
      return (this.textContent ?? '').length * 10;
    });
    vi.spyOn(HTMLElement.prototype, 'clientWidth', 'get').mockImplementation(function (
      this: HTMLElement,
    ) {
      return this.dataset.testid === 'device-chip-name' ? room : 1_000;
    });
    const c = await renderStatus();
    set(c, {
      isConnected: true,
      currentDevice: {
        id: 'a',
        name: 'EP-133',
        manufacturer: 'TE',
        product: 'EP-133',
        serial: 'K0001',
      },
      availableDevices: [{ id: 'a', name: 'EP-133', manufacturer: 'TE' }],
    });
    const label = 'Drum Machine Upstairs, connected. Choose Device';
    expect(chip().getAttribute('aria-label')).toBe(label);
    await waitFor(() =>
      expect(screen.queryByTestId('device-chip-name')?.textContent ?? null).toBe(shown),
    );
    expect(chip().getAttribute('title')).toBe(shown === null ? label : null);
  });
});
