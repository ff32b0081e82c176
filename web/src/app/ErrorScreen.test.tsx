// The per-route error screen's "Try Again": a page whose code failed to load is fetched anew, a
// page that threw while drawing is drawn again.
import { MantineProvider } from '@mantine/core';
import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { Suspense } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { ErrorBoundary } from './ErrorScreen';
import { loadablePage } from './pages';

afterEach(cleanup);

function show(children: React.ReactNode, reload: () => void) {
  render(
    <MantineProvider>
      <ErrorBoundary path="/settings" navigate={() => {}} reload={reload}>
        <Suspense fallback="Loading">{children}</Suspense>
      </ErrorBoundary>
    </MantineProvider>,
  );
}

describe('Try Again on the error screen', () => {
  it('loads the document again when the page’s code could not be fetched', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const load = vi.fn(() =>
      Promise.reject(new TypeError('Failed to fetch dynamically imported module')),
    );
    const Page = loadablePage(load);
    const reload = vi.fn();
    show(<Page path="/settings" />, reload);
    await screen.findByText('Something Went Wrong Here', {}, { timeout: 15_000 });
    fireEvent.click(screen.getByRole('button', { name: 'Try Again' }));
    expect(reload).toHaveBeenCalledTimes(1);
  });

  it('draws a page that threw once again, without loading the document', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    let fail = true;
    function Flaky() {
      if (fail) throw new Error('drawing failed');
      return <p>Drawn</p>;
    }
    const reload = vi.fn();
    show(<Flaky />, reload);
    await screen.findByText('Something Went Wrong Here', {}, { timeout: 15_000 });
    fail = false;
    fireEvent.click(screen.getByRole('button', { name: 'Try Again' }));
    expect(await screen.findByText('Drawn', {}, { timeout: 15_000 })).toBeInTheDocument();
    expect(reload).not.toHaveBeenCalled();
  });
});
