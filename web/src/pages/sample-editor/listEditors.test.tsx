import { MantineProvider } from '@mantine/core';
import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { createEditorStore, type EditorStore } from '../../sampleEditor/editorStore';
import { MultisampleProvider } from '../../sampleEditor/MultisampleContext';
import type { NoteRequest } from '../../sampleEditor/player';
import { ROW_DRAG_TYPE } from '../../sampleEditor/rowDrag';
import { loadAction } from '../../sampleEditor/testEntries';
import { KitPadGrid } from './KitPadGrid';
import { SampleTable } from './SampleTable';

const played: NoteRequest[] = [];
const stopped: string[] = [];
vi.mock('../../sampleEditor/player', () => ({
  editorPlayer: () => ({
    play: async (r: NoteRequest) => (played.push(r), true),
    stopNote: (id: string) => stopped.push(id),
    stopAll: () => undefined,
    onStopAll: () => () => undefined,
  }),
}));

beforeAll(() => {
  vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockReturnValue(null);
});
afterEach(() => {
  played.length = 0;
  stopped.length = 0;
  vi.useRealTimers();
});

function setup(mode: 'kit' | 'multisample', ui: React.ReactElement) {
  const store = createEditorStore({
    persistence: { saveCurrentSession: async () => true },
    recoveryPending: () => false,
  });
  store.dispatch({ type: 'SET_MODE', mode });
  store.dispatch(loadAction('kick.wav', 1, { rootNoteOverride: 60 }));
  store.dispatch(loadAction('snare.wav', 2, { rootNoteOverride: 62 }));
  render(
    <MantineProvider>
      <MultisampleProvider store={store}>{ui}</MultisampleProvider>
    </MantineProvider>,
  );
  return store;
}

const roots = (store: EditorStore) =>
  store.get().doc.multisampleFiles.map((f) => `${f.name}:${f.rootNote}:${f.note}`);

const rowDrag = (id: string) => ({
  dataTransfer: { types: [ROW_DRAG_TYPE], getData: (t: string) => (t === ROW_DRAG_TYPE ? id : '') },
});

describe('kit pads', () => {
  it('give a sample row dropped on them their note, and ignore rows no longer listed', () => {
    const store = setup('kit', <KitPadGrid />);
    const snare = store.get().doc.multisampleFiles[1];
    // Pad 4 plays 63 in the chromatic default.
    fireEvent.drop(screen.getByRole('button', { name: 'Pad 4' }), rowDrag(snare.id));
    expect(roots(store)).toEqual(['kick.wav:60:C4', 'snare.wav:63:D#4']);
    fireEvent.drop(screen.getByRole('button', { name: 'Pad 5' }), rowDrag('gone'));
    expect(roots(store)).toEqual(['kick.wav:60:C4', 'snare.wav:63:D#4']);
  });

  it('hand a dropped file to the loader with the pad note', () => {
    const onDropFiles = vi.fn();
    setup('kit', <KitPadGrid onDropFiles={onDropFiles} />);
    const file = new File(['x'], 'hat.wav');
    fireEvent.drop(screen.getByRole('button', { name: 'Pad 7' }), {
      dataTransfer: { types: ['Files'], files: [file], getData: () => '' },
    });
    expect(onDropFiles).toHaveBeenCalledWith([file], 66);
  });

  it('open the file picker on a double click of an empty pad, for that pad', () => {
    const onDropFiles = vi.fn();
    setup('kit', <KitPadGrid onDropFiles={onDropFiles} />);
    const picker = screen.getByTestId('pad-file-picker') as HTMLInputElement;
    const opened = vi.spyOn(picker, 'click').mockImplementation(() => undefined);
    fireEvent.doubleClick(screen.getByRole('button', { name: 'Pad 1: kick.wav' }));
    expect(opened).not.toHaveBeenCalled();
    fireEvent.doubleClick(screen.getByRole('button', { name: 'Pad 9' }));
    expect(opened).toHaveBeenCalledTimes(1);
    const file = new File(['x'], 'tom.wav');
    fireEvent.change(picker, { target: { files: [file] } });
    expect(onDropFiles).toHaveBeenCalledWith([file], 68);
  });

  it('show a struck pad as playing for its length plus its share of the release', () => {
    vi.useFakeTimers();
    const store = setup('kit', <KitPadGrid />);
    act(() => store.dispatch({ type: 'SET_RELEASE', value: 255 }));
    const pad = screen.getByRole('button', { name: 'Pad 1: kick.wav' });
    fireEvent.click(pad);
    expect(played).toHaveLength(1);
    expect(pad.getAttribute('aria-pressed')).toBe('true');
    act(() => vi.advanceTimersByTime(2999));
    expect(pad.getAttribute('aria-pressed')).toBe('true');
    act(() => vi.advanceTimersByTime(1));
    expect(pad.getAttribute('aria-pressed')).toBe('false');
  });
});

describe('the sample table', () => {
  it('moves the selection with the arrow keys, wrapping, and previews the new row', () => {
    const store = setup('multisample', <SampleTable onEdit={() => undefined} />);
    const table = screen.getByRole('table', { name: 'Samples' });
    fireEvent.keyDown(table, { key: 'ArrowDown' });
    expect(store.get().doc.selectedMultisampleIndex).toBe(0);
    fireEvent.keyDown(table, { key: 'ArrowDown' });
    fireEvent.keyDown(table, { key: 'ArrowDown' });
    expect(store.get().doc.selectedMultisampleIndex).toBe(0);
    expect(played.map((r) => r.noteId)).toHaveLength(3);
    // Starting one preview stops the one before.
    expect(stopped).toEqual([played[0].noteId, played[1].noteId]);
  });

  it('moves the selected row with Alt, and plays nothing with Auto-Preview off', () => {
    const store = setup('multisample', <SampleTable onEdit={() => undefined} />);
    fireEvent.click(screen.getByRole('checkbox', { name: 'Auto-Preview' }));
    const table = screen.getByRole('table', { name: 'Samples' });
    fireEvent.keyDown(table, { key: 'ArrowUp' });
    expect(store.get().doc.selectedMultisampleIndex).toBe(1);
    fireEvent.keyDown(table, { key: 'ArrowUp', altKey: true });
    expect(store.get().doc.multisampleFiles.map((f) => f.name)).toEqual(['snare.wav', 'kick.wav']);
    expect(store.get().doc.selectedMultisampleIndex).toBe(0);
    expect(played).toHaveLength(0);
  });

  it('marks the hovered row for the keyboard', () => {
    const store = setup('multisample', <SampleTable onEdit={() => undefined} />);
    const row = document.querySelector('[data-sample-name="snare.wav"]')!;
    fireEvent.mouseEnter(row);
    expect(store.get().doc.hoveredFileIndex).toBe(1);
    fireEvent.mouseLeave(row);
    expect(store.get().doc.hoveredFileIndex).toBeNull();
  });
});
