// The Sample Packs page over a stand-in store: the size warning, opening a pack from the
// address, and the stop after another window upgraded the database.
import { MantineProvider } from '@mantine/core';
import { act, render, screen } from '@testing-library/react';
import { MemoryRouter } from 'react-router-dom';
import type { PackStore, PackSummary } from '../../projects/packs/store';
import { DB_VERSION_CHANGED } from '../../projects/store/db';
import { createPackActions } from './packActions';
import { SamplePacksScreen } from './SamplePacksPage';

const MiB = 1024 * 1024;
const summary = (id: string, name: string, totalBytes: number): PackSummary => ({
  id,
  name,
  createdAt: 0,
  modifiedAt: 0,
  sampleCount: 1,
  totalBytes,
  sampleSummaries: [
    {
      id: `${id}-e`,
      name: `${name} one`,
      audioByteLength: totalBytes,
      sampleRate: 44100,
      bitDepth: 16,
      channels: 1,
      slot: 12,
    },
  ],
});

function show(packs: PackSummary[], at = '/sample-packs') {
  const store = { list: async () => packs } as unknown as PackStore;
  const actions = createPackActions({
    store,
    saveFile: async () => ({ result: 'cancelled' }),
    saveToFolder: async () => ({ result: 'cancelled' }),
    logEvent: () => {},
    now: () => 0,
  });
  render(
    <MantineProvider>
      <MemoryRouter initialEntries={[at]}>
        <SamplePacksScreen store={store} actions={actions} />
      </MemoryRouter>
    </MantineProvider>,
  );
  return actions;
}

describe('the Sample Packs page', () => {
  it.each([
    [[summary('a', 'A', 300 * MiB), summary('b', 'B', 201 * MiB)], true],
    [[summary('a', 'A', 300 * MiB), summary('b', 'B', 200 * MiB)], false],
  ])('warns about a large library: %#', async (packs, warned) => {
    show(packs);
    await screen.findByText('A');
    expect(screen.queryByText('Sample pack library is getting large') !== null).toBe(warned);
    if (warned)
      expect(
        screen.getByText(/^Your packs total 501\.0 MB — above the 500 MB comfort threshold\./),
      ).toBeTruthy();
  });

  it('opens the pack the address names, with its slots', async () => {
    show([summary('a', 'A', 10), summary('b', 'B', 10)], '/sample-packs?pack=b');
    const slot = (await screen.findByLabelText('Slot of B one')) as HTMLInputElement;
    expect(slot.value).toBe('12');
    expect(screen.queryByLabelText('Slot of A one')).toBeNull();
  });

  it('stops pack actions when another window upgrades the database', async () => {
    const actions = show([summary('a', 'A', 10)], '/sample-packs?pack=a');
    await screen.findByLabelText('Slot of A one');
    act(() => {
      window.dispatchEvent(new Event(DB_VERSION_CHANGED));
    });
    expect(await screen.findByText('Kestrin was updated in another window')).toBeTruthy();
    expect(actions.stale).toBe(true);
    expect(
      (screen.getByRole('button', { name: 'Save a Copy' }) as HTMLButtonElement).disabled,
    ).toBe(true);
  });
});
