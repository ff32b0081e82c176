import 'fake-indexeddb/auto';
import { IDBFactory } from 'fake-indexeddb';
import { act, cleanup, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import BackupRestorePage from './BackupRestorePage';
import { renderDevicePage } from '../../../test-support/device/renderDevicePage';

beforeEach(() => {
  globalThis.indexedDB = new IDBFactory();
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

const renderPage = () => renderDevicePage(<BackupRestorePage />);

describe('the Backup & Restore page', () => {
  it('Backup & Restore holds its buttons without a device, and backups are refused in demo mode', async () => {
    const c = await renderPage();
    expect(screen.getByTestId('backup-status').textContent).toBe('Device not connected');
    expect(screen.getByText('No Device Connected')).toBeTruthy();
    expect(
      (screen.getByRole('button', { name: 'Back Up Device' }) as HTMLButtonElement).disabled,
    ).toBe(true);
    await act(() => c.setMockMode(true));
    await waitFor(() => expect(screen.getByTestId('backup-status').textContent).toBe('Ready'));
    act(() => screen.getByRole('button', { name: 'Back Up Device' }).click());
    expect((await screen.findByTestId('backup-error')).textContent).toContain(
      'Backup and restore are unavailable in mock device mode',
    );
  });
});
