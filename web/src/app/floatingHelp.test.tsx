import { MantineProvider, Modal } from '@mantine/core';
import { act, cleanup, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { clearPending, setPendingSample } from '../deviceTools/pending';
import { clearHelp, showHelp } from '../platform/help';
import { FloatingHelpCard } from './FloatingHelpCard';
import { floatingHelp, type FloatingHelpState } from './floatingHelp';

const A = { title: 'Gain', description: 'How loud the sample plays.' };
const B = { title: 'Pan', description: 'Where the sample sits.' };
const open: FloatingHelpState = {
  modalOpen: true,
  wide: true,
  uploadPending: false,
  help: B,
  helpAtOpen: A,
};

describe('the floating help card', () => {
  it.each([
    ['a dialog on a wide window with new help', open, B],
    ['no dialog', { ...open, modalOpen: false }, null],
    ['a narrow window', { ...open, wide: false }, null],
    ['an upload waiting for a slot', { ...open, uploadPending: true }, null],
    ['no help', { ...open, help: null }, null],
    ['the help left from before the dialog', { ...open, help: { ...A } }, null],
    [
      'help with a changed text only',
      { ...open, help: { ...A, description: 'x' } },
      { ...A, description: 'x' },
    ],
    ['nothing showing when the dialog opened', { ...open, helpAtOpen: null }, B],
  ])('%s', (_name, state, shown) => {
    expect(floatingHelp(state)).toEqual(shown);
  });

  afterEach(() => {
    cleanup();
    clearHelp();
    clearPending();
  });

  const tree = (opened: boolean, wide = true) => (
    <MantineProvider>
      <Modal opened={opened} onClose={() => {}} title="Dialog" transitionProps={{ duration: 0 }}>
        body
      </Modal>
      <FloatingHelpCard wide={wide} />
    </MantineProvider>
  );

  it('shows hover help inside a dialog, but not the help from before it opened', async () => {
    act(() => showHelp(A.title, A.description));
    const { rerender } = render(tree(false));
    expect(screen.queryByTestId('floating-help')).toBeNull();
    rerender(tree(true));
    await screen.findByRole('dialog');
    expect(screen.queryByTestId('floating-help')).toBeNull();
    act(() => showHelp(B.title, B.description));
    expect((await screen.findByTestId('floating-help')).textContent).toContain('Pan');
    act(() => showHelp(A.title, A.description));
    expect(screen.queryByTestId('floating-help')).toBeNull();
    act(() => showHelp(B.title, B.description));
    expect(screen.getByTestId('floating-help')).toBeTruthy();
    // A sample waiting for its slot takes the corner.
    act(() =>
      setPendingSample({
        wavData: new Uint8Array(0),
        sampleName: 's',
        channels: 1,
        sampleRate: 46875,
        format: 'wav',
      }),
    );
    expect(screen.queryByTestId('floating-help')).toBeNull();
  });

  it('stays away on narrow windows', async () => {
    render(tree(true, false));
    await screen.findByRole('dialog');
    act(() => showHelp(B.title, B.description));
    expect(screen.queryByTestId('floating-help')).toBeNull();
  });
});
