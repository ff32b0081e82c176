import { MantineProvider } from '@mantine/core';
import { act, fireEvent, render, screen } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { createEditorStore } from '../../sampleEditor/editorStore';
import { MultisampleProvider } from '../../sampleEditor/MultisampleContext';
import { ROW_DRAG_TYPE } from '../../sampleEditor/rowDrag';
import { loadAction } from '../../sampleEditor/testEntries';
import { KeyboardPanel } from './KeyboardPanel';

vi.mock('../../sampleEditor/player', () => ({
  editorPlayer: () => ({
    playNote: async () => true,
    releaseNote: () => undefined,
    onStopAll: () => () => undefined,
  }),
}));

function setup(onDropFiles = vi.fn()) {
  const store = createEditorStore({
    persistence: { saveCurrentSession: async () => true },
    recoveryPending: () => false,
  });
  store.dispatch(loadAction('low.wav', 1, { rootNoteOverride: 48 }));
  store.dispatch(loadAction('high.wav', 1, { rootNoteOverride: 60 }));
  render(
    <MantineProvider>
      <MultisampleProvider store={store}>
        <KeyboardPanel onDropFiles={onDropFiles} />
      </MultisampleProvider>
    </MantineProvider>,
  );
  const key = (note: number) => document.querySelector(`[data-note="${note}"]`) as HTMLElement;
  return { store, key, onDropFiles };
}

describe('the editor keyboard', () => {
  it('gives a sample row dropped on a key that root note, and hands files on with the key', () => {
    const { store, key, onDropFiles } = setup();
    const high = store.get().doc.multisampleFiles[1];
    fireEvent.drop(key(64), {
      dataTransfer: { types: [ROW_DRAG_TYPE], getData: () => high.id },
    });
    expect(store.get().doc.multisampleFiles.map((f) => [f.name, f.rootNote, f.note])).toEqual([
      ['low.wav', 48, 'C3'],
      ['high.wav', 64, 'E4'],
    ]);
    const file = new File(['x'], 'new.wav');
    fireEvent.drop(key(66), {
      dataTransfer: { types: ['Files'], files: [file], getData: () => '' },
    });
    expect(onDropFiles).toHaveBeenCalledWith([file], 66);
  });

  it('marks the zone of the hovered sample row', () => {
    const { store, key } = setup();
    fireEvent.click(screen.getByRole('button', { name: 'Octave Down' }));
    act(() => store.dispatch({ type: 'SET_HOVERED_FILE', index: 0 }));
    // The lower zone reaches two keys above its root; the upper one takes the rest.
    expect(key(50).hasAttribute('data-hovered')).toBe(true);
    expect(key(51).hasAttribute('data-hovered')).toBe(false);
    act(() => store.dispatch({ type: 'SET_HOVERED_FILE', index: 1 }));
    expect(key(50).hasAttribute('data-hovered')).toBe(false);
    expect(key(51).hasAttribute('data-hovered')).toBe(true);
    act(() => store.dispatch({ type: 'SET_HOVERED_FILE', index: null }));
    expect(document.querySelectorAll('[data-hovered]')).toHaveLength(0);
  });

  it('stays in view while pinned', () => {
    setup();
    const panel = screen.getByRole('region', { name: 'Keyboard' });
    expect(panel.style.position).toBe('');
    fireEvent.click(screen.getByRole('button', { name: 'Pin Keyboard' }));
    expect(panel.style.position).toBe('sticky');
  });
});
