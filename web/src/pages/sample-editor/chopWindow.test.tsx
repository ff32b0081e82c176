import { MantineProvider } from '@mantine/core';
import { ModalsProvider } from '@mantine/modals';
import { Notifications } from '@mantine/notifications';
import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { bufferFromAsset } from '../../audio';
import { chopAgain, chopWindow, openChop } from '../../sampleEditor/chop/chopFlow';
import { createEditorStore } from '../../sampleEditor/editorStore';
import { MultisampleProvider } from '../../sampleEditor/MultisampleContext';
import { loadAction } from '../../sampleEditor/testEntries';
import { freeSlots } from '../../sampleEditor/send/slices';
import { fakeDevice } from '../../sampleEditor/send/testFixtures';
import { ChopWindowHost } from './ChopWindow';

// No device connection unless a test plugs one in.
const connection = vi.hoisted(() => ({ current: null as unknown }));
vi.mock('../../shell/device/DeviceConnectionProvider', () => ({
  useOptionalDeviceConnection: () => connection.current,
}));

vi.mock('../../sampleEditor/player', () => ({
  editorPlayer: () => ({
    play: async () => true,
    stopNote: () => {},
    stopAll: () => {},
    rateOf: () => 1,
  }),
}));

const RATE = 8000;

/** A second of four short decaying hits. */
function hits() {
  const channel = new Float32Array(RATE);
  for (const at of [0, 2000, 4000, 6000])
    for (let i = 0; i < 800; i++) channel[at + i] = Math.sin(i / 3) * Math.exp(-i / 200);
  return bufferFromAsset({ sampleRate: RATE, frameCount: RATE, channels: [channel] });
}

function setup(extra: Parameters<typeof loadAction>[0][] = []) {
  const store = createEditorStore({
    persistence: { saveCurrentSession: async () => true },
    recoveryPending: () => false,
  });
  store.dispatch({ type: 'SET_MODE', mode: 'kit' });
  for (const name of extra) store.dispatch(loadAction(name));
  render(
    <MantineProvider>
      <ModalsProvider>
        <Notifications />
        <MultisampleProvider store={store}>
          <ChopWindowHost />
        </MultisampleProvider>
      </ModalsProvider>
    </MantineProvider>,
  );
  return store;
}

const chooseEqual = (count: number) => {
  fireEvent.click(screen.getByRole('radio', { name: 'Equal' }));
  fireEvent.change(screen.getByLabelText('Slices'), { target: { value: String(count) } });
};

afterEach(() => {
  connection.current = null;
  act(() => {
    chopWindow.set(null);
    chopAgain.set(null);
  });
  localStorage.clear();
});

// The window renders a full Mantine modal several times per step; a loaded machine needs room.
describe('the chop window', { timeout: 90_000 }, () => {
  it('places four equal slices on pads 1 to 4 as one undoable step, with Chop Again', async () => {
    const store = setup();
    act(() => openChop({ audio: hits(), name: 'Beat.wav', sampleIds: [], bitDepth: 16 }));
    chooseEqual(4);
    expect(screen.getByTestId('chop-count').textContent).toBe('Kept 4 of 4');
    fireEvent.click(screen.getByRole('button', { name: 'Place 4 on Pads' }));

    const doc = store.get().doc;
    expect(doc.mode).toBe('kit');
    expect(doc.multisampleFiles.map((e) => [e.name, e.rootNote])).toEqual([
      ['Beat_slice01.wav', 60],
      ['Beat_slice02.wav', 61],
      ['Beat_slice03.wav', 62],
      ['Beat_slice04.wav', 63],
    ]);
    // Inner edges sit on zero crossings within 5 ms of the equal cut; nothing is lost.
    const lengths = doc.multisampleFiles.map((e) => e.audioBuffer!.length);
    for (const l of lengths) expect(Math.abs(l - 2000)).toBeLessThanOrEqual(80);
    expect(lengths.reduce((a, b) => a + b)).toBe(RATE);
    expect(store.get().history.past.at(-1)?.label).toBe('Chop Sample');
    expect(localStorage.getItem('kestrin_chop_destination')).toBe('kit');
    expect(chopWindow.get()).toBeNull();
    await screen.findByText('4 slices placed on pads 1 to 4.');

    fireEvent.click(screen.getByRole('button', { name: 'Chop Again' }));
    expect(chopWindow.get()?.sampleIds).toEqual(doc.multisampleFiles.map((e) => e.id));
  });

  it('blocks a kit commit of 10 kept slices until Keep Strongest is chosen', () => {
    setup();
    act(() => openChop({ audio: hits(), name: 'Beat.wav', sampleIds: [], bitDepth: 16 }));
    chooseEqual(10);
    fireEvent.click(screen.getByRole('button', { name: 'Keep All' }));
    expect(screen.getByTestId('chop-blocked').textContent).toBe(
      '10 kept. Drum Kit takes 8. Skip 2 or choose Keep Strongest 8.',
    );
    expect(screen.getByRole('button', { name: 'Place 10 on Pads' })).toBeDisabled();
    fireEvent.click(screen.getByRole('button', { name: 'Keep Strongest 8' }));
    expect(screen.queryByTestId('chop-blocked')).toBeNull();
    expect(screen.getByRole('button', { name: 'Place 8 on Pads' })).toBeEnabled();
  });

  it('asks before replacing other samples and changes nothing when cancelled', async () => {
    const store = setup(['Snare.wav']);
    const before = store.get().doc;
    act(() => openChop({ audio: hits(), name: 'Beat.wav', sampleIds: [], bitDepth: 16 }));
    chooseEqual(2);
    fireEvent.click(screen.getByRole('button', { name: 'Place 2 on Pads' }));
    const dialog = await screen.findByRole('dialog', { name: 'Replace Loaded Samples?' });
    within(dialog).getByText(
      'Placing slices on pads or making a multisample replaces the loaded sample. Export Files leaves it alone, and Undo brings it back.',
    );
    fireEvent.click(within(dialog).getByRole('button', { name: 'Cancel' }));
    expect(store.get().doc).toBe(before);
    expect(chopWindow.get()).not.toBeNull();
  });

  it('moves a marker by keys and nudges, keeps its focus, and Reset to Automatic brings it back', () => {
    setup();
    act(() => openChop({ audio: hits(), name: 'Beat.wav', sampleIds: [], bitDepth: 16 }));
    chooseEqual(2);
    const reset = screen.getByRole('button', { name: 'Reset to Automatic' });
    expect(reset).toBeDisabled();
    const marker = screen.getByRole('button', { name: 'Slice 2 Start' });
    const at = Number(marker.getAttribute('data-frame'));
    act(() => marker.focus());
    fireEvent.keyDown(marker, { key: 'PageUp' });
    // The automatic marker became a manual one ten pixels (100 frames) later, still focused.
    const moved = screen.getByRole('button', { name: 'Slice 2 Start' });
    expect(Number(moved.getAttribute('data-frame'))).toBe(at + 100);
    expect(moved).toHaveFocus();
    fireEvent.click(screen.getByRole('button', { name: 'Nudge Slice 2 Start 10 ms earlier' }));
    expect(
      Number(screen.getByRole('button', { name: 'Slice 2 Start' }).getAttribute('data-frame')),
    ).toBe(at + 100 - 80);
    fireEvent.click(reset);
    expect(
      Number(screen.getByRole('button', { name: 'Slice 2 Start' }).getAttribute('data-frame')),
    ).toBe(at);
  });

  it.each([
    ['Slice 2 Start', 'Delete Marker', ['trim-start', 'trim-end']],
    ['Slice 2 End', 'Reset Slice 2 End', ['trim-start', expect.stringMatching(/^a/), 'trim-end']],
  ])('opens the menu of %s with Shift+F10 and runs %s', (handle, item, left) => {
    setup();
    act(() => openChop({ audio: hits(), name: 'Beat.wav', sampleIds: [], bitDepth: 16 }));
    chooseEqual(2);
    if (handle === 'Slice 2 End') {
      const end = screen.getByRole('button', { name: 'Slice 2 End' });
      fireEvent.keyDown(end, { key: 'PageDown' });
      expect(Number(screen.getByRole('button', { name: 'Slice 2 End' }).dataset.frame)).toBe(
        RATE - 100,
      );
    }
    fireEvent.keyDown(screen.getByRole('button', { name: handle }), { key: 'F10', shiftKey: true });
    const menu = screen.getByRole('menu', { name: handle });
    within(menu).getByRole('menuitem', { name: 'Play Slice 2' });
    fireEvent.click(within(menu).getByRole('menuitem', { name: item }));
    const handles = [...document.querySelectorAll('[data-handle]')].map((h) =>
      h.getAttribute('data-handle'),
    );
    expect(handles).toEqual(left);
    expect(Number(screen.getByRole('button', { name: /End$/ }).dataset.frame)).toBe(RATE);
  });

  it('zooms under two fingers and pans under one without placing markers, and shows a loupe while a handle is dragged', () => {
    setup();
    act(() => openChop({ audio: hits(), name: 'Beat.wav', sampleIds: [], bitDepth: 16 }));
    chooseEqual(2);
    const wave = screen.getByTestId('chop-waveform');
    vi.spyOn(wave, 'getBoundingClientRect').mockReturnValue(
      DOMRect.fromRect({ x: 0, y: 0, width: 800, height: 140 }),
    );
    const touch = (type: 'pointerDown' | 'pointerMove' | 'pointerUp', id: number, x: number) =>
      fireEvent[type](wave, { pointerType: 'touch', pointerId: id, clientX: x, clientY: 50 });
    const handles = () =>
      [...wave.querySelectorAll('[data-handle]')].map((h) => Number(h.getAttribute('data-frame')));
    const before = handles();

    // Fingers at 300 and 500 spread to 200 and 600: twice the distance, around x = 400.
    touch('pointerDown', 1, 300);
    touch('pointerDown', 2, 500);
    touch('pointerMove', 1, 200);
    touch('pointerMove', 2, 600);
    touch('pointerUp', 1, 200);
    touch('pointerUp', 2, 600);
    fireEvent.click(wave, { clientX: 600 });
    // Half the sample is in view, so the end handle is out of it, and no marker was added.
    expect(handles()).toEqual(before.filter((f) => f >= 2000 && f <= 6000));

    // A tap still places a marker.
    touch('pointerDown', 3, 100);
    touch('pointerUp', 3, 102);
    fireEvent.click(wave, { clientX: 102 });
    expect(handles().length).toBe(before.filter((f) => f >= 2000 && f <= 6000).length + 1);

    const start = wave.querySelector('[data-handle="trim-start"]');
    expect(start).toBeNull();
    const marker = wave.querySelector<HTMLElement>('[data-handle]')!;
    fireEvent.pointerDown(marker, { pointerId: 9, clientX: 400 });
    expect(screen.getByRole('status').textContent).toContain(marker.getAttribute('aria-label'));
    fireEvent.pointerUp(marker, { pointerId: 9 });
    expect(screen.queryByRole('status')).toBeNull();
  });

  it("counts the connected EP's free slots in Send to Device's description", async () => {
    const device = fakeDevice([900, 901, 902, 950], 'EP-133');
    connection.current = { controller: device, state: device.state };
    setup();
    act(() => openChop({ audio: hits(), name: 'Beat.wav', sampleIds: [], bitDepth: 16 }));
    fireEvent.click(screen.getByRole('radio', { name: 'Send to Device' }));
    // Slots 900 to 999 and the user slots below them, less the four in use.
    const free = freeSlots('EP-133', new Set([900, 901, 902, 950])).length;
    expect(
      (await screen.findByText(`${free} free on your K.O. II.`)).getAttribute('data-testid'),
    ).toBe('chop-free-slots');
  });

  it('says so when the free slots cannot be read', async () => {
    const device = fakeDevice([], 'EP-133');
    device.listFiles = async () => {
      throw new Error('gone');
    };
    connection.current = { controller: device, state: device.state };
    setup();
    act(() => openChop({ audio: hits(), name: 'Beat.wav', sampleIds: [], bitDepth: 16 }));
    fireEvent.click(screen.getByRole('radio', { name: 'Send to Device' }));
    await screen.findByText(
      "I couldn't read the device's free slots. Reconnect your EP and try again.",
    );
  });
});
