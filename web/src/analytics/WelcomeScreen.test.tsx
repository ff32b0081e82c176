import { MantineProvider } from '@mantine/core';
import { cleanup, render, screen } from '@testing-library/react';
import { afterEach, expect, it, vi } from 'vitest';
import { WelcomeScreen } from './WelcomeScreen';

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

it('titles the welcome with one heading, not a heading inside the dialog’s own', () => {
  const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
  render(
    <MantineProvider>
      <WelcomeScreen opened onContinue={async () => {}} />
    </MantineProvider>,
  );
  const title = screen.getByRole('heading', { name: 'Welcome to Kestrin' });
  expect(title.tagName).toBe('H2');
  expect(title.querySelector('h1, h2, h3, h4, h5, h6')).toBeNull();
  expect(title.closest('h1, h2, h3, h4, h5, h6')).toBe(title);
  // React reports a bad nesting on the console, which reaches the session log.
  expect(errors.mock.calls.flat().join(' ')).not.toMatch(/validateDOMNesting|descendant of/);
});
