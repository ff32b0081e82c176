// The Project Sets page over the real stores in fake-indexeddb: a set opened from the address
// shows its members in slot order, flags missing members and mixed models, and edits its order,
// members and fullness.
import 'fake-indexeddb/auto';
import { MantineProvider } from '@mantine/core';
import { fireEvent, render, screen, waitFor } from '@testing-library/react';
import { MemoryRouter } from 'react-router-dom';
import { describe, expect, it } from 'vitest';
import { projectLibrary } from '../../projects/services';
import { setStore } from '../../projects/sets/services';
import ProjectSetsPage from './ProjectSetsPage';

const add = (name: string, model: string) =>
  projectLibrary.add({
    name,
    tags: [],
    groups: [],
    sourceDeviceModel: model,
    tarData: new Uint8Array([1]),
    samples: [],
  });

function show(setId: string) {
  render(
    <MantineProvider>
      <MemoryRouter initialEntries={[`/project-sets?set=${setId}`]}>
        <ProjectSetsPage />
      </MemoryRouter>
    </MantineProvider>,
  );
}

const memberTexts = () => screen.getAllByTestId('set-member').map((r) => r.textContent);

describe('the Project Sets page', () => {
  it('lists members in slot order, flags missing ones and mixed models, and edits them', async () => {
    const a = await add('Intro', 'EP-40');
    const b = await add('Drop', 'EP-133');
    const c = await add('Outro', 'EP-40');
    const set = await setStore.create('Friday', [a.id, 'gone', b.id]);
    show(set.id);
    await waitFor(() => expect(memberTexts()).toHaveLength(3));
    await screen.findByText('Drop');
    expect(memberTexts()).toEqual(['P01Intro↑↓×', 'P02Missing from library↑↓×', 'P03Drop↑↓×']);
    expect(screen.getByText('Mixed device types')).toBeTruthy();

    fireEvent.click(screen.getByRole('button', { name: 'Move Drop up' }));
    await waitFor(() => expect(memberTexts()[1]).toBe('P02Drop↑↓×'));
    expect((await setStore.get(set.id))!.projectIds).toEqual([a.id, b.id, 'gone']);

    fireEvent.change(screen.getByPlaceholderText('Search projects to add...'), {
      target: { value: 'out' },
    });
    fireEvent.click(await screen.findByRole('button', { name: 'Add Outro' }));
    await waitFor(() => expect(memberTexts()).toHaveLength(4));
    expect((await setStore.get(set.id))!.projectIds).toEqual([a.id, b.id, 'gone', c.id]);
  });

  it('offers no search once a set holds nine projects', async () => {
    const ids = Array.from({ length: 9 }, (_, i) => `id-${i}`);
    const set = await setStore.create('Full', ids);
    show(set.id);
    await screen.findByText('Set is full (9 projects)');
    expect(screen.queryByPlaceholderText('Search projects to add...')).toBeNull();
  });
});
