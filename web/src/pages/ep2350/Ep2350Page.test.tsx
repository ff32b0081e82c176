// The EP-2350 page rendered directly (its route is hidden in this build) over the fake mic.
import { MantineProvider } from '@mantine/core';
import { Notifications } from '@mantine/notifications';
import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { createFakeBridge } from '../../../test-support/fakeBridge';
import { FakeMic, type FakeMicOptions } from '../../../test-support/ep2350/fakeMic';
import { encodeWav16, readWav } from '../../audio';
import { ep2350Commands } from '../../ep2350/commands';
import { formatConfig } from '../../ep2350/config';
import { DeviceView } from '../../ep2350/deviceView';
import { SavedCopies } from '../../ep2350/savedCopies';
import { setBridgeTransport } from '../../platform/bridge';
import { blockedReason, modelName, packLine, resultNotices } from './pageModel';
import { Ep2350View } from './Ep2350Page';

const wav = (frames: number, rate = 22050) => encodeWav16(new Int16Array(frames), rate, 1);
const noTimers = { setTimeout: () => 0, clearTimeout: () => {} };

function mount(options: FakeMicOptions, supported = true) {
  const mic = new FakeMic(options);
  setBridgeTransport(createFakeBridge(mic.handlers()));
  const copies = new SavedCopies({
    store: mic.copyStore(),
    readLiveConfig: (v) => ep2350Commands.readFile(v.path, 'config.json'),
  });
  const view = new DeviceView({ commands: ep2350Commands, copies, supported, timers: noTimers });
  // The dialog decodes through the audio module's WAV reader, as Web Audio would.
  const decode = async (file: File) => readWav(new Uint8Array(await file.arrayBuffer())).asset;
  render(
    <MantineProvider>
      <Notifications />
      <Ep2350View view={view} decode={decode} />
    </MantineProvider>,
  );
  return { mic, view };
}

afterEach(() => setBridgeTransport(null));

describe('the EP-2350 page', () => {
  it('says only desktop can reach the mic outside the shell', () => {
    mount({}, false);
    expect(
      screen.getByText(/only the desktop app can reach\. Open Kestrin on your Mac/),
    ).toBeTruthy();
    expect(screen.queryByText('Rescan')).toBeNull();
  });

  it('shows the mic, its slots and what is wrong with the config', async () => {
    mount({
      name: 'FXMICDISK',
      files: {
        'config.json': formatConfig({
          name: 'Drums',
          samples: [
            { file: 'kick.wav', playmode: 'hold', pos: 0 },
            { file: 'gone.wav', playmode: 'oneshot', pos: 2 },
          ],
        }),
        'kick.wav': wav(1000),
        'boot.py': 'print(1)',
      },
    });
    await screen.findByText('FX-MIC');
    expect(screen.getByText('FXMICDISK · /media/user/TINGDISK')).toBeTruthy();
    expect(await screen.findByText('Pack: Drums')).toBeTruthy();
    const first = screen.getByTestId('slot-0');
    expect(within(first).getByText('kick.wav')).toBeTruthy();
    expect(within(first).getByText('Plays while held · 2.0 KB')).toBeTruthy();
    expect(within(screen.getByTestId('slot-2')).getByText('Not on the device')).toBeTruthy();
    expect(within(screen.getByTestId('slot-1')).getByText('Empty')).toBeTruthy();
    expect(screen.getByText('A Sample File Is Missing')).toBeTruthy();
    expect(screen.getByText('A Start-up Script Is on the Mic')).toBeTruthy();
  });

  it('replaces a sample through the Add Sample dialog', async () => {
    const { mic } = mount({
      files: {
        'config.json': formatConfig({ samples: [{ file: '1.wav', playmode: 'oneshot', pos: 0 }] }),
        '1.wav': wav(100),
      },
    });
    const slot = await screen.findByTestId('slot-0');
    await waitFor(() => expect(within(slot).getByText('1.wav')).toBeTruthy());
    fireEvent.click(within(slot).getByText('Replace'));
    await screen.findByText('Replace Sample in Slot 1');
    const input = document.querySelector('input[type=file]') as HTMLInputElement;
    const source = wav(4410, 44100);
    await act(async () => {
      fireEvent.change(input, {
        target: { files: [new File([source.slice().buffer as ArrayBuffer], 'new.wav')] },
      });
    });
    await screen.findByText('Source: 0.10 s · 44,100 Hz · mono');
    fireEvent.click(screen.getByText('Send to EP-2350'));
    await waitFor(() => expect(mic.requests).toHaveLength(1));
    await screen.findByText('Slot 1 updated.  Eject the device to load the change.', {
      normalizer: (t) => t,
    });
    expect(mic.files.get('1.wav')?.length).toBe(44 + 4410 * 2);
  });

  it('offers a trim when even the smallest form is too big, and sends the trimmed sample', async () => {
    const { mic } = mount({
      totalBytes: 20_000,
      allocationUnit: null,
      files: { 'config.json': '{}' },
    });
    const slot = await screen.findByTestId('slot-0');
    await waitFor(() => expect(within(slot).getByText('Built-in sound')).toBeTruthy());
    fireEvent.click(within(slot).getByText('Add'));
    await screen.findByText('Add Sample to Slot 1');
    const input = document.querySelector('input[type=file]') as HTMLInputElement;
    await act(async () => {
      fireEvent.change(input, {
        target: { files: [new File([wav(11025, 11025).slice().buffer as ArrayBuffer], 'a.wav')] },
      });
    });
    await screen.findByText('Too big for the device');
    expect(screen.getByText(/^This sample doesn't fit as it is/)).toBeTruthy();
    expect(screen.getByText('Send to EP-2350').closest('button')!.disabled).toBe(true);
    fireEvent.click(screen.getByText('Trim to Fit'));
    await screen.findByText(/^Trimmed from 1\.00 s to 0\.9\d s\.$/);
    expect(screen.queryByText('Too big for the device')).toBeNull();
    fireEvent.click(screen.getByText('Send to EP-2350'));
    await waitFor(() => expect(mic.files.get('1.wav')).toBeDefined());
    expect(mic.usedBytes).toBeLessThanOrEqual(20_000);
  });

  it('asks before clearing a slot', async () => {
    const { mic } = mount({
      files: {
        'config.json': formatConfig({ samples: [{ file: '2.wav', playmode: 'oneshot', pos: 1 }] }),
        '2.wav': wav(10),
      },
    });
    const slot = await screen.findByTestId('slot-1');
    await waitFor(() => expect(within(slot).getByText('Clear')).toBeTruthy());
    fireEvent.click(within(slot).getByText('Clear'));
    await screen.findByText('Clear Slot 2?');
    fireEvent.click(screen.getByText('Clear Slot'));
    await screen.findByText('Slot 2 is now empty.');
    expect(mic.files.has('2.wav')).toBe(false);
    await screen.findByText('Restore Config');
  });
});

describe('an interrupted change on the page', () => {
  it('names the step it stopped at and puts the mic back', async () => {
    const config = formatConfig({ samples: [{ file: '1.wav', playmode: 'oneshot', pos: 0 }] });
    const { mic, view } = mount({ files: { 'config.json': config, '1.wav': wav(10) } });
    await waitFor(() => expect(view.get().slots[0].sample).toBeDefined());
    mic.failAfter = 'audio';
    await act(async () => {
      await view.uploadSample(0, wav(20), 'hold');
    });
    await screen.findByText('It stopped while writing the sample.');
    expect(screen.getByText('An earlier change did not finish. Settle it first.')).toBeTruthy();
    fireEvent.click(screen.getByText('Put It Back'));
    await screen.findByText('Put the Mic Back?');
    fireEvent.click(within(screen.getByRole('dialog')).getByText('Put It Back'));
    await screen.findByText('The device was put back.  Eject it to load the change.', {
      normalizer: (t) => t,
    });
    expect(mic.text('config.json')).toBe(config);
    expect(mic.files.get('1.wav')).toEqual(wav(10));
  });
});

describe('the page texts', () => {
  it('names the model from the volume name', () => {
    expect(modelName(['TINGDISK'])).toBe('ting');
    expect(modelName(['FX-MIC disk'])).toBe('FX-MIC');
    expect(modelName(['NO NAME', null])).toBe('EP-2350');
  });

  it('counts problems in the refusal title and keeps long lists up', () => {
    const err = (message: string) => ({ severity: 'error' as const, code: 'x', path: '', message });
    expect(
      resultNotices('clear', 0, { ok: false, errors: [err('a'), err('b')], warnings: [] }),
    ).toEqual([
      {
        title: 'Nothing was written (2 problems)',
        message: 'a\nb',
        color: 'red',
        autoClose: 12_000,
      },
    ]);
    expect(
      resultNotices('reset', 0, {
        ok: true,
        errors: [],
        warnings: [],
        quarantinedPath: '/q/c.json',
      })[0].message,
    ).toBe(
      'Config reset.  The old one was kept at /q/c.json.  Eject the device to load the change.',
    );
  });

  it('says why writing is blocked and what the pack is', async () => {
    const { view } = mount({ files: { 'config.json': '{"samples": 3' } });
    await waitFor(() => expect(view.get().configUnreadable).toBe(true));
    expect(blockedReason(view.get())).toBe('The config on the mic cannot be read.');
    expect(packLine(view.get())).toBe('Config unreadable');
    expect(await screen.findByText("The Config on the Mic Can't Be Read")).toBeTruthy();
  });
});
