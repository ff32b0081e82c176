// The set load dialog: a load can be cancelled until the device is held and not after, and new
// props from the page while it runs never put it back to the choice.
import { MantineProvider } from '@mantine/core';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { LoadOptions, LoadOutcome, PreparedLoad, SetLoadDeps } from '../../projects/sets/load';
import type { ProjectSet } from '../../projects/sets/records';
import { LoadSetDialog } from './LoadSetDialog';

let running: LoadOptions | null = null;
let finish: (o: LoadOutcome) => void = () => {};
const prepare = vi.fn();

vi.mock('../../projects/sets/load', () => ({
  prepareSetLoad: (...a: unknown[]) => prepare(...a),
  loadSet: (_load: PreparedLoad, options: LoadOptions) =>
    new Promise<LoadOutcome>((resolve) => {
      running = options;
      finish = resolve;
      options.signal?.addEventListener('abort', () =>
        resolve({
          ok: false,
          cancelled: true,
          message: 'Load cancelled. Nothing was written to the device.',
        }),
      );
    }),
}));

const set: ProjectSet = { id: 's', name: 'Gig', projectIds: ['a'], createdAt: 0, modifiedAt: 0 };
const load = {
  set,
  model: 'EP-40',
  present: [],
  skippedMissing: [],
  overwrites: [],
  missingWarning: null,
} as PreparedLoad;

function show() {
  const view = (deps: () => SetLoadDeps) => (
    <MantineProvider>
      <LoadSetDialog set={set} deps={deps} onClose={() => {}} logEvent={() => {}} />
    </MantineProvider>
  );
  const r = render(view(() => ({}) as SetLoadDeps));
  return { rerender: () => r.rerender(view(() => ({}) as SetLoadDeps)) };
}

afterEach(() => {
  cleanup();
  running = null;
});

describe('the set load dialog', () => {
  it('cancels a load that waits for the device, though the page re-renders meanwhile', async () => {
    prepare.mockResolvedValue({ ok: true, load });
    const { rerender } = show();
    fireEvent.click(await screen.findByRole('button', { name: 'Load Set' }));
    rerender();
    await act(async () => {});
    expect(prepare).toHaveBeenCalledTimes(1);
    fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
    await screen.findByText('Load Cancelled');
    expect(running?.signal?.aborted).toBe(true);
  });

  it('offers no cancel once the device is held', async () => {
    prepare.mockResolvedValue({ ok: true, load });
    show();
    fireEvent.click(await screen.findByRole('button', { name: 'Load Set' }));
    act(() => running?.onHeld?.());
    await screen.findByText("Keep your EP connected. The load can't be cancelled now.");
    expect(screen.queryByRole('button', { name: 'Cancel' })).toBeNull();
    await act(async () => finish({ ok: false, message: 'The EP stopped answering.' }));
    await screen.findByText('The EP stopped answering.');
  });
});
