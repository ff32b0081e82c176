// The "Space on Device" panel for an EP-133: the "Change…" sheet applies the form picked by hand
// as one step, the Double Speed notes follow it, and Undo puts the old form back.
import { MantineProvider } from '@mantine/core';
import { fireEvent, render, screen, within } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { createEditorStore } from '../../sampleEditor/editorStore';
import { MultisampleProvider } from '../../sampleEditor/MultisampleContext';
import { loadAction } from '../../sampleEditor/testEntries';
import { FitMorePanel } from './panels';

vi.mock('../../shell/device/DeviceConnectionProvider', () => ({
  useOptionalDeviceConnection: () => ({ state: { currentDevice: { product: 'EP-133' } } }),
}));

describe('Fit More', { timeout: 60_000 }, () => {
  it('applies the form chosen in the Change… sheet, notes Double Speed, and undoes it', () => {
    const store = createEditorStore({
      persistence: { saveCurrentSession: async () => true },
      recoveryPending: () => false,
    });
    store.dispatch({ type: 'SET_MODE', mode: 'single' });
    store.dispatch(loadAction('Bass.wav', 10));
    const before = store.get().doc.outputSettings;
    render(
      <MantineProvider>
        <MultisampleProvider store={store}>
          <FitMorePanel />
        </MultisampleProvider>
      </MantineProvider>,
    );
    expect(screen.queryByText(/^The pad plays it an octave down/)).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'Change…' }));
    const sheet = screen.getByRole('dialog', { name: 'Change…' });
    within(sheet).getByText('Make this sample smaller on your K.O. II.');
    within(sheet).getByText('Stores the sample at double speed, so it takes half the space.');
    fireEvent.click(within(sheet).getByLabelText('Low'));
    fireEvent.click(within(sheet).getByRole('button', { name: 'Apply' }));

    expect(store.get().doc.outputSettings).toMatchObject({
      sampleRate: 13125,
      channels: 1,
      pitchShiftOctaves: 1,
    });
    screen.getByText(
      'The pad plays it an octave down, so the top end stops at about 6.6 kHz. Fine for kicks, bass and lo-fi sounds, not for hi-hats or cymbals.',
    );
    fireEvent.click(screen.getByRole('button', { name: 'Undo' }));
    expect(store.get().doc.outputSettings).toEqual(before);
    expect(screen.queryByText(/^The pad plays it an octave down/)).toBeNull();
  });
});
