import { cleanup, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { ThemeContextProvider } from '../../appearance/ThemeContext';
import { createFakeBridge } from '../../../test-support/fakeBridge';
import { resetAppInfoForTests } from '../../platform/appInfo';
import { setBridgeTransport } from '../../platform/bridge';
import { AboutSection } from './AboutSection';
import { PreferencesSection } from './PreferencesSection';

// A build for the Play store: the store updates the application.
vi.mock('../../platform/buildSettings', () => ({
  ANALYTICS_TOKEN: '',
  ANALYTICS_HOST: 'https://analytics.invalid',
  UPDATE_PUBLIC_KEY: '',
  DISTRIBUTION_CHANNEL: 'play',
}));

afterEach(() => {
  cleanup();
  setBridgeTransport(null);
  resetAppInfoForTests();
});

describe('update checks in Settings of a store build', () => {
  it.each([
    ['android', false],
    ['ios', false],
    ['linux', true],
  ])('on %s they are offered: %s', (platform, offered) => {
    setBridgeTransport(createFakeBridge({ 'plugin:os|platform': () => platform }));
    render(
      <ThemeContextProvider>
        <PreferencesSection platform={platform} />
        <AboutSection platform={platform} />
      </ThemeContextProvider>,
    );
    expect(!!screen.queryByRole('button', { name: 'Check for Updates' })).toBe(offered);
    expect(!!screen.queryByRole('button', { name: 'Check Now' })).toBe(offered);
    expect(!!screen.queryByLabelText('Check for Updates on Startup')).toBe(offered);
  });
});
