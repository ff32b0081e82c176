import { MantineProvider } from '@mantine/core';
import { ModalsProvider } from '@mantine/modals';
import { notifications } from '@mantine/notifications';
import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { DeviceConnectionController } from '../../sampler/deviceConnectionController';
import { DeviceConnectionManager } from '../../sampler/deviceManager';
import { openDeviceConfirm, partwayText } from './deviceConfirm';

afterEach(() => vi.restoreAllMocks());

function setup() {
  render(
    <MantineProvider>
      <ModalsProvider>
        <div />
      </ModalsProvider>
    </MantineProvider>,
  );
  const show = vi.spyOn(notifications, 'show').mockImplementation(() => '');
  const controller = new DeviceConnectionController({
    manager: new DeviceConnectionManager({ requestMidiAccess: null }),
  });
  return { controller, show };
}

const options = { title: 'Delete Sound', message: 'Delete it?', confirmLabel: 'Delete' };

describe('a confirm bound to the EP', () => {
  it('resolves with the target when confirmed on the same EP', async () => {
    const { controller, show } = setup();
    const answer = openDeviceConfirm(controller, options);
    fireEvent.click(await screen.findByRole('button', { name: 'Delete' }));
    await expect(answer).resolves.toEqual({ serial: null, generation: 0 });
    expect(show).not.toHaveBeenCalled();
  });

  it('closes and resolves null with "Your EP Changed" when the device changes while it is open', async () => {
    const { controller, show } = setup();
    const answer = openDeviceConfirm(controller, options);
    await screen.findByRole('button', { name: 'Delete' });
    act(() => controller.activity.connectionChanged());
    await expect(answer).resolves.toBeNull();
    expect(show).toHaveBeenCalledWith(
      expect.objectContaining({
        id: 'device-confirm-stale',
        title: 'Your EP Changed',
        message: 'Your EP changed, so nothing was changed on it.',
        color: 'yellow',
        autoClose: 6_000,
      }),
    );
    await waitFor(() => expect(screen.queryByRole('button', { name: 'Delete' })).toBeNull());
  });

  it('closes and resolves null without a notice when its caller closes it', async () => {
    const { controller, show } = setup();
    const close = new AbortController();
    const answer = openDeviceConfirm(controller, { ...options, close: close.signal });
    await screen.findByRole('button', { name: 'Delete' });
    act(() => close.abort());
    await expect(answer).resolves.toBeNull();
    await waitFor(() => expect(screen.queryByRole('button', { name: 'Delete' })).toBeNull());
    expect(show).not.toHaveBeenCalled();
  });

  it('resolves null without a notice when cancelled, and with one outside the provider', async () => {
    const { controller, show } = setup();
    const answer = openDeviceConfirm(controller, options);
    fireEvent.click(await screen.findByRole('button', { name: 'Cancel' }));
    await expect(answer).resolves.toBeNull();
    expect(show).not.toHaveBeenCalled();
    await expect(openDeviceConfirm(null, { ...options, staleText: 'Gone.' })).resolves.toBeNull();
    expect(show).toHaveBeenCalledWith(expect.objectContaining({ message: 'Gone.' }));
  });
});

describe('the partway text', () => {
  it.each([
    [[7], 3, 'Your EP changed partway through, so only 1 of 3 samples was sent: slot 7.'],
    [
      [3, 4],
      5,
      'Your EP changed partway through, so only 2 of 5 samples were sent: slots 3 and 4.',
    ],
    [
      [1, 2, 9],
      4,
      'Your EP changed partway through, so only 3 of 4 samples were sent: slots 1, 2 and 9.',
    ],
  ])('%j of %i', (done, total, text) => {
    expect(partwayText(done, total, 'sent')).toBe(text);
  });
});
