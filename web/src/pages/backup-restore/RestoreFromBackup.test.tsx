import 'fake-indexeddb/auto';
import { IDBFactory } from 'fake-indexeddb';
import { act, cleanup, fireEvent, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { slotLimitsFor } from '../../deviceTools/restore/plan';
import { reviewRestore } from '../../deviceTools/restore/review';
import type { RestorePreview } from '../../deviceTools/restore/smartRestore';
import { renderDevicePage, renderedBackupOps } from '../../../test-support/device/renderDevicePage';
import { RestoreFromBackup } from './RestoreFromBackup';

beforeEach(() => {
  globalThis.indexedDB = new IDBFactory();
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

function preview(backupVersion: string): RestorePreview {
  const review = reviewRestore(
    {
      device: [],
      backup: [{ slot: 901, size: 10, digest: 1, encoding: {}, noWrite: false }],
      reserved: new Set(),
      limits: slotLimitsFor('EP-133'),
    },
    'S1',
  );
  return {
    fileName: 'b.pak',
    backupInfo: { type: 'full', deviceModel: 'EP-133' } as RestorePreview['backupInfo'],
    slotsInBackup: [901],
    existingSlots: [],
    conflictingSlots: [],
    newSlots: [901],
    totalSizeBytes: 10,
    review,
    collisions: [],
    refused: [],
    peak: 10,
    peakWithOverwrite: 10,
    projectCount: 0,
    freeBytes: 1_000,
    firmwareRisk: { level: 'newer', backupVersion, deviceVersion: '1.4.1' },
  };
}

describe('the Restore from Backup section', () => {
  it('refuses a .pak chosen as a project backup before analysing it', async () => {
    await renderDevicePage(
      <>
        <RestoreFromBackup />
      </>,
    );
    const file = new File([new Uint8Array(4)], 'all.pak');
    await act(async () => {
      fireEvent.change(screen.getByTestId('restore-file-input'), { target: { files: [file] } });
    });
    await waitFor(() =>
      expect(renderedBackupOps().state.error).toBe(
        'all.pak is a full device backup. Choose Full Device under Restore from Backup, then pick it again. Nothing was restored.',
      ),
    );
    expect(renderedBackupOps().restore.state.restorePreview).toBeNull();
  });

  it('holds the start until the firmware risk is ticked, and a new load clears the tick', async () => {
    const c = await renderDevicePage(
      <>
        <RestoreFromBackup />
      </>,
    );
    await act(() => c.setMockMode(true));
    act(() =>
      renderedBackupOps().restore.store.set({
        ...renderedBackupOps().restore.state,
        restorePreview: preview('1.5.0'),
      }),
    );
    const start = () =>
      screen.getByRole('button', { name: 'Restore Full Device' }) as HTMLButtonElement;
    await waitFor(() => expect(start().disabled).toBe(true));
    expect(screen.getByTestId('restore-blocked').textContent).toBe(
      'Update the firmware first, or tick the box above to restore anyway.',
    );
    act(() => screen.getByLabelText('I understand the risk and want to restore anyway').click());
    expect(start().disabled).toBe(false);
    act(() =>
      renderedBackupOps().restore.store.set({
        ...renderedBackupOps().restore.state,
        restorePreview: preview('1.6.0'),
      }),
    );
    await waitFor(() => expect(start().disabled).toBe(true));
    expect(
      (
        screen.getByLabelText(
          'I understand the risk and want to restore anyway',
        ) as HTMLInputElement
      ).checked,
    ).toBe(false);
  });
});
