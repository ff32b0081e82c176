// The viewer page over fake IndexedDB and a Node audio backend: the demo with its pads, the
// notice when its sounds do not load, and a library project named from its samples.
import 'fake-indexeddb/auto';
import { MantineProvider } from '@mantine/core';
import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { MemoryRouter } from 'react-router-dom';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fakeAudioBackend } from '../../../test-support/audio/fakeAudioBackend';
import { projectArchive } from '../../../test-support/projects/projectFixture';
import { setAudioBackend } from '../../audio/backend';
import { encodeWav16 } from '../../audio/wav';
import { sessionLog } from '../../platform/log';
import { projectLibrary } from '../../projects/services';
import { DEMO_SILENT_NOTICE } from '../../projects/viewer/demoProject';
import ProjectViewerPage from './ProjectViewerPage';

function show(entry: string) {
  render(
    <MantineProvider>
      <MemoryRouter initialEntries={[entry]}>
        <ProjectViewerPage />
      </MemoryRouter>
    </MantineProvider>,
  );
}

const tone = encodeWav16(
  Int16Array.from({ length: 64 }, (_, i) => (i % 8) * 1000),
  44_100,
  1,
);

beforeEach(() => setAudioBackend(fakeAudioBackend()));
afterEach(async () => {
  // A project still loading its sounds would write to the sample cache after the test.
  await waitFor(() => expect(screen.queryByTestId('viewer-status')).toBeNull());
  cleanup();
  vi.unstubAllGlobals();
  setAudioBackend(undefined);
  localStorage.clear();
});

/** A button by its label; role queries name every button of the note grid on each try. */
const button = (label: string) => screen.getByText(label).closest('button')!;

const padNames = () =>
  screen
    .queryAllByTestId('viewer-pad')
    .map((p) => `${p.dataset.group}${p.dataset.label}:${p.textContent}`);

describe('the Project Viewer page', () => {
  it('opens the demo with its sounds on their pads', async () => {
    vi.stubGlobal('fetch', async () => new Response(tone.slice()));
    show('/project-viewer?demo=pocket-groove&from=/project-library');
    await screen.findByText('Dodaru Rorazu');
    await waitFor(() => expect(screen.queryByTestId('viewer-status')).toBeNull());
    expect(padNames()).toEqual(
      expect.arrayContaining([
        'a1:1sampleKick',
        'a8:8sampleCowbell',
        'b1:1sampleKeys',
        'c1:1sampleBass',
      ]),
    );
    expect(screen.queryByText(DEMO_SILENT_NOTICE)).toBeNull();
    expect(screen.getByRole('button', { name: 'Close Demo' })).toBeTruthy();
  });

  it('says the demo is silent when its sounds do not load, and logs why', async () => {
    vi.stubGlobal('fetch', async () => new Response('gone', { status: 404 }));
    show('/project-viewer?demo=pocket-groove');
    await screen.findByText(DEMO_SILENT_NOTICE);
    expect(
      sessionLog
        .entries()
        .some(
          (e) =>
            e.message === '[DemoProjectView] Failed to load the demo sounds: Read failed (404)',
        ),
    ).toBe(true);
  });

  it('opens a library project and names its pads from its samples', async () => {
    const added = await projectLibrary.add({
      name: 'Night Beat',
      tags: [],
      groups: [],
      tarData: projectArchive({ pads: { a: [[7, 21]] } }),
      samples: [{ soundId: 21, wavData: tone, name: 'Low Tom' }],
    });
    show(`/project-viewer?libraryProjectId=${added.id}`);
    await waitFor(() =>
      expect(screen.getByTestId('viewer-project-name').textContent).toBe('Night Beat'),
    );
    expect(padNames()).toContain('a1:1sampleLow Tom');
    expect(screen.getByRole('button', { name: 'Export MIDI' })).toBeTruthy();
  });

  it('draws each scene mix and saves one pad stem from the Sound Inspector', async () => {
    const downloads: string[] = [];
    vi.stubGlobal(
      'URL',
      Object.assign(URL, { createObjectURL: () => 'blob:x', revokeObjectURL: () => {} }),
    );
    const click = HTMLAnchorElement.prototype.click;
    HTMLAnchorElement.prototype.click = function () {
      downloads.push(this.download);
    };
    const added = await projectLibrary.add({
      name: 'Two Scenes',
      tags: [],
      groups: [],
      tarData: projectArchive({
        patterns: { a01: { notes: [[0, 1, 60, 100, 24]] }, a02: {} },
        scenes: [
          [1, 0, 0, 0],
          [2, 0, 0, 0],
        ],
        pads: { a: [[1, 61]] },
      }),
      samples: [{ soundId: 61, wavData: tone, name: 'Snap' }],
    });
    try {
      show(`/project-viewer?libraryProjectId=${added.id}`);
      fireEvent.click(await screen.findByRole('tab', { name: 'Timeline' }));
      // Scene 2 plays an empty pattern: only scene 1 has a mix to draw.
      expect(await screen.findAllByTestId('scene-mix')).toHaveLength(1);

      fireEvent.click(screen.getByRole('tab', { name: 'Pad View' }));
      fireEvent.click(screen.getAllByTestId('viewer-pad')[0]);
      fireEvent.click(await screen.findByRole('button', { name: 'Export Pad Stem' }));
      const dialog = await screen.findByRole('dialog', { name: 'Export Pad Stem' });
      expect(dialog.textContent).toContain('Two Scenes · A7 Snap');
      fireEvent.click(within(dialog).getByRole('button', { name: 'Export' }));
      expect((await within(dialog).findByTestId('export-receipt')).textContent).toBe(
        'Downloaded A_Pad7_Snap.wav.',
      );
      expect(downloads).toEqual(['A_Pad7_Snap.wav']);
    } finally {
      HTMLAnchorElement.prototype.click = click;
    }
  });

  it('shows the missing-sounds banner once the scan flags the open project', async () => {
    const added = await projectLibrary.add({
      name: 'Half Beat',
      tags: [],
      groups: [],
      tarData: projectArchive({
        pads: {
          a: [
            [1, 31],
            [2, 32],
          ],
        },
      }),
      samples: [{ soundId: 31, wavData: tone, name: 'Clap' }],
    });
    show(`/project-viewer?libraryProjectId=${added.id}`);
    await waitFor(() =>
      expect(screen.getByTestId('viewer-project-name').textContent).toBe('Half Beat'),
    );
    expect(screen.queryByTestId('missing-banner')).toBeNull();
    await projectLibrary.update(added.id, {
      missingSounds: { sounds: [{ soundId: 32 }], soundCount: 2, asOf: 0 },
    });
    await act(async () => projectLibrary.announce({ type: 'flagged', ids: [added.id] }));
    const banner = await screen.findByTestId('missing-banner');
    expect(banner.textContent).toContain(
      'This project is missing 1 of its 2 sounds, so the pads that use them play nothing.',
    );
    expect(banner.textContent).toContain("It doesn't say which EP it came from");
  });

  it('says what went wrong when the library project is gone', async () => {
    show('/project-viewer?libraryProjectId=nope');
    await screen.findByText("Couldn't Open the Library Project");
    expect(screen.getByText('Project not found in library')).toBeTruthy();
  });

  it('while editing, a tapped pattern block is the one the note grid edits, and says so', async () => {
    const added = await projectLibrary.add({
      name: 'Two Parts',
      tags: [],
      groups: [],
      tarData: projectArchive({
        patterns: { a01: {}, a02: {}, b01: {} },
        scenes: [
          [1, 1, 0, 0],
          [2, 1, 0, 0],
        ],
        pads: { a: [[1, 51]] },
      }),
      samples: [{ soundId: 51, wavData: tone, name: 'Kick' }],
    });
    show(`/project-viewer?libraryProjectId=${added.id}`);
    fireEvent.click(await screen.findByRole('tab', { name: 'Timeline' }));
    const blocks = async () => {
      const found = await screen.findAllByTestId('pattern-block');
      return found.map((b) => [b.textContent, b.tagName]);
    };
    // Outside editing the blocks only show what plays.
    expect(await blocks()).toEqual([
      ['A01', 'DIV'],
      ['A02', 'DIV'],
      ['B01', 'DIV'],
      ['B01', 'DIV'],
    ]);

    await waitFor(() => expect(button('Edit').disabled).toBe(false));
    fireEvent.click(button('Edit'));
    // "Before You Edit" shows only until it was answered once in this run.
    await waitFor(() =>
      expect(
        screen.queryByTestId('note-editor') ?? screen.queryByLabelText('I understand'),
      ).not.toBeNull(),
    );
    if (!screen.queryByTestId('note-editor')) {
      fireEvent.click(screen.getByLabelText('I understand'));
      fireEvent.click(button('Start Editing'));
    }
    await screen.findByTestId('note-editor');
    const grid = () => screen.getByTestId('note-editor').querySelector('table')!;
    expect(grid().getAttribute('aria-label')).toBe('Pattern A01');
    const announced = screen.getByTestId('viewer-announcement');
    expect(announced.getAttribute('aria-live')).toBe('polite');
    expect(announced.textContent).toBe('');

    // Buttons, so the keyboard reaches them too.
    await waitFor(async () =>
      expect((await blocks()).every(([, tag]) => tag === 'BUTTON')).toBe(true),
    );
    fireEvent.click(screen.getAllByTestId('pattern-block')[1]);
    expect(grid().getAttribute('aria-label')).toBe('Pattern A02');
    expect(announced.textContent).toBe('Pattern A02 selected.');
    expect(screen.getByRole('textbox', { name: 'Pattern' })).toHaveProperty('value', 'A02');

    // Another group's block moves the grid to that group's pads.
    fireEvent.click(screen.getAllByTestId('pattern-block')[3]);
    expect(grid().getAttribute('aria-label')).toBe('Pattern B01');
    expect(announced.textContent).toBe('Pattern B01 selected.');
  });

  it('asks before another project replaces one with unsaved edits', async () => {
    const make = (name: string) =>
      projectLibrary.add({
        name,
        tags: [],
        groups: [],
        tarData: projectArchive({
          patterns: { a01: {} },
          scenes: [[1, 0, 0, 0]],
          pads: { a: [[1, 41]] },
        }),
        samples: [{ soundId: 41, wavData: tone, name: 'Rim' }],
      });
    const first = await make('First Beat');
    await make('Second Beat');
    show(`/project-viewer?libraryProjectId=${first.id}`);
    const name = () => screen.getByTestId('viewer-project-name').textContent;
    await waitFor(() => expect(name()).toBe('First Beat'));
    await waitFor(() => expect(button('Edit').disabled).toBe(false));
    fireEvent.click(button('Edit'));
    fireEvent.click(await screen.findByLabelText('I understand'));
    fireEvent.click(button('Start Editing'));
    await screen.findByTestId('note-editor');
    fireEvent.click(
      document.querySelector('[data-testid="note-cell"][data-pad="1"][data-step="4"]')!,
    );
    // The edit is unsaved before another project is chosen.
    await waitFor(() => expect(button('Save to Library').disabled).toBe(false));

    // The list scrolls its chosen option into view, which jsdom does not draw.
    const scrollIntoView = Element.prototype.scrollIntoView;
    Element.prototype.scrollIntoView = () => {};
    try {
      fireEvent.click(screen.getByLabelText('Library Project', { selector: 'input' }));
      fireEvent.click((await screen.findByText('Second Beat')).closest('[role="option"]')!);
      const leave = (await screen.findByText('Leave First Beat?')).closest('[role="dialog"]')!;
      expect(name()).toBe('First Beat');
      fireEvent.click(
        within(leave as HTMLElement)
          .getByText('Discard')
          .closest('button')!,
      );
      await waitFor(() => expect(name()).toBe('Second Beat'));
    } finally {
      Element.prototype.scrollIntoView = scrollIntoView;
    }
  });
});
