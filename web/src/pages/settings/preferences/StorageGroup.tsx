// Storage: space for recent splits, the library's place and its rescan, backup reminders.
import {
  Badge,
  Button,
  Group,
  Progress,
  Select,
  Stack,
  Switch,
  Text,
  Tooltip,
} from '@mantine/core';
import { modals } from '@mantine/modals';
import { useEffect, useState } from 'react';
import { track } from '../../../platform/analytics';
import { formatBytesBinary } from '../../../platform/bytes';
import { log } from '../../../platform/log';
import { preferences } from '../../../platform/preferences';
import { budgetLabel, budgetOptions, type RecentUsage } from '../settingsModel';
import { settingsServices as svc } from '../settingsServices';
import { notify, notifyError } from '../notify';
import { helpProps } from '../../../platform/help';
import { PreferenceGroup, failed, setting } from './PreferenceGroup';
import { savePreferenceSwitch } from '../preferencesModel';
import { countWord, plural } from '../../../platform/plural';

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
      <Text size="sm">{`${usage.count}${countWord(usage.count, ' recent split', ' recent splits')} using ${used}.`}</Text>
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
              <Text size="sm">{`This deletes ${usage.count}${countWord(usage.count, ' recent split', ' recent splits')} and frees ${used}. Stems you saved to your library or exported stay where they are.`}</Text>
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
                      : `Cleared ${r.removed}${countWord(r.removed, ' split', ' splits')} and freed ${formatBytesBinary(r.freedBytes, 1)}.`,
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
                `[LibraryRescan] Recovered ${plural(p, 'project')}, ${plural(k, 'pack')}, ${plural(b, 'backup')}`,
              );
              notify(
                'Library Storage',
                p + k + b === 0
                  ? 'Nothing to recover — every stored item already has a library entry'
                  : `Recovered ${plural(p, 'project')}, ${plural(k, 'pack')} and ${plural(b, 'backup')}`,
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

/** Refreshes the cache figures every 2 s while an EP is connected and nothing else runs. */
const STATS_EVERY_MS = 2000;

export function StorageGroup() {
  const cache = svc.deviceCache;
  const [connected, setConnected] = useState(() => cache.connected());
  const [caching, setCaching] = useState(() => cache.caching());
  const [clearing, setClearing] = useState(false);
  const [stats, setStats] = useState({ count: 0, bytes: 0 });
  const [reminders, setReminders] = useState(preferences().get('backupReminderEnabled'));
  const loadStats = () =>
    cache
      .stats()
      .then(setStats)
      .catch(() => {});
  useEffect(
    () =>
      cache.subscribe(() => {
        setConnected(cache.connected());
        setCaching(cache.caching());
      }),
    [cache],
  );
  useEffect(() => {
    void loadStats();
    void preferences()
      .init()
      .then(() => setReminders(preferences().get('backupReminderEnabled')));
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
  useEffect(() => {
    if (!connected || clearing) return;
    const t = window.setInterval(() => void loadStats(), STATS_EVERY_MS);
    return () => window.clearInterval(t);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [connected, clearing]);

  return (
    <PreferenceGroup title="Storage">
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
              void cache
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
            disabled={stats.count === 0 || clearing}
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
                onConfirm: () => {
                  setClearing(true);
                  void cache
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
                    )
                    .finally(() => setClearing(false));
                },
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
        {caching && (
          <Stack gap={4} data-testid="cache-progress">
            <Group gap="xs">
              <Text size="xs">{`Caching samples: ${caching.cached} / ${caching.total}`}</Text>
              {caching.paused ? (
                <Tooltip label="Paused while your EP is busy. It carries on by itself.">
                  <Badge size="xs" color="gray">
                    Paused
                  </Badge>
                </Tooltip>
              ) : (
                <Badge size="xs">Syncing...</Badge>
              )}
            </Group>
            <Progress
              size="xs"
              value={caching.total > 0 ? (caching.cached / caching.total) * 100 : 0}
            />
          </Stack>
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
    </PreferenceGroup>
  );
}
