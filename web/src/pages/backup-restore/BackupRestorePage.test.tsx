import 'fake-indexeddb/auto';
import { IDBFactory } from 'fake-indexeddb';
import { act, cleanup, fireEvent, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { tourById } from '../../tours/definitions';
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

  it('tells while the sample cache still fills, and not once it is complete', async () => {
    const c = await renderPage();
    await act(() => c.setMockMode(true));
    const sync = (state: 'syncing' | 'complete') =>
      act(() =>
        c.store.set({
          ...c.state,
          cacheSync: { ...c.state.cacheSync, state, cachedCount: 12, totalCount: 40 },
        }),
      );
    sync('syncing');
    const notice = await screen.findByTestId('cache-sync-notice');
    expect(notice.textContent).toBe(
      'Sample cache sync in progress12 / 40 samples cached. For fastest backups, wait for caching to complete.',
    );
    sync('complete');
    expect(screen.queryByTestId('cache-sync-notice')).toBeNull();
  });

  it("gives every step of the page's tour a control to point at", async () => {
    await renderPage();
    const missing = tourById('backup-restore')!.steps.filter(
      (s) => !document.querySelector(`[data-tour="${s.target}"]`),
    );
    // The backups list, and so its restore step, exists only inside the native shell.
    expect(missing.map((s) => s.target)).toEqual(['backup-restore.restore']);
  });
});

describe('the Erase Device section', () => {
  const button = (name: string) => screen.getByRole('button', { name }) as HTMLButtonElement;
  const type = (text: string) =>
    act(() => {
      const field = screen.getByPlaceholderText('Type DELETE') as HTMLInputElement;
      fireEvent.change(field, { target: { value: text } });
    });

  it('arms its buttons only for the exact word, and closes when the EP changes', async () => {
    const c = await renderPage();
    expect(screen.getByText('Connect your EP to clear or reset it.')).toBeTruthy();
    await act(() => c.setMockMode(true));
    await waitFor(() => expect(button('Clear All Projects').disabled).toBe(false));
    act(() => button('Clear All Projects').click());
    expect(await screen.findByText('This will clear all 9 projects.')).toBeTruthy();
    type('delete');
    expect(button('Back Up First').disabled).toBe(true);
    expect(button('Continue Without Backup').disabled).toBe(true);
    type('DELETE');
    expect(button('Continue Without Backup').disabled).toBe(false);
    await act(() => c.setMockMode(false));
    await waitFor(() => expect(screen.queryByPlaceholderText('Type DELETE')).toBeNull());
  });
});
