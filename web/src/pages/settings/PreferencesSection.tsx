// Preferences: appearance, audio and input, storage, privacy and updates, Insights, tours.
import {
  Anchor,
  Button,
  Group,
  SegmentedControl,
  Select,
  Stack,
  Switch,
  Text,
  Title,
} from '@mantine/core';
import { modals } from '@mantine/modals';
import { useEffect, useState, useSyncExternalStore, type ReactNode } from 'react';
import { accessibility, fontScaleLabel } from '../../appearance/accessibility';
import { COLOR_VISION_MODES, type ColorVisionMode } from '../../appearance/colorVision';
import { track } from '../../platform/analytics';
import { isNativeShell } from '../../platform/bridge';
import { formatBytesBinary } from '../../platform/bytes';
import { helpProps } from '../../platform/help';
import { PRIVACY_URL } from '../../platform/links';
import { log } from '../../platform/log';
import { preferences, resetTourFlags, setPreference } from '../../platform/preferences';
import { updateChecksOffered } from '../../updates/updateCheck';
import { budgetLabel, budgetOptions, outputChoices, type RecentUsage } from './settingsModel';
import { settingsServices as svc, type UpdateCheckResult } from './settingsServices';
import { notify, notifyError } from './notify';
import { ThemePicker } from './ThemePicker';

function Group_({ title, children }: { title: string; children: ReactNode }) {
  return (
    <Stack gap="sm" component="section" aria-label={title}>
      <Title order={3}>{title}</Title>
      {children}
    </Stack>
  );
}

function readKey(key: string): string | null {
  try {
    return window.localStorage.getItem(key);
  } catch {
    return null;
  }
}
function writeKey(key: string, value: string | null) {
  try {
    if (value === null) window.localStorage.removeItem(key);
    else window.localStorage.setItem(key, value);
  } catch {
    // ignore
  }
}

/** A control's failure: logged to the console and shown in red. */
const failed = (title: string, message: string) => (e: unknown) => {
  console.error(`[Settings] ${title}: ${message}`, e);
  notifyError(title, message);
};

const setting = (name: string, value: unknown) =>
  track('setting_changed', { setting: name, value });

/**
 * Saves a switch's preference; when the save fails the value goes back in the store too, so the
 * switch the user sees put back is what the app goes by, and a later write does not keep the
 * change the user was told had failed.
 */
export async function savePreferenceSwitch(
  field: 'backupReminderEnabled' | 'autoCheckForUpdates',
  on: boolean,
): Promise<void> {
  const p = preferences();
  await p.init();
  const had = p.has(field);
  const old = p.get(field);
  try {
    await setPreference(field, on);
  } catch (e) {
    if (p.get(field) === on) {
      if (had) p.set(field, old);
      else p.reset(field);
    }
    throw e;
  }
}

function Appearance() {
  const a = useSyncExternalStore(accessibility.subscribe, accessibility.getSnapshot);
  const mode = COLOR_VISION_MODES.find((m) => m.id === a.colorblindMode)!;
  const scales = [
    { value: '0.85', label: 'Small' },
    { value: '1', label: 'Default' },
    { value: '1.25', label: 'Large' },
    { value: '1.5', label: 'Extra Large' },
  ];
  return (
    <Group_ title="Appearance">
      <Text
        size="sm"
        {...helpProps(
          'App Theme',
          'Choose a visual theme for Kestrin. Each theme has its own colour palette, typography and personality. Your selection is saved and persists between sessions.',
        )}
      >
        Choose a visual theme for Kestrin. Each theme is designed for extended studio sessions.
      </Text>
      <ThemePicker onChange={(id) => setting('theme', id)} />
      <Select
        label="Colourblind Mode"
        data={COLOR_VISION_MODES.map((m) => ({ value: m.id, label: m.label }))}
        value={a.colorblindMode}
        allowDeselect={false}
        description={mode.description}
        {...helpProps(
          'Colourblind Mode',
          'Adjust colour palette for different types of colour vision deficiency. Changes apply immediately to all status indicators and visual elements.',
        )}
        onChange={(v) => {
          if (!v) return;
          accessibility.saveColorblindMode(v as ColorVisionMode);
          setting('colorblind_mode', v);
          window.dispatchEvent(new Event('accessibility-settings-changed'));
          notify(
            'Colourblind Mode Updated',
            `Switched to ${COLOR_VISION_MODES.find((m) => m.id === v)!.label}`,
            'blue',
          );
        }}
      />
      <Stack
        gap={4}
        {...helpProps(
          'Font Size',
          'Increase text size throughout the app for better readability. All interface elements scale proportionally.',
        )}
      >
        <Text size="sm" fw={500}>
          Font Size
        </Text>
        <SegmentedControl
          aria-label="Font Size"
          data={scales}
          value={String(a.fontScale)}
          onChange={(v) => {
            const s = Number(v);
            accessibility.saveFontScale(s);
            setting('font_scale', s);
            window.dispatchEvent(new Event('accessibility-settings-changed'));
            notify('Font Size Updated', `Font size set to ${fontScaleLabel(s)}`, 'blue');
          }}
        />
      </Stack>
    </Group_>
  );
}

function deviceLabel(d: MediaDeviceInfo) {
  return d.label || `Device ${d.deviceId.slice(0, 8)}...`;
}

function AudioInput({ platform }: { platform: string }) {
  const supported = typeof AudioContext !== 'undefined' && 'setSinkId' in AudioContext.prototype;
  const [outputs, setOutputs] = useState<MediaDeviceInfo[]>([]);
  const [output, setOutput] = useState(readKey('kestrin-audio-output') ?? '');
  const layoutStored = readKey('kestrin_keyboard_layout');
  const [layout, setLayout] = useState(
    layoutStored === 'qwertz' || layoutStored === 'azerty' ? layoutStored : 'qwerty',
  );
  const [mapping, setMapping] = useState(
    readKey('kestrin_midi_note_mapping') === 'C3' ? 'C3' : 'C4',
  );
  const desktop = platform !== 'ios' && platform !== 'android';

  const refresh = async () => {
    try {
      const stream = await navigator.mediaDevices.getUserMedia({ audio: true }).catch(() => null);
      stream?.getTracks().forEach((t) => t.stop());
      setOutputs(outputChoices(await navigator.mediaDevices.enumerateDevices(), platform));
    } catch {
      setOutputs([]);
    }
  };
  useEffect(() => {
    if (!supported) return;
    void Promise.resolve().then(refresh);
    const stored = readKey('kestrin-audio-output');
    if (stored) void svc.switchAudioOutput(stored).catch(() => {});
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const choose = async (id: string) => {
    try {
      if (await svc.switchAudioOutput(id)) {
        writeKey('kestrin-audio-output', id);
        setOutput(id);
        const d = outputs.find((o) => o.deviceId === id);
        notify(
          'Audio Output Changed',
          `Now using: ${d ? deviceLabel(d) : 'System Default'}`,
          'green',
        );
      } else notifyError('Failed to Change Audio Output', 'Could not switch audio output device');
    } catch (e) {
      console.error('Audio output change failed:', e);
      notifyError('Error', 'Failed to change audio output device');
    }
  };

  return (
    <Group_ title="Audio & Input">
      {supported ? (
        <Group
          align="flex-end"
          {...helpProps(
            'Audio Output Device',
            'Select which audio device Kestrin uses for sample playback. Useful if you have multiple audio interfaces or virtual audio routing software like Voicemeeter.',
          )}
        >
          <Select
            label="Output Device"
            style={{ flex: 1 }}
            value={output}
            allowDeselect={false}
            data={[
              { value: '', label: 'System Default' },
              ...outputs.map((d) => ({ value: d.deviceId, label: deviceLabel(d) })),
            ]}
            onChange={(v) => v !== null && void choose(v)}
          />
          <Button variant="default" onClick={() => void refresh()}>
            Refresh devices
          </Button>
        </Group>
      ) : (
        <Text size="sm" c="dimmed">
          Audio output device selection is not supported in this browser/environment. Audio will use
          your system default output.
        </Text>
      )}
      {desktop && (
        <Select
          label="Keyboard Layout"
          value={layout}
          allowDeselect={false}
          {...helpProps(
            'Keyboard Layout',
            'Select the keyboard layout that matches your physical keyboard. This controls the key labels shown on the virtual MIDI keyboard indicator.',
          )}
          data={[
            { value: 'qwerty', label: 'QWERTY (US, UK, Ireland, etc.)' },
            { value: 'qwertz', label: 'QWERTZ (Germany, Austria, Switzerland)' },
            { value: 'azerty', label: 'AZERTY (France, Belgium)' },
          ]}
          onChange={(v) => {
            if (!v) return;
            writeKey('kestrin_keyboard_layout', v);
            setLayout(v);
            setting('keyboard_layout', v);
            window.dispatchEvent(new Event('keyboard-layout-changed'));
          }}
        />
      )}
      <Select
        label="Note Naming"
        value={mapping}
        allowDeselect={false}
        {...helpProps(
          'Note Naming',
          'Choose which octave number middle C (MIDI 60) is labelled with. C3 matches Ableton Live and FL Studio. C4 is scientific pitch notation. This affects note names everywhere, including the Auto-Sampler range and the multisample editor.',
        )}
        data={[
          { value: 'C3', label: 'C3 (Ableton, FL Studio)' },
          { value: 'C4', label: 'C4 (Scientific Pitch)' },
        ]}
        onChange={(v) => {
          if (v !== 'C3' && v !== 'C4') return;
          svc.setNoteMapping(v);
          writeKey('kestrin_midi_note_mapping', v);
          setMapping(v);
          setting('midi_note_mapping', v);
        }}
      />
    </Group_>
  );
}

function RecentSplits() {
  const [usage, setUsage] = useState<RecentUsage | null>(null);
  const reload = () =>
    svc.recentSplits
      .usage()
      .then(setUsage)
      .catch(() => {});
  useEffect(() => {
    void reload();
  }, []);
  if (!usage) return null;
  const plural = (n: number, one: string, many: string) => (n === 1 ? one : many);
  const used = formatBytesBinary(usage.usedBytes, 1);
  return (
    <Stack
      gap="xs"
      {...helpProps(
        'Recent Splits',
        'The Stem Splitter keeps finished splits so you can reopen them after closing the app. Each one is kept for 7 days, and the latest stays until a newer split replaces it. When they use more than this limit, the oldest are cleared first.',
      )}
    >
      <Select
        label="Space for Recent Splits"
        value={String(usage.budgetBytes)}
        allowDeselect={false}
        data={budgetOptions(usage).map((o) => ({ value: String(o.value), label: o.label }))}
        onChange={(v) =>
          v &&
          void svc.recentSplits
            .setBudget(Number(v))
            .then((u) => {
              setUsage(u);
              svc.recentSplits.changed();
            })
            .catch(failed('Error', "I couldn't save that limit. Try again."))
        }
      />
      <Text size="sm">{`${usage.count}${plural(usage.count, ' recent split', ' recent splits')} using ${used}.`}</Text>
      {usage.overBudgetBytes ? (
        <Text size="sm" c="orange">
          {`Recent splits use ${used}, ${formatBytesBinary(usage.overBudgetBytes, 1)} over your ${budgetLabel(usage.budgetBytes)} limit. The latest split is kept until you make a new one or delete it.`}
        </Text>
      ) : null}
      <Button
        variant="default"
        w="fit-content"
        disabled={usage.count === 0}
        onClick={() =>
          modals.openConfirmModal({
            title: 'Clear Recent Splits?',
            children: (
              <Text size="sm">{`This deletes ${usage.count}${plural(usage.count, ' recent split', ' recent splits')} and frees ${used}. Stems you saved to your library or exported stay where they are.`}</Text>
            ),
            labels: { confirm: 'Clear', cancel: 'Cancel' },
            confirmProps: { color: 'red' },
            onConfirm: () =>
              void svc.recentSplits
                .clear()
                .then((r) => {
                  notify(
                    'Recent Splits',
                    r.removed === 0
                      ? 'There were no recent splits to clear.'
                      : `Cleared ${r.removed}${plural(r.removed, ' split', ' splits')} and freed ${formatBytesBinary(r.freedBytes, 1)}.`,
                    'green',
                  );
                  svc.recentSplits.changed();
                  return reload();
                })
                .catch(failed('Error', "I couldn't clear the recent splits. Try again.")),
          })
        }
      >
        Clear Recent Splits
      </Button>
    </Stack>
  );
}

/** "Rescan": shown once the stores it rescans are plugged in. */
function LibraryRescan({
  rescan,
}: {
  rescan: () => Promise<{ projects: number; packs: number; backups: number }>;
}) {
  const [scan, setScan] = useState<'idle' | 'running'>('idle');
  return (
    <Stack
      gap="xs"
      {...helpProps(
        'Rescan Library Storage',
        'Checks the on-disk library storage for projects, packs and backups that no longer appear in the app — for example after a recovery reset — and adds them back. Recovered items keep their audio but may need renaming.',
      )}
    >
      <Text fw={500}>Library Storage</Text>
      <Text size="sm" c="dimmed">
        {scan === 'running'
          ? 'Scanning library storage...'
          : 'Recover projects, packs and backups whose library entries were lost'}
      </Text>
      <Button
        variant="default"
        w="fit-content"
        loading={scan === 'running'}
        onClick={() => {
          setScan('running');
          void Promise.all(svc.beforeRescan.map((step) => step()))
            .then(rescan)
            .then(({ projects: p, packs: k, backups: b }) => {
              log(
                'info',
                `[LibraryRescan] Recovered ${p} project(s), ${k} pack(s), ${b} backup(s)`,
              );
              notify(
                'Library Storage',
                p + k + b === 0
                  ? 'Nothing to recover — every stored item already has a library entry'
                  : `Recovered ${p} project(s), ${k} pack(s) and ${b} backup(s)`,
                'green',
              );
            })
            .catch((e) => {
              console.error('[Preferences] Library rescan failed:', e);
              notifyError('Error', 'Rescan failed — see the session log for details');
            })
            .finally(() => setScan('idle'));
        }}
      >
        Rescan
      </Button>
    </Stack>
  );
}

function Storage() {
  const connected = svc.deviceCache.connected();
  const [stats, setStats] = useState({ count: 0, bytes: 0 });
  const [reminders, setReminders] = useState(preferences().get('backupReminderEnabled'));
  const loadStats = () =>
    svc.deviceCache
      .stats()
      .then(setStats)
      .catch(() => {});
  useEffect(() => {
    void loadStats();
    void preferences()
      .init()
      .then(() => setReminders(preferences().get('backupReminderEnabled')));
    if (!connected) return;
    const t = window.setInterval(() => void loadStats(), 2000);
    return () => window.clearInterval(t);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  return (
    <Group_ title="Storage">
      <Stack
        gap="xs"
        {...helpProps(
          'Storage & Cache',
          'Cached samples enable faster backups by storing downloaded samples locally. Use Clear Cache to remove all cached data, or Sync Now to force a full metadata refresh from the connected device.',
        )}
      >
        <Text fw={500}>Cache</Text>
        <Text size="sm">{`${stats.count} samples (${formatBytesBinary(stats.bytes, 2)})`}</Text>
        <Group>
          <Button
            variant="default"
            disabled={!connected}
            onClick={() =>
              void svc.deviceCache
                .syncNow()
                .then(() => {
                  window.dispatchEvent(new Event('force-cache-sync'));
                  track('cache_sync_forced');
                  notify(
                    'Syncing with Device',
                    'Refreshing all file listings and metadata from device...',
                    'blue',
                  );
                })
                .catch(failed('Sync Failed', 'Could not clear device cache. Please try again.'))
            }
          >
            Sync Now
          </Button>
          <Button
            variant="default"
            color="red"
            disabled={stats.count === 0}
            onClick={() =>
              modals.openConfirmModal({
                title: 'Clear All Caches',
                children: (
                  <Stack gap="xs">
                    <Text size="sm">
                      This will clear all cached data for all devices. Your cache will automatically
                      rebuild when a device is connected.
                    </Text>
                    <Text size="sm">Are you sure you want to continue?</Text>
                  </Stack>
                ),
                labels: { confirm: 'Clear Cache', cancel: 'Cancel' },
                confirmProps: { color: 'red' },
                onConfirm: () =>
                  void svc.deviceCache
                    .clearAll()
                    .then(() => {
                      track('cache_cleared', { scope: 'all' });
                      void loadStats();
                      notify('Cache Cleared', 'It rebuilds when a device is connected.', 'green');
                    })
                    .catch(
                      failed(
                        'Could Not Clear Cache',
                        'The cache is still there. Try again, or restart the app.',
                      ),
                    ),
              })
            }
          >
            Clear Cache
          </Button>
        </Group>
        {!connected && (
          <Text size="xs" c="dimmed">
            Connect your EP to sync.
          </Text>
        )}
        {stats.count === 0 && (
          <Text size="xs" c="dimmed">
            Nothing is cached yet.
          </Text>
        )}
      </Stack>
      {svc.rescanLibrary && <LibraryRescan rescan={svc.rescanLibrary} />}
      <RecentSplits />
      <Switch
        label="Remind Me to Back Up My Device"
        checked={reminders}
        {...helpProps(
          'Backup Reminders',
          'When your device connects and it has no recent backup, I show a one-off nudge suggesting you back it up. Turn this off to stop the reminders.',
        )}
        onChange={(e) => {
          const on = e.currentTarget.checked;
          setReminders(on);
          savePreferenceSwitch('backupReminderEnabled', on)
            .then(() => {
              setting('backup_reminder', on);
              notify(
                on ? 'Backup Reminders On' : 'Backup Reminders Off',
                on
                  ? 'I will remind you to back up your device when it needs it.'
                  : 'You will no longer be reminded to back up your device.',
                on ? 'green' : 'blue',
              );
            })
            .catch((err) => {
              console.error('Backup reminder setting failed:', err);
              setReminders(!on);
              notifyError('Error', 'Failed to update backup reminder settings');
            });
        }}
      />
    </Group_>
  );
}

// One update check at a time, shown on both of its buttons (Preferences and About).
let updateCheckRunning = false;
const updateCheckListeners = new Set<() => void>();

function setUpdateCheckRunning(running: boolean) {
  updateCheckRunning = running;
  updateCheckListeners.forEach((l) => l());
}

/** Whether an update check from Settings is under way. */
export function useUpdateCheckBusy(): boolean {
  return useSyncExternalStore(
    (l) => {
      updateCheckListeners.add(l);
      return () => updateCheckListeners.delete(l);
    },
    () => updateCheckRunning,
  );
}

export async function runUpdateCheck() {
  if (!isNativeShell()) {
    notify('Not Available', 'Update checking is only available in the desktop app', 'yellow');
    return;
  }
  // A press while a check runs would only ask again.
  if (updateCheckRunning) return;
  setUpdateCheckRunning(true);
  let r: UpdateCheckResult;
  try {
    r = await svc.checkForUpdates();
  } catch {
    notifyError('Update Check Failed', 'Could not check for updates. Please try again later.');
    return;
  } finally {
    setUpdateCheckRunning(false);
  }
  track('update_checked', { updateAvailable: r.kind !== 'none' });
  if (r.kind === 'available')
    notify('Update Available', `Version ${r.version} is available`, 'cyan');
  else if (r.kind === 'no-download')
    notify(
      'Update Available Soon',
      `Version ${r.version} is available, but there is no download for your device yet. Please check back shortly.`,
      'cyan',
    );
  else notify('No Updates', 'You are using the latest version', 'green');
}

function Privacy({ platform }: { platform: string }) {
  const checking = useUpdateCheckBusy();
  const [telemetry, setTelemetry] = useState<boolean | null>(null);
  const [autoCheck, setAutoCheck] = useState(preferences().get('autoCheckForUpdates'));
  useEffect(() => {
    svc.telemetry
      ?.get()
      .then(setTelemetry)
      .catch(() => {});
    void preferences()
      .init()
      .then(() => setAutoCheck(preferences().get('autoCheckForUpdates')));
  }, []);
  return (
    <Group_ title="Privacy & Updates">
      <Stack
        gap={4}
        {...helpProps(
          'Help Improve the App',
          "Share usage data to show me which features you use most. It's linked to a random install ID, not your name or email, and nothing is sent until you turn it on.",
        )}
      >
        <Switch
          label="Help Make Kestrin Better"
          checked={telemetry ?? false}
          disabled={telemetry === null}
          onChange={(e) => {
            const on = e.currentTarget.checked;
            svc.telemetry
              ?.set(on)
              .then(() => {
                setTelemetry(on);
                notify(
                  on ? 'Telemetry Enabled' : 'Telemetry Disabled',
                  on
                    ? 'Usage data will be sent, linked to a random install ID'
                    : 'No usage data will be sent',
                  'blue',
                );
              })
              .catch(failed('Error', 'Failed to update telemetry settings'));
          }}
        />
        <Text size="xs" c="dimmed">
          Collected: which tools you open, feature use and errors, with a random install ID. Never
          collected: your name, email, files, samples or projects.
        </Text>
        <Anchor
          size="sm"
          href={PRIVACY_URL}
          target="_blank"
          {...helpProps(
            'Privacy Policy',
            'Read the full privacy policy, including what usage data covers and how long it is kept.',
          )}
        >
          Privacy Policy
        </Anchor>
      </Stack>
      {updateChecksOffered(platform, isNativeShell()) && (
        <Group
          {...helpProps(
            'Auto-Update Check',
            'Automatically check for new versions of Kestrin when you launch the app. You can always check manually from the About tab.',
          )}
        >
          <Switch
            label="Check for Updates on Startup"
            checked={autoCheck}
            onChange={(e) => {
              const on = e.currentTarget.checked;
              setAutoCheck(on);
              savePreferenceSwitch('autoCheckForUpdates', on)
                .then(() => {
                  setting('auto_update', on);
                  notify(
                    on ? 'Auto-Update Check Enabled' : 'Auto-Update Check Disabled',
                    on
                      ? 'Kestrin will check for updates on startup'
                      : 'Automatic update checks disabled. You can still check manually.',
                    on ? 'green' : 'blue',
                  );
                })
                .catch((err) => {
                  setAutoCheck(!on);
                  failed('Error', 'Failed to update auto-update settings')(err);
                });
            }}
          />
          <Button
            variant="default"
            size="xs"
            loading={checking}
            onClick={() => void runUpdateCheck()}
          >
            Check Now
          </Button>
        </Group>
      )}
    </Group_>
  );
}

/** "Clear Insights History": shown once the Insights store is plugged in. */
function InsightsGroup({ clear }: { clear: () => Promise<void> }) {
  return (
    <Group_ title="Insights">
      <Button
        variant="default"
        w="fit-content"
        {...helpProps(
          'Clear Insights History',
          'Resets the local event log that powers the Insights view. Charts and counters will rebuild from the current library; previously logged events are removed. This data is local-only and never leaves the app.',
        )}
        onClick={() =>
          modals.openConfirmModal({
            title: 'Clear Insights History?',
            children: (
              <Text size="sm">
                This clears the activity Insights has recorded on this computer. My project library
                is not affected. This can&apos;t be undone.
              </Text>
            ),
            labels: { confirm: 'Clear History', cancel: 'Cancel' },
            confirmProps: { color: 'red' },
            onConfirm: () =>
              void clear()
                .then(() =>
                  notify(
                    'Insights cleared',
                    'Insights history on this computer is cleared.',
                    'green',
                  ),
                )
                .catch(
                  failed(
                    'Could not clear Insights',
                    'Insights history is still there. Close Settings, open it again and try once more.',
                  ),
                ),
          })
        }
      >
        Clear Insights History
      </Button>
    </Group_>
  );
}

function ToursDemo() {
  const [demoShown, setDemoShown] = useState(readKey('ks_demo_project_hidden') === null);
  const tours = svc.tours();
  return (
    <Group_ title="Tours & Demo">
      <Switch
        label="Show Demo Project"
        checked={demoShown}
        {...helpProps(
          'Demo Project',
          "Dodaru Rorazu is a short demo project I made, so you can see what the Project Viewer does without an EP. Turn this off to hide the demo card everywhere. Your own projects aren't affected, and you can turn it back on any time.",
        )}
        onChange={(e) => {
          const on = e.currentTarget.checked;
          writeKey('ks_demo_project_hidden', on ? null : 'true');
          setDemoShown(on);
        }}
      />
      <Text fw={500}>Guided Tours</Text>
      {tours.map((t) => (
        <Button
          key={t.id}
          variant="subtle"
          aria-label={`Replay the ${t.label}`}
          onClick={t.replay}
          w="fit-content"
        >
          <Stack gap={0} align="flex-start">
            <Text size="sm">{t.label}</Text>
            <Text size="xs" c="dimmed">
              {t.description}
            </Text>
          </Stack>
        </Button>
      ))}
      <Button
        variant="default"
        w="fit-content"
        onClick={() =>
          void resetTourFlags()
            .then(() => {
              window.dispatchEvent(new Event('ks:tour-progress'));
              notify(
                'Tours Reset',
                'Guided tours will be offered again as you use the app.',
                'blue',
              );
            })
            .catch((e) => {
              log('warn', `Failed to reset tours: ${String(e)}`);
              notifyError('Error', 'Failed to reset tours');
            })
        }
      >
        Reset All Tours
      </Button>
    </Group_>
  );
}

export function PreferencesSection({ platform }: { platform: string }) {
  return (
    <Stack gap="xl" data-testid="preferences-section">
      <Appearance />
      <AudioInput platform={platform} />
      <Storage />
      <Privacy platform={platform} />
      {svc.clearInsights && <InsightsGroup clear={svc.clearInsights} />}
      <ToursDemo />
    </Stack>
  );
}
