import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { Notifications } from '@mantine/notifications';
import { ThemeContextProvider } from '../../appearance/ThemeContext';
import { createFakeBridge } from '../../../test-support/fakeBridge';
import { installFakeStore } from '../../../test-support/fakeNativeStore';
import { setBridgeTransport } from '../../platform/bridge';
import { createPreferencesStore, resetPreferencesForTests } from '../../platform/preferences';
import { PreferencesSection } from './PreferencesSection';
import { settingsServices } from './settingsServices';

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
  setBridgeTransport(null);
  resetPreferencesForTests(null);
});

describe('a preference switch whose save fails', () => {
  it('puts the value back in the store as well as on the switch, so no later write keeps it', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const bridge = createFakeBridge({ 'plugin:os|platform': () => 'linux' });
    const folder = installFakeStore(bridge, {
      'preferences.dat': JSON.stringify({ __schemaVersion: 1 }),
    });
    setBridgeTransport(bridge);
    const prefs = createPreferencesStore({ flushOnHide: false, writeDelayMs: 0 });
    resetPreferencesForTests(prefs);
    await prefs.init();
    render(
      <ThemeContextProvider>
        <PreferencesSection platform="linux" />
      </ThemeContextProvider>,
    );
    const toggle = screen.getByLabelText('Remind Me to Back Up My Device');
    expect(toggle).toBeChecked();
    folder.failing.set('plugin:store|save', 'disk full');
    fireEvent.click(toggle);
    await waitFor(() => expect(toggle).not.toBeChecked());
    await waitFor(() => expect(toggle).toBeChecked());
    expect(prefs.get('backupReminderEnabled')).toBe(true);
    // The next successful write (any other change) must not carry the failed one along.
    folder.failing.clear();
    await act(async () => {
      prefs.set('autoSamplerVelocity', 90);
      await prefs.save();
    });
    const stored = JSON.parse(folder.files.get('preferences.dat')!) as Record<string, unknown>;
    expect(stored.auto_sampler_velocity).toBe(90);
    expect(stored.backup_reminder_enabled ?? true).toBe(true);
  });
});

describe('a Settings control that fails', () => {
  it('logs the failure to the console, which keeps it in the session log', async () => {
    const logged = vi.spyOn(console, 'error').mockImplementation(() => {});
    const saved = settingsServices.telemetry;
    settingsServices.telemetry = {
      get: async () => false,
      set: async () => {
        throw new Error('store refused');
      },
    };
    try {
      render(
        <ThemeContextProvider>
          <PreferencesSection platform="web" />
        </ThemeContextProvider>,
      );
      const toggle = screen.getByLabelText('Help Make Kestrin Better');
      await waitFor(() => expect(toggle).toBeEnabled());
      fireEvent.click(toggle);
      await waitFor(() =>
        expect(logged).toHaveBeenCalledWith(
          '[Settings] Error: Failed to update telemetry settings',
          expect.any(Error),
        ),
      );
      expect(toggle).not.toBeChecked();
    } finally {
      settingsServices.telemetry = saved;
    }
  });
});

describe('controls whose service is not built', () => {
  const saved = { ...settingsServices, beforeRescan: [...settingsServices.beforeRescan] };
  afterEach(() => Object.assign(settingsServices, saved));

  const renderSection = () =>
    render(
      <ThemeContextProvider>
        <Notifications />
        <PreferencesSection platform="web" />
      </ThemeContextProvider>,
    );

  it('hides Clear Insights History and Rescan until their services are plugged in', async () => {
    // The section reads its figures as it opens; they land before the test ends.
    await act(async () => void renderSection());
    expect(screen.queryByRole('button', { name: 'Clear Insights History' })).toBeNull();
    expect(screen.queryByRole('button', { name: 'Rescan' })).toBeNull();
  });

  it('runs a plugged-in rescan after the work it waits for, and reports what it found', async () => {
    const order: string[] = [];
    settingsServices.beforeRescan = [async () => void order.push('older bin')];
    settingsServices.rescanLibrary = async () => {
      order.push('rescan');
      return { projects: 2, packs: 0, backups: 1 };
    };
    settingsServices.clearInsights = async () => {};
    renderSection();
    expect(screen.getByRole('button', { name: 'Clear Insights History' })).toBeInTheDocument();
    fireEvent.click(screen.getByRole('button', { name: 'Rescan' }));
    expect(
      await screen.findByText('Recovered 2 projects, 0 packs and 1 backup'),
    ).toBeInTheDocument();
    expect(order).toEqual(['older bin', 'rescan']);
  });
});

describe('the Storage group', () => {
  it('follows the EP connecting: Sync Now, its caching, and the event that reads it again', async () => {
    const saved = settingsServices.deviceCache;
    const listeners = new Set<() => void>();
    let connected = false;
    let caching: { cached: number; total: number; paused: boolean } | null = null;
    const cleared: string[] = [];
    settingsServices.deviceCache = {
      connected: () => connected,
      caching: () => caching,
      subscribe: (l) => {
        listeners.add(l);
        return () => listeners.delete(l);
      },
      stats: async () => ({ count: 3, bytes: 3 * 1024 }),
      syncNow: async () => void cleared.push('listing'),
      clearAll: async () => void cleared.push('all'),
    };
    const forced = vi.fn();
    window.addEventListener('force-cache-sync', forced);
    try {
      render(
        <ThemeContextProvider>
          <PreferencesSection platform="web" />
        </ThemeContextProvider>,
      );
      expect(await screen.findByText('3 samples (3.00 KB)')).toBeTruthy();
      const sync = screen.getByRole('button', { name: 'Sync Now' });
      expect(sync).toBeDisabled();
      expect(screen.getByText('Connect your EP to sync.')).toBeTruthy();

      connected = true;
      caching = { cached: 1, total: 4, paused: false };
      act(() => listeners.forEach((l) => l()));
      expect(sync).toBeEnabled();
      expect(screen.queryByText('Connect your EP to sync.')).toBeNull();
      expect(screen.getByText('Caching samples: 1 / 4')).toBeTruthy();
      expect(screen.getByText('Syncing...')).toBeTruthy();

      fireEvent.click(sync);
      await waitFor(() => expect(forced).toHaveBeenCalledTimes(1));
      expect(cleared).toEqual(['listing']);
    } finally {
      window.removeEventListener('force-cache-sync', forced);
      settingsServices.deviceCache = saved;
    }
  });
});
