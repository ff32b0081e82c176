import 'fake-indexeddb/auto';
import { IDBFactory } from 'fake-indexeddb';
import { act, cleanup, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { demoFixture } from '../../shell/device/demoDevice';
import DeviceInfoPage from './DeviceInfoPage';
import { renderDevicePage } from '../../../test-support/device/renderDevicePage';
import { chooseDeviceLabel, otherDeviceLine } from './deviceInfoText';

beforeEach(() => {
  globalThis.indexedDB = new IDBFactory();
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

const renderPage = () => renderDevicePage(<DeviceInfoPage />);

describe('the device pages', () => {
  it('Device Info explains how to connect, then shows the demo device', async () => {
    const c = await renderPage();
    expect(screen.getByText('No device connected')).toBeTruthy();
    expect(
      screen.getByText('Use a USB-C cable that carries data. Some cables only charge.'),
    ).toBeTruthy();
    expect(await screen.findByText('Getting Started')).toBeTruthy();
    await act(() => c.setMockMode(true));
    await screen.findByText('Demo device, no EP connected');
    expect(screen.getByTestId('device-model').textContent).toBe(demoFixture.device.product);
    expect(screen.getByTestId('device-storage-used').textContent).toMatch(
      / MB used \/ \d+ MB total$/,
    );
    await screen.findByText('No device backup yet');
    expect(screen.getByText('Add a nickname')).toBeTruthy();
    expect(await screen.findByText('Getting Started')).toBeTruthy();
  });
});

describe('Device Info words', () => {
  it('counts the devices to choose from', () => {
    expect(chooseDeviceLabel(2)).toBe('Choose Device · 2 devices');
  });
  it.each([
    ['EP-136', 'EP-136 connected: used as your audio interface'],
    ['OP-Z', "OP-Z connected: Kestrin doesn't manage this device"],
  ])('%s', (model, text) => expect(otherDeviceLine(model).text).toBe(text));
});
