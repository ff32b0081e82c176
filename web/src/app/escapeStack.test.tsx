import { MantineProvider, Modal } from '@mantine/core';
import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { useState } from 'react';
import { afterEach, describe, expect, it } from 'vitest';
import { installEscapeRules } from './globalKeys';

interface Spec {
  name: string;
  opened: boolean;
  escape: boolean;
}

function Stack({ modals }: { modals: Spec[] }) {
  const [open, setOpen] = useState(() => modals.map((m) => m.opened));
  return (
    <>
      {modals.map((m, i) => (
        <Modal
          key={m.name}
          opened={open[i]}
          onClose={() => setOpen((o) => o.map((v, j) => (j === i ? false : v)))}
          title={m.name}
          closeOnEscape={m.escape}
          data-vtl-managed-modal={m.name}
          data-close-on-escape={m.escape ? 'true' : 'false'}
          transitionProps={{ duration: 0 }}
        >
          {m.name}
        </Modal>
      ))}
      <output data-testid="open">
        {modals
          .filter((_, i) => open[i])
          .map((m) => m.name)
          .join(',')}
      </output>
    </>
  );
}

afterEach(cleanup);

describe('Escape and the modal stack', () => {
  const lower = { name: 'lower', opened: true, escape: true };
  it.each([
    [
      'the top-most forbids Escape',
      [lower, { name: 'top', opened: true, escape: false }],
      'lower,top',
    ],
    [
      'both allow it: only the top-most closes',
      [lower, { name: 'top', opened: true, escape: true }],
      'lower',
    ],
    ['a single modal', [lower], ''],
    [
      'a closed modal mounted later is not the top',
      [lower, { name: 'closed', opened: false, escape: false }],
      '',
    ],
  ] as const)('%s', (_, modals, left) => {
    let stops = 0;
    const off = installEscapeRules(() => stops++);
    render(
      <MantineProvider>
        <Stack modals={[...modals]} />
      </MantineProvider>,
    );
    fireEvent.keyDown(document.body, { key: 'Escape' });
    expect(screen.getByTestId('open').textContent).toBe(left);
    expect(stops).toBe(1);
    off();
  });

  it('swallows a held Escape', () => {
    const off = installEscapeRules(() => {});
    render(
      <MantineProvider>
        <Stack modals={[lower, { name: 'top', opened: true, escape: true }]} />
      </MantineProvider>,
    );
    fireEvent.keyDown(document.body, { key: 'Escape', repeat: true });
    expect(screen.getByTestId('open').textContent).toBe('lower,top');
    off();
  });
});
