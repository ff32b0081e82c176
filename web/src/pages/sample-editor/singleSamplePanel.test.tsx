import { MantineProvider } from '@mantine/core';
import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { beforeAll, describe, expect, it, vi } from 'vitest';
import { createEditorStore } from '../../sampleEditor/editorStore';
import { MultisampleProvider } from '../../sampleEditor/MultisampleContext';
import type { NoteRequest } from '../../sampleEditor/player';
import { loadAction } from '../../sampleEditor/testEntries';
import { SingleSamplePanel } from './SingleSamplePanel';

// The player as the panel sees it: every started preview is kept, and all of them sound until
// stopped.
const played: NoteRequest[] = [];
const sounding = new Set<string>();
vi.mock('../../sampleEditor/player', () => ({
  editorPlayer: () => ({
    play: async (r: NoteRequest) => {
      played.push(r);
      sounding.add(r.noteId);
      return true;
    },
    stopNote: (id: string) => sounding.delete(id),
    stopAll: () => sounding.clear(),
    rateOf: () => 1,
  }),
}));

beforeAll(() => {
  vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockReturnValue(null);
});

function setup() {
  const store = createEditorStore({
    persistence: { saveCurrentSession: async () => true },
    recoveryPending: () => false,
  });
  store.dispatch({ type: 'SET_MODE', mode: 'single' });
  store.dispatch(loadAction('kick.wav'));
  render(
    <MantineProvider>
      <MultisampleProvider store={store}>
        <SingleSamplePanel />
      </MultisampleProvider>
    </MantineProvider>,
  );
  return store;
}

describe('single-sample panel previews', () => {
  it.each([
    ['Play (P)', 'Stop (P)', false],
    ['Loop (L)', 'Stop loop (L)', true],
  ])(
    '%s restarts in the same form when the output rate or depth changes',
    async (label, stopLabel, loop) => {
      played.length = 0;
      sounding.clear();
      const store = setup();
      act(() => store.dispatch({ type: 'SET_SAMPLE_RATE', value: 100 }));
      fireEvent.click(screen.getByRole('button', { name: label }));
      await screen.findByRole('button', { name: stopLabel });
      expect(played).toHaveLength(1);

      act(() => store.dispatch({ type: 'SET_SAMPLE_RATE', value: 50 }));
      await waitFor(() => expect(played).toHaveLength(2));
      expect(played[1].buffer.sampleRate).toBe(50);
      expect(played[1].loop === true).toBe(loop);
      expect([...sounding]).toEqual([played[1].noteId]);

      act(() => store.dispatch({ type: 'SET_BIT_DEPTH', value: 8 }));
      await waitFor(() => expect(played).toHaveLength(3));
      expect(played[2].loop === true).toBe(loop);
      expect([...sounding]).toEqual([played[2].noteId]);
      await screen.findByRole('button', { name: stopLabel });
    },
  );

  it('restarts a playing loop with the new points when a marker change ends', async () => {
    played.length = 0;
    setup();
    fireEvent.click(screen.getByRole('button', { name: 'Loop (L)' }));
    await screen.findByRole('button', { name: 'Stop loop (L)' });
    const handle = screen.getByRole('slider', { name: 'Start' });
    fireEvent.keyDown(handle, { key: 'End' });
    fireEvent.keyUp(handle, { key: 'End' });
    await waitFor(() => expect(played).toHaveLength(2));
    expect(played[1].loop).toBe(true);
    expect(played[1].loopStart).toBeCloseTo(0.999, 6);
    await screen.findByRole('button', { name: 'Stop loop (L)' });
  });

  it('zooms to 4x on a double click and back to the whole sample on the next, with the bar between', () => {
    setup();
    const drawing = screen.getByRole('img', { name: /Waveform visualization/ });
    // Each click at a time in ms.
    const click = (t: number) => {
      vi.setSystemTime(t);
      fireEvent.pointerDown(drawing, { clientX: 10, clientY: 10, pointerId: 1, button: 0 });
      fireEvent.pointerUp(drawing, { clientX: 10, clientY: 10, pointerId: 1, button: 0 });
    };
    vi.useFakeTimers({ toFake: ['Date'] });
    click(0);
    expect(screen.getByText('1x')).toBeTruthy();
    expect(screen.queryByTestId('zoom-scroll-bar')).toBeNull();
    click(350);
    expect(screen.getByText('4x')).toBeTruthy();
    expect(screen.getByRole('scrollbar').getAttribute('aria-valuenow')).toBe('0');
    // Too slow for a double tap: the next click starts a new pair.
    click(1000);
    click(1351);
    expect(screen.getByText('4x')).toBeTruthy();
    click(1400);
    expect(screen.getByText('1x')).toBeTruthy();
    expect(screen.queryByTestId('zoom-scroll-bar')).toBeNull();
    vi.useRealTimers();
  });

  it('leaves the output form alone when nothing plays', async () => {
    played.length = 0;
    const store = setup();
    act(() => store.dispatch({ type: 'SET_SAMPLE_RATE', value: 50 }));
    await Promise.resolve();
    expect(played).toHaveLength(0);
  });
});
