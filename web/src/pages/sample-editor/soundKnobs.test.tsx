import { MantineProvider } from '@mantine/core';
import { act, fireEvent, render, screen } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { createEditorStore } from '../../sampleEditor/editorStore';
import { MultisampleProvider } from '../../sampleEditor/MultisampleContext';
import { SoundKnobs } from './SoundKnobs';

function setup() {
  const store = createEditorStore({
    persistence: { saveCurrentSession: async () => true },
    recoveryPending: () => false,
  });
  render(
    <MantineProvider>
      <MultisampleProvider store={store}>
        <SoundKnobs />
      </MultisampleProvider>
    </MantineProvider>,
  );
  return store;
}

describe('sound knobs', () => {
  it('keep the amplitude on the device scale: full level shows 100% and stores 100', () => {
    const store = setup();
    const amp = screen.getByRole('slider', { name: 'Amplitude' });
    expect(amp.getAttribute('aria-valuetext')).toBe('100%');
    fireEvent.keyDown(amp, { key: 'PageDown' });
    expect(store.get().doc.globalParams.amplitude).toBe(90);
    fireEvent.keyDown(amp, { key: 'End' });
    expect(store.get().doc.globalParams.amplitude).toBe(100);
  });

  it('hold pitch and pan to the EP-133 ranges without a target model', () => {
    const store = setup();
    fireEvent.keyDown(screen.getByRole('slider', { name: 'Pan' }), { key: 'Home' });
    fireEvent.keyDown(screen.getByRole('slider', { name: 'Pitch' }), { key: 'End' });
    expect(store.get().doc.globalParams.pan).toBe(-16);
    expect(store.get().doc.globalParams.pitch).toBe(12);
    expect(screen.getByText('+12 st')).toBeTruthy();
    expect(screen.getByText('L16')).toBeTruthy();
  });

  it('take the pan range of the sampler the document came from and explain a clamped value', () => {
    const store = setup();
    act(() => {
      store.dispatch({ type: 'SET_DEVICE_ORIGIN', origin: { slot: 5, deviceModel: 'EP-1320' } });
      store.dispatch({ type: 'SET_PAN', value: -40 });
    });
    const pan = screen.getByRole('slider', { name: 'Pan' });
    expect(screen.getByText('L40')).toBeTruthy();
    expect(screen.queryByTestId('sound-range-note')).toBeNull();
    fireEvent.keyDown(pan, { key: 'Home' });
    expect(store.get().doc.globalParams.pan).toBe(-100);
    act(() => {
      store.dispatch({ type: 'SET_DEVICE_ORIGIN', origin: { slot: 5, deviceModel: 'EP-40' } });
      store.dispatch({ type: 'SET_PAN', value: -40 });
    });
    expect(screen.getByTestId('sound-range-note').textContent).toBe(
      "The pan is -40, outside -16 to 16, so it's sent as -16.",
    );
  });
});
