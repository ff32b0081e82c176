// The page over the real project store (in fake IndexedDB): pages of ten, the search and the
// stored sort read back when the page opens again.
import 'fake-indexeddb/auto';
import { MantineProvider } from '@mantine/core';
import { act, fireEvent, render, screen, cleanup } from '@testing-library/react';
import { MemoryRouter } from 'react-router-dom';
import { projectLibrary } from '../../projects/services';
import { projectArchive } from '../../../test-support/projects/projectFixture';
import ProjectLibraryPage from './ProjectLibraryPage';
import { SORT_KEY } from './libraryModel';

function show() {
  render(
    <MantineProvider>
      <MemoryRouter initialEntries={['/project-library']}>
        <ProjectLibraryPage />
      </MemoryRouter>
    </MantineProvider>,
  );
}

const names = () => screen.queryAllByTestId('project-row').map((r) => r.getAttribute('data-name'));

beforeAll(async () => {
  const tar = projectArchive({ pads: { a: [[1, 1]] } });
  for (let i = 1; i <= 12; i++)
    await projectLibrary.add({
      name: `Song ${String(i).padStart(2, '0')}`,
      tags: i % 2 ? ['live'] : [],
      groups: [],
      tarData: tar,
      samples: [],
      ...(i === 3 ? { sourceSlot: 'P03' } : {}),
    });
});

afterEach(() => {
  cleanup();
  localStorage.clear();
});

describe('the Project Library page', () => {
  it('shows ten projects a page and finds a source slot', async () => {
    show();
    await screen.findAllByTestId('project-row');
    expect(names()).toHaveLength(10);
    fireEvent.change(screen.getByLabelText('Search projects'), { target: { value: 'p03' } });
    expect(names()).toEqual(['Song 03']);
    fireEvent.change(screen.getByLabelText('Search projects'), { target: { value: 'nothing' } });
    expect(screen.getByText('Nothing matches “nothing” in the Library.')).toBeTruthy();
  });

  it('opens with the stored sort, and newest first when the stored one is malformed', async () => {
    localStorage.setItem(SORT_KEY, JSON.stringify({ field: 'name', direction: 'desc' }));
    show();
    await screen.findAllByTestId('project-row');
    expect(names()[0]).toBe('Song 12');
    expect(names()[9]).toBe('Song 03');
    cleanup();
    localStorage.setItem(SORT_KEY, '{"field":"name"}');
    show();
    await screen.findAllByTestId('project-row');
    await act(async () => {});
    expect(screen.getByRole('textbox', { name: 'Sort' })).toHaveProperty('value', 'Newest');
  });
});
