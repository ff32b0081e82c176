// The Batch Processor page asks about Double Speed samples before a run and can switch it off,
// and plays a row, or with Auto-Preview the row the arrow keys select.
import { MantineProvider } from '@mantine/core';
import { ModalsProvider } from '@mantine/modals';
import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { MemoryRouter } from 'react-router-dom';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { BatchController } from '../../batch/controller';
import { DEFAULT_BATCH_SETTINGS } from '../../batch/settings';
import { queueItem } from '../../batch/testItems';
import { BatchProcessorProvider, defaultBatchDeps } from './BatchProcessorContext';
import BatchProcessorPage from './BatchProcessorPage';

afterEach(cleanup);

const played = vi.hoisted(() => [] as { noteId: string; duration?: number }[]);
vi.mock('../../sampleEditor/player', () => ({
  editorPlayer: () => ({
    play: async (r: { noteId: string; duration?: number }) => (played.push(r), true),
    stopNote: () => {},
  }),
}));
vi.mock('../../batch/preview', async (original) => {
  const preview = await original<typeof import('../../batch/preview')>();
  const { bufferFromAsset } = await import('../../audio');
  const second = bufferFromAsset({
    sampleRate: 100,
    frameCount: 100,
    channels: [new Float32Array(100)],
  });
  return { ...preview, decodeForPreview: async () => second };
});

const item = (id: string) => queueItem(id);

function renderPage(c: BatchController) {
  render(
    <MantineProvider>
      <ModalsProvider>
        <MemoryRouter>
          <BatchProcessorProvider controller={c}>
            <BatchProcessorPage />
          </BatchProcessorProvider>
        </MemoryRouter>
      </ModalsProvider>
    </MantineProvider>,
  );
}

// The page renders a full Mantine tree several times per step; a loaded machine needs room.
describe('the Batch Processor page', { timeout: 90_000 }, () => {
  it('asks before a run whose samples would play too high, and turning Double Speed off holds the run', async () => {
    const process = vi.fn();
    const c: BatchController = new BatchController(
      { ...DEFAULT_BATCH_SETTINGS, octaveUp: true, pitchOffset: -12 },
      { ...defaultBatchDeps(() => c), process, persistSettings: () => {} },
    );
    c.dispatch({ type: 'ADD_FILES', items: [item('kick'), item('snare')] });
    renderPage(c);
    fireEvent.click(screen.getByRole('button', { name: 'Process Files' }));
    await screen.findByText('Sample Will Play Too High');
    expect(screen.getByText(/^"kick" will play an octave higher than it should\./)).toBeTruthy();
    expect(
      screen.getByText('1 more sample in this batch will play too high as well.'),
    ).toBeTruthy();
    expect(screen.getByRole('button', { name: 'Save Anyway' })).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Turn Off Double Speed' }));
    await waitFor(() => expect(c.state.globalSettings.octaveUp).toBe(false));
    expect(c.state.isProcessing).toBe(false);
    expect(process).not.toHaveBeenCalled();
  });

  it('plays a row, and with Auto-Preview each row the arrow keys select, between its markers', async () => {
    played.length = 0;
    const c: BatchController = new BatchController(DEFAULT_BATCH_SETTINGS, {
      ...defaultBatchDeps(() => c),
      persistSettings: () => {},
    });
    c.dispatch({
      type: 'ADD_FILES',
      items: [item('kick'), { ...item('snare'), startMarker: 0.25, endMarker: 0.75 }],
    });
    renderPage(c);
    fireEvent.click(screen.getAllByRole('button', { name: 'Play' })[0]);
    await screen.findByRole('button', { name: 'Stop' });
    expect(played.map((p) => p.duration)).toEqual([1]);
    fireEvent.click(screen.getByRole('button', { name: 'Stop' }));
    await waitFor(() => expect(screen.getAllByRole('button', { name: 'Play' })).toHaveLength(2));

    // Without Auto-Preview the keys only select.
    const table = screen.getByRole('table', { name: 'Batch queue' });
    fireEvent.keyDown(table, { key: 'ArrowDown' });
    expect(c.state.selectedItemId).toBe(c.state.queue[0].id);
    fireEvent.click(screen.getByRole('switch', { name: 'Auto-Preview' }));
    fireEvent.keyDown(table, { key: 'ArrowDown' });
    await screen.findByRole('button', { name: 'Stop' });
    expect(c.state.selectedItemId).toBe(c.state.queue[1].id);
    expect(played.map((p) => p.duration)).toEqual([1, 0.5]);
  });
});
