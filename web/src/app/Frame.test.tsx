import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { MemoryRouter } from 'react-router-dom';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { ThemeContextProvider } from '../appearance/ThemeContext';
import { setAnalyticsClient, type EventProperties } from '../platform/analytics';
import { Frame } from './Frame';

const width = window.innerWidth;

beforeEach(() => {
  // A test driver: no intro, no prompts.
  window.__KESTRIN_TEST_DRIVER__ = {};
});

afterEach(() => {
  cleanup();
  setAnalyticsClient(null);
  window.localStorage.clear();
  delete window.__KESTRIN_TEST_DRIVER__;
  window.innerWidth = width;
});

function resizeTo(w: number) {
  act(() => {
    window.innerWidth = w;
    window.dispatchEvent(new Event('resize'));
  });
}

const navItem = (id: string) =>
  document.querySelector<HTMLElement>(`[data-nav-id="${id}"]`) as HTMLElement;

describe('the frame', () => {
  it('moves focus to the same destination when the navigation changes form', async () => {
    window.innerWidth = 1024;
    render(
      <ThemeContextProvider>
        <MemoryRouter initialEntries={['/device-info']}>
          <Frame platform="linux" />
        </MemoryRouter>
      </ThemeContextProvider>,
    );
    await screen.findByRole('navigation', { name: 'Tools' });
    expect(document.querySelector('[data-nav-form]')?.getAttribute('data-nav-form')).toBe(
      'sidebar',
    );
    act(() => navItem('/file-manager').focus());

    resizeTo(500);
    expect(document.querySelector('[data-nav-form]')?.getAttribute('data-nav-form')).toBe('tabs');
    expect(document.activeElement).toBe(navItem('/file-manager'));

    resizeTo(700);
    expect(document.querySelector('[data-nav-form]')?.getAttribute('data-nav-form')).toBe('rail');
    expect(document.activeElement).toBe(navItem('/file-manager'));
  });

  it('leaves focus alone when it was not in the navigation', async () => {
    window.innerWidth = 1024;
    render(
      <ThemeContextProvider>
        <MemoryRouter initialEntries={['/device-info']}>
          <Frame platform="linux" />
        </MemoryRouter>
      </ThemeContextProvider>,
    );
    await screen.findByRole('navigation', { name: 'Tools' });
    const outside = screen.getByTestId('page-scroll');
    outside.tabIndex = -1;
    act(() => outside.focus());
    resizeTo(500);
    expect(document.activeElement).toBe(outside);
  });

  it('opens and hides the Guide panel, remembers it and reports each change', async () => {
    const events: [string, EventProperties | undefined][] = [];
    setAnalyticsClient({
      track: (name, properties) => events.push([name, properties]),
      trackError: () => {},
      canCapture: () => false,
      settings: async () => null,
    });
    window.innerWidth = 1024;
    render(
      <ThemeContextProvider>
        <MemoryRouter initialEntries={['/device-info']}>
          <Frame platform="linux" />
        </MemoryRouter>
      </ThemeContextProvider>,
    );
    fireEvent.click(await screen.findByRole('button', { name: 'Show Guide' }));
    expect(screen.getByRole('complementary', { name: 'Guide' })).toBeInTheDocument();
    expect(window.localStorage.getItem('help-sidebar-opened')).toBe('true');
    fireEvent.click(screen.getByRole('button', { name: 'Hide Guide' }));
    expect(screen.queryByRole('complementary', { name: 'Guide' })).toBeNull();
    expect(window.localStorage.getItem('help-sidebar-opened')).toBe('false');
    expect(events.filter(([n]) => n === 'help_panel_toggled')).toEqual([
      ['help_panel_toggled', { visible: true }],
      ['help_panel_toggled', { visible: false }],
    ]);
  });

  it('lists every tool in the compact "All Tools" sheet, the foot tools too, and opens the Guide', async () => {
    window.innerWidth = 500;
    render(
      <ThemeContextProvider>
        <MemoryRouter initialEntries={['/device-info']}>
          <Frame platform="linux" />
        </MemoryRouter>
      </ThemeContextProvider>,
    );
    await screen.findByRole('navigation', { name: 'Tools' });
    expect(document.querySelector('[data-nav-form]')?.getAttribute('data-nav-form')).toBe('tabs');
    // The tab bar holds the pins only: Settings and the bin are reached through the sheet.
    fireEvent.click(screen.getByRole('button', { name: 'All Tools' }));
    const sheet = await screen.findByRole('dialog', { name: 'All Tools' });
    const listed = [...sheet.querySelectorAll('[data-nav-id]')].map((e) =>
      e.getAttribute('data-nav-id'),
    );
    expect(listed).toContain('/settings');
    expect(listed).toContain('/insights');
    fireEvent.click(screen.getByRole('button', { name: 'Open Guide' }));
    expect(await screen.findByRole('dialog', { name: 'Guide' })).toBeInTheDocument();
  });
});
