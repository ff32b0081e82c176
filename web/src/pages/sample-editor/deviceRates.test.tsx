// The Sample Editor with a simulated sampler that plays only its own rate: the rate note shows
// only while a send would convert, and Fit More keeps to the rate the sampler stores.
import { act, fireEvent, screen, waitFor, within } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { renderOnSimulatedSampler } from '../../../test-support/device/renderDevicePage';
import { createEditorStore } from '../../sampleEditor/editorStore';
import { MultisampleProvider } from '../../sampleEditor/MultisampleContext';
import { declaredRate } from '../../sampleEditor/send/buildSample';
import { loadAction } from '../../sampleEditor/testEntries';
import type { DeviceConnectionController } from '../../sampler/deviceConnectionController';
import { FitMorePanel, OutputSettingsPanel } from './panels';

const NATIVE_ONLY = [{ type: 'pcm', formats: [{ 'samplerate.native': 46_875 }] }];

let controller: DeviceConnectionController | null = null;
afterEach(() => {
  controller?.dispose();
  controller = null;
  vi.restoreAllMocks();
});

function editorStore(seconds = 1) {
  const store = createEditorStore({
    persistence: { saveCurrentSession: async () => true },
    recoveryPending: () => false,
  });
  store.dispatch({ type: 'SET_MODE', mode: 'single' });
  store.dispatch(loadAction('Bass.wav', seconds));
  return store;
}

describe('the editor on a sampler that plays only its own rate', { timeout: 60_000 }, () => {
  it('notes the conversion only while the output rate is one the sampler converts', async () => {
    const store = editorStore();
    controller = await renderOnSimulatedSampler(
      <MultisampleProvider store={store}>
        <OutputSettingsPanel />
      </MultisampleProvider>,
      { model: 'EP-1320', serial: 'M-1', soundFormats: NATIVE_ONLY },
    );
    const note =
      "The Medieval stores uploads at 46.875 kHz, so they're converted when you send them";
    act(() => store.dispatch({ type: 'SET_SAMPLE_RATE', value: 44_100 }));
    await screen.findByText(note);
    act(() => store.dispatch({ type: 'SET_SAMPLE_RATE', value: 46_875 }));
    await waitFor(() => expect(screen.queryByText(note)).toBeNull());
  });

  it('Fit More offers only High on a K.O. II, so the stored rate is one it plays', async () => {
    const store = editorStore(10);
    controller = await renderOnSimulatedSampler(
      <MultisampleProvider store={store}>
        <FitMorePanel />
      </MultisampleProvider>,
      { model: 'EP-133', serial: 'K-1', soundFormats: NATIVE_ONLY },
    );
    fireEvent.click(await screen.findByRole('button', { name: 'Change…' }));
    const sheet = screen.getByRole('dialog', { name: 'Change…' });
    expect(within(sheet).queryByLabelText('Mid')).toBeNull();
    expect(within(sheet).queryByLabelText('Low')).toBeNull();
    fireEvent.click(within(sheet).getByRole('button', { name: 'Apply' }));
    // Double Speed still halves what is stored; the declared rate is the one the sampler plays.
    expect(declaredRate(store.get().doc.outputSettings)).toBe(46_875);
    expect(store.get().doc.outputSettings.channels).toBe(1);
  });
});
