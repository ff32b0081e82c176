// The export host: a finished export shows its receipt and closes 2 s later; a failed one shows
// why and stays open.
import { MantineProvider } from '@mantine/core';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { listZip } from '../../platform/zip';
import { projectWith, type ProjectSpec } from '../../../test-support/projects/projectFixture';
import { setupFromSounds } from '../../projects/playback/setup';
import { CLOSE_AFTER_MS, ExportDialogHost } from './ExportDialogHost';

let downloads: Blob[] = [];

beforeEach(() => {
  downloads = [];
  vi.stubGlobal(
    'URL',
    Object.assign(URL, {
      createObjectURL: (b: Blob) => {
        downloads.push(b);
        return 'blob:x';
      },
      revokeObjectURL: () => {},
    }),
  );
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

describe('the export dialog host', () => {
  it.each([
    [
      'a project with a hit',
      {
        patterns: { a01: { bars: 1, notes: [[0, 1, 60, 100, 24]] } },
        scenes: [[1, 0, 0, 0]],
        pads: { a: [[1, 5]] },
      },
      'Downloaded Beat_MIDI.zip.',
      true,
    ],
    ['a project without events', { pads: { a: [[1, 5]] } }, 'No pad events to export', false],
  ] as [string, ProjectSpec, string, boolean][])('MIDI of %s', async (_, spec, text, closes) => {
    const project = projectWith(spec);
    project.name = 'Beat';
    const onClose = vi.fn();
    render(
      <MantineProvider>
        <ExportDialogHost
          kind="midi"
          projectName="Beat"
          prepare={async () => setupFromSounds(project, new Map())}
          onClose={onClose}
        />
      </MantineProvider>,
    );
    const exportButton = await screen.findByRole('button', { name: 'Export' });
    vi.useFakeTimers();
    fireEvent.click(exportButton);
    // The export's own steps take a few turns and no time; then the receipt waits.
    for (let i = 0; i < 50 && !screen.queryByText(text); i++)
      await act(() => vi.advanceTimersByTimeAsync(1));
    expect(screen.getByText(text)).toBeTruthy();
    await act(() => vi.advanceTimersByTimeAsync(CLOSE_AFTER_MS - 100));
    expect(onClose).not.toHaveBeenCalled();
    await act(() => vi.advanceTimersByTimeAsync(100));
    expect(onClose).toHaveBeenCalledTimes(closes ? 1 : 0);
  });
});

it('exports only the ticked pads with Select Pads', async () => {
  const project = projectWith({
    patterns: {
      a01: {
        bars: 1,
        notes: [
          [0, 1, 60, 100, 24],
          [96, 2, 60, 100, 24],
        ],
      },
    },
    scenes: [[1, 0, 0, 0]],
    pads: {
      a: [
        [1, 5],
        [2, 6],
      ],
    },
  });
  project.name = 'Beat';
  render(
    <MantineProvider>
      <ExportDialogHost
        kind="midi"
        projectName="Beat"
        prepare={async () => setupFromSounds(project, new Map())}
        onClose={() => {}}
      />
    </MantineProvider>,
  );
  fireEvent.click(await screen.findByText('Select Pads'));
  const pad8 = await screen.findByRole('checkbox', { name: '8 Sound 6' });
  fireEvent.click(pad8);
  expect((pad8 as HTMLInputElement).checked).toBe(false);
  fireEvent.click(screen.getByRole('button', { name: 'Export' }));
  await screen.findByText('Downloaded Beat_MIDI.zip.');
  const zip = new Uint8Array(await downloads[0].arrayBuffer());
  expect(listZip(zip).map((e) => e.name)).toEqual(['A_Pad7_Unknown.mid']);
});
