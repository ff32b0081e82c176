import 'fake-indexeddb/auto';
import { IDBFactory } from 'fake-indexeddb';
import { ModalsProvider } from '@mantine/modals';
import { Notifications } from '@mantine/notifications';
import { act, cleanup, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { initialRestoreRecord } from '../../deviceTools/restore/record';
import { deviceBackups } from '../../deviceTools/backups/services';
import { renderDevicePage, renderedBackupOps } from '../../../test-support/device/renderDevicePage';
import BackupRestorePage from './BackupRestorePage';

// Your Backups shows only inside the native shell; the store still keeps its bytes in the rows.
const shell = vi.hoisted(() => ({ on: false }));
vi.mock('../../platform/bridge', async (original) => ({
  ...(await original<typeof import('../../platform/bridge')>()),
  isNativeShell: () => shell.on,
}));

beforeEach(async () => {
  globalThis.indexedDB = new IDBFactory();
  shell.on = true;
  // The store keeps one database open across tests.
  for (const b of await deviceBackups.listDeviceBackups())
    await deviceBackups.deleteDeviceBackup(b.id);
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
  shell.on = false;
});

async function renderPage() {
  const c = await renderDevicePage(
    <ModalsProvider>
      <Notifications />
      <BackupRestorePage />
    </ModalsProvider>,
  );
  return c;
}

const store = (serial: string, model: string) =>
  deviceBackups.saveDeviceBackup({
    data: new Uint8Array([1, 2, 3]),
    serial,
    model,
    filename: `${serial}.pak`,
  });

async function openRestore() {
  const list = await screen.findByTestId('your-backups');
  await waitFor(() => expect(within(list).getAllByTestId('backup-row')).toHaveLength(1));
  act(() => within(list).getByRole('button', { name: 'Backup actions' }).click());
  return (await screen.findByRole('menuitem', { name: 'Restore' })) as HTMLButtonElement;
}

describe('Restore in Your Backups', () => {
  it('is held without a device', async () => {
    await store('S1', 'EP-133');
    await renderPage();
    expect((await openRestore()).disabled).toBe(true);
  });

  it.each([
    {
      backup: ['EP40DEMO', 'EP-40 Riddim'],
      title: 'Restore Backup',
      confirm: 'Restore Backup',
    },
    {
      backup: ['S9', 'EP-133'],
      title: 'Restore a Backup from Another Device?',
      confirm: 'Restore Anyway',
    },
  ])(
    'asks "$title", then loads the archive untyped as a full device restore',
    async ({ backup, title, confirm }) => {
      const saved = await store(backup[0]!, backup[1]!);
      const c = await renderPage();
      await act(() => c.setMockMode(true));
      const load = vi
        .spyOn(renderedBackupOps().restore, 'loadBackupFile')
        .mockResolvedValue(undefined);
      // The summary of an earlier restore is still up.
      act(() =>
        renderedBackupOps().restore.store.set({
          ...renderedBackupOps().restore.state,
          restoreRecord: { ...initialRestoreRecord(), complete: true, outcome: 'done' },
        }),
      );
      const restore = await openRestore();
      await waitFor(() => expect(restore.disabled).toBe(false));
      act(() => restore.click());
      const dialog = await screen.findByRole('dialog', { name: title });
      act(() => within(dialog).getByRole('button', { name: confirm }).click());
      await waitFor(() => expect(load).toHaveBeenCalledTimes(1));
      expect(load.mock.calls[0]).toEqual([
        { name: saved.filename, data: new Uint8Array([1, 2, 3]) },
      ]);
      expect(renderedBackupOps().restore.state.restoreRecord).toBeNull();
      expect(await screen.findByRole('button', { name: 'Select Device Backup' })).toBeTruthy();
    },
  );

  it('says the backup is gone when its archive cannot be read, and loads nothing', async () => {
    await store('EP40DEMO', 'EP-40 Riddim');
    const c = await renderPage();
    await act(() => c.setMockMode(true));
    vi.spyOn(deviceBackups, 'readDeviceBackup').mockResolvedValue(null);
    const load = vi.spyOn(renderedBackupOps().restore, 'loadBackupFile');
    const restore = await openRestore();
    await waitFor(() => expect(restore.disabled).toBe(false));
    act(() => restore.click());
    const dialog = await screen.findByRole('dialog', { name: 'Restore Backup' });
    act(() => within(dialog).getByRole('button', { name: 'Restore Backup' }).click());
    expect(
      await screen.findByText('That backup could not be read. It may have been removed.'),
    ).toBeTruthy();
    expect(screen.getByText('Restore Failed')).toBeTruthy();
    expect(load).not.toHaveBeenCalled();
    expect(screen.getByRole('button', { name: 'Select Project Backup' })).toBeTruthy();
  });
});
