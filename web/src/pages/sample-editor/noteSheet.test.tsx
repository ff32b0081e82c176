import { MantineProvider } from '@mantine/core';
import { fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { NoteSheet } from './NoteSheet';

const started: string[] = [];
const released: string[] = [];
vi.mock('../../sampleEditor/player', () => ({
  editorPlayer: () => ({
    playNote: async (r: { noteId: string }) => (started.push(r.noteId), true),
    releaseNote: (id: string) => released.push(id),
  }),
}));

afterEach(() => {
  started.length = 0;
  released.length = 0;
  vi.useRealTimers();
});

function open(note = 60, detect?: () => number | null) {
  const onDone = vi.fn();
  render(
    <MantineProvider>
      <NoteSheet
        name="Pad.wav"
        note={note}
        naming="C4"
        onDone={onDone}
        onClose={() => {}}
        detect={detect}
      />
    </MantineProvider>,
  );
  return { onDone, chosen: () => screen.getByTestId('chosen-note').textContent };
}

describe('the note sheet', () => {
  it('picks notes with the computer keys, held keys sounding once, and commits on Done', () => {
    const { onDone, chosen } = open();
    fireEvent.keyDown(window, { code: 'KeyW' });
    fireEvent.keyDown(window, { code: 'KeyW', repeat: true });
    fireEvent.keyDown(window, { code: 'KeyE', ctrlKey: true });
    expect(chosen()).toBe('C#4');
    expect(started).toHaveLength(1);
    fireEvent.keyUp(window, { code: 'KeyW' });
    expect(released).toEqual(started);
    fireEvent.keyDown(window, { code: 'KeyX' });
    fireEvent.keyDown(window, { code: 'KeyJ' });
    expect(chosen()).toBe('B5');
    fireEvent.click(screen.getByRole('button', { name: 'Done' }));
    expect(onDone).toHaveBeenCalledWith(83);
    expect(released).toEqual(started);
  });

  it('lets go of every held key when the window loses the focus', () => {
    open();
    fireEvent.keyDown(window, { code: 'KeyA' });
    fireEvent.keyDown(window, { code: 'KeyG' });
    fireEvent(window, new Event('blur'));
    expect([...released].sort()).toEqual([...started].sort());
    expect(started).toHaveLength(2);
  });

  it('sounds a pressed key until release, not again for its click, and takes keyboard clicks', () => {
    vi.useFakeTimers({ toFake: ['Date'] });
    const { onDone, chosen } = open();
    const d = screen.getByRole('button', { name: 'D4' });
    fireEvent.pointerDown(d, { pointerId: 1 });
    expect(started).toHaveLength(1);
    fireEvent.pointerUp(d, { pointerId: 1 });
    fireEvent.click(d);
    expect(started).toHaveLength(1);
    expect(released).toEqual(started);
    vi.advanceTimersByTime(500);
    fireEvent.click(screen.getByRole('button', { name: 'E4' }));
    expect(chosen()).toBe('E4');
    expect(started).toHaveLength(2);
    expect(released).toEqual(started);
    fireEvent.click(screen.getByRole('button', { name: 'C4' }));
    fireEvent.click(screen.getByRole('button', { name: 'Done' }));
    expect(onDone).not.toHaveBeenCalled();
  });

  it('keeps to notes 0-127', () => {
    open(125);
    expect(screen.getByRole('button', { name: 'Octave Up' })).toHaveProperty('disabled', true);
    expect(screen.getByRole('button', { name: 'G9' })).toHaveProperty('disabled', false);
    expect(screen.getByRole('button', { name: 'G#9' })).toHaveProperty('disabled', true);
    fireEvent.keyDown(window, { code: 'KeyY' });
    expect(started).toHaveLength(0);
  });

  it('picks the detected note, or says the pitch is unclear', () => {
    let found: number | null = null;
    const { onDone, chosen } = open(60, () => found);
    fireEvent.click(screen.getByRole('button', { name: 'Detect Pitch' }));
    expect(screen.getByText('Could not detect a clear pitch.')).toBeTruthy();
    expect(chosen()).toBe('C4');
    found = 45;
    fireEvent.click(screen.getByRole('button', { name: 'Detect Pitch' }));
    expect(chosen()).toBe('A2');
    expect(screen.getByRole('button', { name: 'A2' })).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Done' }));
    expect(onDone).toHaveBeenCalledWith(45);
  });
});
