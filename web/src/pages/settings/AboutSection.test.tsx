import { MantineProvider } from '@mantine/core';
import { Notifications } from '@mantine/notifications';
import { cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { createFakeBridge, type FakeHandler } from '../../../test-support/fakeBridge';
import { resetAppInfoForTests } from '../../platform/appInfo';
import { setBridgeTransport } from '../../platform/bridge';
import { currentHelp } from '../../platform/help';
import { ThemeContextProvider } from '../../appearance/ThemeContext';
import { AboutSection } from './AboutSection';
import { PreferencesSection } from './PreferencesSection';
import { settingsServices } from './settingsServices';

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

describe('About: Check for Updates', () => {
  const saved = { ...settingsServices };
  afterEach(() => Object.assign(settingsServices, saved));

  it('shows the time of the check it has just made', async () => {
    setBridgeTransport(createFakeBridge({ 'plugin:os|platform': () => 'linux' }));
    let checked: Date | null = null;
    settingsServices.lastUpdateCheck = () => checked;
    settingsServices.checkForUpdates = async () => {
      checked = new Date(2026, 4, 3, 14, 5);
      return { kind: 'none' };
    };
    render(
      <MantineProvider>
        <Notifications />
        <AboutSection platform="linux" />
      </MantineProvider>,
    );
    // Everything the section loads on opening has arrived.
    await expect.poll(systemLines).toEqual(['Platform: Linux']);
    expect(screen.queryByText(/^Last checked: /)).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'Check for Updates' }));
    expect(await screen.findByText(/^Last checked: .*2026/)).toBeInTheDocument();
  });
});

describe('Settings: one update check at a time, busy on both buttons', () => {
  const saved = { ...settingsServices };
  afterEach(() => Object.assign(settingsServices, saved));

  it('marks Check Now and Check for Updates busy until the check ends, and asks once', async () => {
    setBridgeTransport(createFakeBridge({ 'plugin:os|platform': () => 'linux' }));
    let finish: () => void = () => {};
    let asked = 0;
    settingsServices.checkForUpdates = () => {
      asked++;
      return new Promise((resolve) => (finish = () => resolve({ kind: 'none' })));
    };
    render(
      <ThemeContextProvider>
        <Notifications />
        <PreferencesSection platform="linux" />
        <AboutSection platform="linux" />
      </ThemeContextProvider>,
    );
    const buttons = () =>
      ['Check Now', 'Check for Updates'].map((name) => screen.getByRole('button', { name }));
    await expect
      .poll(() => buttons().map((b) => b.hasAttribute('data-loading')))
      .toEqual([false, false]);
    fireEvent.click(screen.getByRole('button', { name: 'Check for Updates' }));
    await expect
      .poll(() => buttons().map((b) => b.hasAttribute('data-loading')))
      .toEqual([true, true]);
    fireEvent.click(screen.getByRole('button', { name: 'Check Now' }));
    expect(asked).toBe(1);
    finish();
    expect(await screen.findByText('You are using the latest version')).toBeInTheDocument();
    expect(buttons().map((b) => b.hasAttribute('data-loading'))).toEqual([false, false]);
  });
});

describe('About: the legal links explain themselves in the Guide', () => {
  it.each([
    ['Terms of Service', 'Read the complete Terms of Service governing your use of Kestrin.'],
    [
      'Privacy Policy',
      'Read the full privacy policy to understand what data is collected and how your privacy is protected.',
    ],
    ['Licence Agreement', 'Read the software licence agreement that governs your use of Kestrin.'],
    [
      'Legal & Interoperability',
      'Learn about the legal basis for Kestrin development under EU law for interoperability purposes.',
    ],
  ])('%s', (label, text) => {
    render(
      <MantineProvider>
        <AboutSection platform="web" />
      </MantineProvider>,
    );
    fireEvent.mouseEnter(screen.getByRole('button', { name: label }));
    expect(currentHelp()).toEqual({ title: label, description: text });
    fireEvent.mouseLeave(screen.getByRole('button', { name: label }));
    expect(currentHelp()).toBeNull();
  });
});
