import { MantineProvider } from '@mantine/core';
import { cleanup, render, screen, within } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { createFakeBridge, type FakeHandler } from '../../../test-support/fakeBridge';
import { resetAppInfoForTests } from '../../platform/appInfo';
import { setBridgeTransport } from '../../platform/bridge';
import { AboutSection } from './AboutSection';

afterEach(() => {
  cleanup();
  setBridgeTransport(null);
  resetAppInfoForTests();
});

function systemLines(): Promise<string[]> {
  return within(screen.getByTestId('system-info'))
    .findAllByText(/^(Platform|Architecture|OS Version): /)
    .then((els) => els.map((e) => e.textContent ?? ''));
}

describe('About: System Information', () => {
  const failing: FakeHandler = () => {
    throw 'no answer';
  };
  const cases: [string, Record<string, FakeHandler> | null, string[]][] = [
    ['outside the native shell only the platform remains', null, ['Platform: Web']],
    [
      'inside the shell every row the system answers',
      {
        'plugin:os|platform': () => 'linux',
        'plugin:os|arch': () => 'x86_64',
        'plugin:os|version': () => '12',
      },
      ['Platform: Linux', 'Architecture: x86_64', 'OS Version: 12'],
    ],
    [
      'a row without a value is left out',
      {
        'plugin:os|platform': () => 'linux',
        'plugin:os|arch': failing,
        'plugin:os|version': () => '12',
      },
      ['Platform: Linux', 'OS Version: 12'],
    ],
  ];
  it.each(cases)('%s', async (_, handlers, lines) => {
    if (handlers) setBridgeTransport(createFakeBridge(handlers));
    render(
      <MantineProvider>
        <AboutSection platform="web" />
      </MantineProvider>,
    );
    await expect.poll(systemLines).toEqual(lines);
    expect(within(screen.getByTestId('system-info')).queryByText(/Loading\.\.\./)).toBeNull();
  });

  it('shows each row as loading until it is known', () => {
    const never = () => new Promise(() => {});
    setBridgeTransport(
      createFakeBridge({
        'plugin:os|platform': never,
        'plugin:os|arch': never,
        'plugin:os|version': never,
      }),
    );
    render(
      <MantineProvider>
        <AboutSection platform="web" />
      </MantineProvider>,
    );
    const box = within(screen.getByTestId('system-info'));
    expect(box.getByText('Platform: Loading...')).toBeInTheDocument();
    expect(box.getByText('Architecture: Loading...')).toBeInTheDocument();
    expect(box.getByText('OS Version: Loading...')).toBeInTheDocument();
  });
});
