// The Recycle Bin view: its states, rows, confirmations, selection and virtual rows.
import { MantineProvider } from '@mantine/core';
import { act, fireEvent, render, screen, within } from '@testing-library/react';
import type { BinRow } from './binModel';
import { DeleteConfirm } from './DeleteConfirm';
import { RecycleBinView, type RecycleBinViewProps } from './RecycleBinView';
import { RowMenu } from './RowMenu';

const wrap = (ui: React.ReactElement) => render(<MantineProvider>{ui}</MantineProvider>);

function row(id: string, over: Partial<BinRow> = {}): BinRow {
  return {
    id,
    name: `Sound ${id}`,
    family: 'sample',
    typeLabel: 'Sample',
    fromDevice: 'EP-133',
    restoresTo: 'EP-133, slot 1',
    daysLeft: 10,
    expiresAt: Date.UTC(2025, 2, 5),
    pinned: false,
    held: false,
    ...over,
  };
}

function view(over: Partial<RecycleBinViewProps> = {}) {
  const props: RecycleBinViewProps = {
    rows: [row('a')],
    totalCount: 1,
    totalBytes: 0,
    layout: 'table',
    state: 'ready',
    onRetry: vi.fn(),
    onRestore: vi.fn(),
    onPin: vi.fn(),
    onMore: vi.fn(),
    onSaveCopies: vi.fn(),
    onEmptyBin: vi.fn(),
    ...over,
  };
  const r = wrap(<RecycleBinView {...props} />);
  return {
    ...r,
    props,
    rerender: (o: Partial<RecycleBinViewProps>) =>
      r.rerender(
        <MantineProvider>
          <RecycleBinView {...props} {...o} />
        </MantineProvider>,
      ),
  };
}

const button = (name: string | RegExp) => screen.queryByRole('button', { name });

describe('states', () => {
  it('shows loading, and an error with Try Again', () => {
    const { rerender, props } = view({ state: 'loading' });
    expect(screen.getByText('Loading the Recycle Bin...')).toBeInTheDocument();
    rerender({ state: 'error' });
    expect(
      screen.getByText('I couldn’t read the Recycle Bin. Nothing in it has been removed.'),
    ).toBeInTheDocument();
    fireEvent.click(screen.getByRole('button', { name: 'Try Again' }));
    expect(props.onRetry).toHaveBeenCalled();
  });

  it('shows an empty bin without totals, Select or Empty Bin', () => {
    view({ rows: [], totalCount: 0 });
    expect(screen.getByText('The Recycle Bin is empty.')).toBeInTheDocument();
    expect(screen.getByText('Items you delete appear here.')).toBeInTheDocument();
    expect(screen.queryByTestId('bin-totals')).toBeNull();
    expect(button('Select')).toBeNull();
    expect(button('Empty Bin')).toBeNull();
  });

  it.each([
    [1, 0, '1 item.'],
    [3, 0, '3 items.'],
    [1, 1540, '1 item, 1.5 KB in total.'],
    [4, 2_000_000, '4 items, 2 MB in total.'],
  ])('totals for %d entries of %d bytes', (count, bytes, text) => {
    view({ totalCount: count, totalBytes: bytes });
    expect(screen.getByTestId('bin-totals')).toHaveTextContent(text);
  });
});

describe('rows', () => {
  it('offers neither pin, restore nor delete for a held row', () => {
    const held = row('h', { held: true, restoreOff: 'Connect your EP to restore.' });
    view({ rows: [held] });
    expect(button('Pin Sound h')).toBeNull();
    expect(screen.getByRole('button', { name: 'Restore Sound h' })).toBeDisabled();
    expect(screen.getByText('Kept for an unfinished send')).toBeInTheDocument();
    // The reason a held row cannot be restored is the held text, not the device's.
    expect(screen.queryByText('Connect your EP to restore.')).toBeNull();
  });

  it('asks for the opposite pin state, and shows a restore-off reason', () => {
    const { props } = view({
      rows: [
        row('a', { pinned: true }),
        row('b', { restoreOff: 'Connect your EP‑133 to restore.' }),
      ],
    });
    const pin = screen.getByRole('button', { name: 'Pin Sound a' });
    expect(pin).toHaveAttribute('aria-pressed', 'true');
    fireEvent.click(pin);
    expect(props.onPin).toHaveBeenCalledWith('a', false);
    expect(screen.getByRole('button', { name: 'Restore Sound b' })).toBeDisabled();
    expect(screen.getByText('Connect your EP‑133 to restore.')).toBeInTheDocument();
  });

  it.each([
    [1, 'Expires tomorrow', true],
    [0, 'Expires today', true],
    [5, 'Expires in 5 days', false],
  ])('reads %d days left as %s', (daysLeft, text, soon) => {
    view({ rows: [row('a', { daysLeft })] });
    const cell = screen.getByText(text).parentElement!;
    expect(cell.hasAttribute('data-soon')).toBe(soon);
  });

  it('hands the pressed "more" button to the page', () => {
    const { props } = view();
    const more = screen.getByRole('button', { name: 'More actions for Sound a' });
    fireEvent.click(more);
    expect(props.onMore).toHaveBeenCalledWith('a', more);
  });

  it('renders only the visible rows (and 8 more each side) from 200 rows on', () => {
    // jsdom lays nothing out: give the scroll box the height of ten rows.
    const height = vi.spyOn(HTMLElement.prototype, 'clientHeight', 'get').mockReturnValue(560);
    try {
      const many = Array.from({ length: 200 }, (_, i) => row(`r${i}`));
      view({ rows: many, totalCount: 200 });
      const rows = within(screen.getByTestId('bin-table')).getAllByRole('row').slice(1);
      expect(rows.map((r) => r.dataset.rowId)).toEqual(
        Array.from({ length: 10 + 8 }, (_, i) => `r${i}`),
      );
    } finally {
      height.mockRestore();
    }
  });

  it('shows the list with its own lines', () => {
    view({
      layout: 'list',
      rows: [
        row('a'),
        row('p', {
          family: 'project',
          typeLabel: 'Project',
          fromDevice: undefined,
          fromPlace: 'Project Library',
          restoresTo: 'Project Library',
          rowSize: 2000,
        }),
      ],
    });
    const list = screen.getByTestId('bin-list');
    expect(within(list).getByText('Recovery copy from EP‑133')).toBeInTheDocument();
    expect(within(list).getByText('Restores to EP‑133, slot 1')).toBeInTheDocument();
    expect(within(list).getByText('From Project Library')).toBeInTheDocument();
    expect(within(list).getByText('Project, 2 KB')).toBeInTheDocument();
    // A project that goes back where it came from does not repeat the place.
    expect(within(list).queryByText('Restores to Project Library')).toBeNull();
  });
});

describe('emptying the bin', () => {
  it('sends only rows that are neither pinned nor held, and counts pinned rows that are not held', async () => {
    let finish: () => void = () => {};
    const onEmptyBin = vi.fn(() => new Promise<void>((r) => (finish = r)));
    view({
      onEmptyBin,
      rows: [
        row('a'),
        row('b', { pinned: true }),
        row('c', { held: true, pinned: true }),
        row('d', { held: true }),
        row('e'),
      ],
    });
    fireEvent.click(screen.getByRole('button', { name: 'Empty Bin' }));
    const dialog = await screen.findByRole('dialog');
    expect(
      within(dialog).getByText('Delete 2 items for good? This can’t be undone.'),
    ).toBeInTheDocument();
    expect(within(dialog).getByText('1 pinned item stays in the bin.')).toBeInTheDocument();
    const confirm = within(dialog).getByRole('button', { name: 'Empty Bin' });
    fireEvent.click(confirm);
    fireEvent.click(confirm);
    expect(onEmptyBin).toHaveBeenCalledTimes(1);
    expect(onEmptyBin).toHaveBeenCalledWith(['a', 'e']);
    await act(async () => finish());
    await vi.waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
  });

  it('is not offered when every row is pinned or held', () => {
    view({ rows: [row('a', { pinned: true }), row('b', { held: true })] });
    expect(button('Empty Bin')).toBeNull();
  });
});

describe('selection', () => {
  it('ticks rows and saves copies one run at a time', async () => {
    let finish: () => void = () => {};
    const onSaveCopies = vi.fn(() => new Promise<void>((r) => (finish = r)));
    view({ rows: [row('a'), row('b'), row('c')], totalCount: 3, onSaveCopies });
    fireEvent.click(screen.getByRole('button', { name: 'Select' }));
    expect(button('Empty Bin')).toBeNull();
    fireEvent.click(screen.getByRole('checkbox', { name: 'Select Sound a' }));
    fireEvent.click(screen.getByRole('checkbox', { name: 'Select Sound c' }));
    expect(screen.getByText('2 items selected')).toBeInTheDocument();
    fireEvent.click(screen.getByRole('button', { name: 'Save Copies' }));
    expect(onSaveCopies).toHaveBeenCalledWith(['a', 'c']);
    expect(screen.getByText('Saving Copies…')).toBeInTheDocument();
    fireEvent.click(screen.getByText('Saving Copies…'));
    expect(onSaveCopies).toHaveBeenCalledTimes(1);
    await act(async () => finish());
    fireEvent.click(screen.getByRole('checkbox', { name: 'Select all items' }));
    expect(screen.getByText('3 items selected')).toBeInTheDocument();
    fireEvent.click(screen.getByRole('button', { name: 'Clear Selection' }));
    expect(screen.getByText('0 items selected')).toBeInTheDocument();
    fireEvent.click(screen.getByRole('button', { name: 'Done' }));
    expect(screen.queryByRole('checkbox')).toBeNull();
  });

  it('keeps "Saving Copies…" readable beside its spinner while the save runs', async () => {
    let finish: () => void = () => {};
    view({ onSaveCopies: () => new Promise<void>((r) => (finish = r)) });
    fireEvent.click(screen.getByRole('button', { name: 'Select' }));
    fireEvent.click(screen.getByRole('checkbox', { name: 'Select Sound a' }));
    fireEvent.click(screen.getByRole('button', { name: 'Save Copies' }));
    const saving = screen.getByRole('button', { name: 'Saving Copies…' });
    expect(saving).toBeDisabled();
    // A button in its loading state hides its own label behind the spinner.
    expect(saving).not.toHaveAttribute('data-loading');
    expect(within(saving).getByTestId('saving-copies-spinner')).toBeInTheDocument();
    await act(async () => finish());
    expect(screen.getByRole('button', { name: 'Save Copies' })).toBeEnabled();
  });

  it('ends by itself when copies can no longer be saved', () => {
    const { rerender } = view({ rows: [row('a')] });
    fireEvent.click(screen.getByRole('button', { name: 'Select' }));
    expect(screen.getByRole('checkbox', { name: 'Select Sound a' })).toBeInTheDocument();
    rerender({ onSaveCopies: undefined });
    expect(screen.queryByRole('checkbox')).toBeNull();
    rerender({});
    expect(screen.queryByRole('checkbox')).toBeNull();
  });
});

describe('the row menu and the delete confirmation', () => {
  it('offers pin and delete, and nothing that a held row forbids', () => {
    const anchor = document.createElement('button');
    document.body.appendChild(anchor);
    const onDelete = vi.fn();
    const onClose = vi.fn();
    const { rerender } = wrap(
      <RowMenu
        row={row('a')}
        anchor={anchor}
        onClose={onClose}
        onPin={vi.fn()}
        onDelete={onDelete}
      />,
    );
    expect(screen.getByRole('menuitem', { name: 'Pin' })).toBeInTheDocument();
    fireEvent.click(screen.getByRole('menuitem', { name: 'Delete Permanently' }));
    expect(onClose).toHaveBeenCalled();
    expect(onDelete).toHaveBeenCalledWith('a');
    rerender(
      <MantineProvider>
        <RowMenu
          row={row('a', { held: true })}
          anchor={anchor}
          onClose={onClose}
          onPin={vi.fn()}
          onRestore={vi.fn()}
          onDelete={onDelete}
        />
      </MantineProvider>,
    );
    expect(screen.queryByRole('menuitem', { name: 'Pin' })).toBeNull();
    expect(screen.getByRole('menuitem', { name: /Delete Permanently/ })).toBeDisabled();
    expect(
      screen.getByText('It’s kept for an unfinished send, so it can’t be deleted yet.'),
    ).toBeInTheDocument();
    expect(screen.getByRole('menuitem', { name: 'Restore' })).toBeDisabled();
  });

  it('deletes once, closes when the call ends, and keeps the name while closing', async () => {
    let finish: () => void = () => {};
    const onDelete = vi.fn(() => new Promise<void>((r) => (finish = r)));
    const onClose = vi.fn();
    const { rerender } = wrap(
      <DeleteConfirm target={{ id: 'x', name: 'Kick' }} onDelete={onDelete} onClose={onClose} />,
    );
    expect(screen.getByText('Delete Kick for good? This can’t be undone.')).toBeInTheDocument();
    const del = screen.getByRole('button', { name: 'Delete' });
    fireEvent.click(del);
    fireEvent.click(del);
    expect(onDelete).toHaveBeenCalledTimes(1);
    expect(onClose).not.toHaveBeenCalled();
    await act(async () => finish());
    expect(onClose).toHaveBeenCalledTimes(1);
    rerender(
      <MantineProvider>
        <DeleteConfirm target={null} onDelete={onDelete} onClose={onClose} />
      </MantineProvider>,
    );
    expect(screen.queryByText('Delete Kick for good? This can’t be undone.')).toBeInTheDocument();
  });
});
