// The send dialog says whether the target slot is empty, and asks about a backup only where a
// project may be written over: a slot read as empty sends at once without one.
import { MantineProvider } from '@mantine/core';
import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { ProjectMetadata } from '../../projects/store/types';
import type { SendOutcome } from '../../projects/transfer/sendProject';
import type { SlotState } from '../../projects/transfer/slotContents';
import { SendToDeviceDialog } from './SendToDeviceDialog';

const project: ProjectMetadata = {
  id: 'p1',
  name: 'Song',
  tags: [],
  groups: [{ group: 'a', assignedPads: 2 }] as ProjectMetadata['groups'],
  createdAt: 0,
  modifiedAt: 0,
  sourceDeviceModel: 'EP-40',
};

afterEach(cleanup);

describe('the send dialog', () => {
  it.each([
    {
      slot: 'empty' as const,
      note: 'Project 1 is empty. Any samples this replaces go to the Recycle Bin first and can be restored from there.',
      asks: false,
    },
    {
      slot: 'project' as const,
      note: 'Project 1 holds a project. It goes to the Recycle Bin first, with any samples this replaces, and can be restored from there.',
      asks: true,
    },
    {
      slot: 'unreadable' as const,
      note: 'A project already in Project 1, and any samples this replaces, go to the Recycle Bin first and can be restored from there.',
      asks: true,
    },
  ])('a slot that is $slot', async ({ slot, note, asks }) => {
    const onSend = vi.fn(() => new Promise<never>(() => {}));
    const readSlot = (): Promise<SlotState> =>
      slot === 'unreadable' ? Promise.reject(new Error('no reply')) : Promise.resolve(slot);
    render(
      <MantineProvider>
        <SendToDeviceDialog
          project={project}
          model="EP-40"
          loadPreview={() => Promise.resolve(null)}
          readSlot={readSlot}
          free={null}
          deviceName="the Riddim"
          onClose={() => {}}
          onSend={onSend}
        />
      </MantineProvider>,
    );
    await screen.findByText(note);
    fireEvent.click(screen.getByRole('button', { name: 'Send' }));
    expect(screen.queryByText('Back Up Project 1 First?') !== null).toBe(asks);
    if (asks) expect(onSend).not.toHaveBeenCalled();
    else expect(onSend).toHaveBeenCalledWith('01', expect.objectContaining({ backupFirst: false }));
  });

  it('offers to go on without a backup when the backup failed', async () => {
    const onSend = vi.fn(
      async (_slot: string, o: { backupFirst: boolean }): Promise<SendOutcome> =>
        o.backupFirst
          ? {
              ok: false,
              cancelled: false,
              message: "Project 1 couldn't be backed up.",
              backupFailed: true,
            }
          : new Promise<never>(() => {}),
    );
    render(
      <MantineProvider>
        <SendToDeviceDialog
          project={project}
          model="EP-40"
          loadPreview={() => Promise.resolve(null)}
          readSlot={() => Promise.resolve('project')}
          free={null}
          deviceName="the Riddim"
          onClose={() => {}}
          onSend={onSend}
        />
      </MantineProvider>,
    );
    await screen.findByText(/^Project 1 holds a project\./);
    fireEvent.click(screen.getByRole('button', { name: 'Send' }));
    fireEvent.click(screen.getByRole('button', { name: 'Back Up First' }));
    await screen.findByText("Project 1 couldn't be backed up.");
    fireEvent.click(screen.getByRole('button', { name: 'Continue Without Backup' }));
    expect(onSend).toHaveBeenLastCalledWith('01', expect.objectContaining({ backupFirst: false }));
  });
});
