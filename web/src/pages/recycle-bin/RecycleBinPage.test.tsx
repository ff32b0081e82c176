// The Recycle Bin page over the in-memory library: opening, pinning, deleting, emptying and the
// banner of an interrupted restore.
import { MantineProvider } from '@mantine/core';
import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { MemoryRouter } from 'react-router-dom';
import {
  configureLibraryBackend,
  libraryBackend,
  resetLibraryBackendForTests,
} from '../../library/backend';
import { createLibraryClient, type LibraryClient } from '../../library/client';
import { stageMember } from '../../library/flows';
import { createMemoryLibrary } from '../../../test-support/library/memory/memoryLibrary';
import RecycleBinPage from './RecycleBinPage';

let client: LibraryClient;

async function capture(name: string, slot: string, deviceInstanceId: string) {
  const m = await stageMember(client, `${slot}.pcm`, 'audio', new TextEncoder().encode(name));
  return client.recycleCapture({
    kind: 'ep:sample',
    name,
    deviceInstanceId,
    restoreTarget: { slot },
    members: [{ path: m.path, role: m.role, source: m.source }],
  });
}

beforeEach(async () => {
  const memory = createMemoryLibrary({ pickFolder: async () => '/home/u/Saved' });
  client = createLibraryClient({ invoke: memory.invoke, listen: memory.listen });
  await client.registerKinds([{ id: 'ep:sample', label: 'Sample' }]);
  configureLibraryBackend({
    available: () => true,
    invoke: memory.invoke,
    listen: memory.listen,
    deviceProfiles: () => [],
  });
});

afterEach(() => resetLibraryBackendForTests());

function page() {
  return render(
    <MantineProvider>
      <MemoryRouter>
        <RecycleBinPage />
      </MemoryRouter>
    </MantineProvider>,
  );
}

const rowOf = (name: string) => screen.getByText(name).closest('[data-row-id]') as HTMLElement;

it('cannot open outside the native shell', async () => {
  configureLibraryBackend({ available: () => false });
  page();
  expect(await screen.findByText('Couldn’t Open the Recycle Bin')).toBeInTheDocument();
  expect(
    screen.getByText('Your deleted items are safe. Restart the app and try again.'),
  ).toBeInTheDocument();
  configureLibraryBackend({ available: () => true });
  fireEvent.click(screen.getByRole('button', { name: 'Try Again' }));
  expect(await screen.findByText('The Recycle Bin is empty.')).toBeInTheDocument();
});

it('lists the bin, pins, and deletes one item for good', async () => {
  const device = await client.deviceBind('ep', 'EP-133', 'EP-133');
  await capture('Kick', '1', device.id);
  await capture('Snare', '2', device.id);
  page();
  await screen.findByText('Kick');
  expect(within(rowOf('Kick')).getByText('Recovery copy, EP\u2011133')).toBeInTheDocument();
  expect(
    within(rowOf('Kick')).getByText('Connect your EP\u2011133 to restore.'),
  ).toBeInTheDocument();
  expect(screen.getByTestId('bin-totals')).toHaveTextContent('2 items, 9 B in total.');

  fireEvent.click(screen.getByRole('button', { name: 'Pin Kick' }));
  await waitFor(() =>
    expect(screen.getByRole('button', { name: 'Pin Kick' })).toHaveAttribute(
      'aria-pressed',
      'true',
    ),
  );

  fireEvent.click(screen.getByRole('button', { name: 'More actions for Snare' }));
  fireEvent.click(await screen.findByRole('menuitem', { name: 'Delete Permanently' }));
  const dialog = await screen.findByRole('dialog');
  expect(
    within(dialog).getByText('Delete Snare for good? This can’t be undone.'),
  ).toBeInTheDocument();
  fireEvent.click(within(dialog).getByRole('button', { name: 'Delete' }));
  await waitFor(() => expect(screen.queryByText('Snare')).toBeNull());
  expect((await client.recycleList()).map((e) => e.name)).toEqual(['Kick']);
});

it('empties everything but pinned and held entries, and settles an interrupted restore', async () => {
  const device = await client.deviceBind('ep', 'EP-133', 'EP-133');
  await capture('Kick', '1', device.id);
  const pinned = await capture('Pad', '3', device.id);
  await client.recyclePin(pinned.id, true);
  const stuck = await capture('Snare', '2', device.id);
  const op = await client.journalBegin({
    kind: 'device-restore',
    destructive: false,
    entryId: stuck.id,
    deviceInstanceId: device.id,
    target: { slot: '2' },
  });
  await client.journalAdvance(op.id, 'writing');
  await client.journalFail(op.id, 'unplugged', false);
  page();

  const banner = await screen.findByRole('region', { name: 'Interrupted' });
  expect(
    within(banner).getByText(
      'Interrupted: restoring “Snare” to slot 2 on your EP\u2011133 didn’t finish.',
    ),
  ).toBeInTheDocument();
  // No EP is connected: the sample cannot be checked, only left in the bin.
  expect(within(banner).queryByRole('button', { name: 'Check the EP' })).toBeNull();
  expect(within(rowOf('Snare')).getByText('Kept for an unfinished send')).toBeInTheDocument();

  fireEvent.click(screen.getByRole('button', { name: 'Empty Bin' }));
  const dialog = await screen.findByRole('dialog');
  expect(
    within(dialog).getByText('Delete 1 item for good? This can’t be undone.'),
  ).toBeInTheDocument();
  expect(within(dialog).getByText('1 pinned item stays in the bin.')).toBeInTheDocument();
  fireEvent.click(within(dialog).getByRole('button', { name: 'Empty Bin' }));
  await waitFor(() => expect(screen.queryByText('Kick')).toBeNull());

  fireEvent.click(within(banner).getByRole('button', { name: 'Review Later' }));
  expect(await screen.findByText('1 interrupted operation.')).toBeInTheDocument();
  fireEvent.click(screen.getByRole('button', { name: 'Review' }));
  await act(async () => {
    fireEvent.click(screen.getByRole('button', { name: 'Leave in Bin' }));
  });
  await waitFor(() => expect(screen.queryByRole('region', { name: 'Interrupted' })).toBeNull());
  expect(within(rowOf('Snare')).queryByText('Kept for an unfinished send')).toBeNull();
  expect((await client.recycleList()).map((e) => e.name).sort()).toEqual(['Pad', 'Snare']);
});

it('shows a device under its new name once it is renamed', async () => {
  const device = await client.deviceBind('ep', 'EP-133', 'EP-133');
  await capture('Kick', '1', device.id);
  page();
  await screen.findByText('Recovery copy, EP\u2011133');
  // The bin itself does not change: only the device list does.
  await act(async () => {
    await (await libraryBackend())!.deviceRename(device.id, 'Studio EP');
  });
  expect(await screen.findByText('Recovery copy, Studio EP')).toBeInTheDocument();
});
