// Privacy and updates: anonymous usage data and checking for updates.
import { Anchor, Button, Group, Stack, Switch, Text } from '@mantine/core';
import { useEffect, useState } from 'react';
import { isNativeShell } from '../../../platform/bridge';
import { PRIVACY_URL } from '../../../platform/links';
import { preferences } from '../../../platform/preferences';
import { updateChecksOffered } from '../../../updates/updateCheck';
import { settingsServices as svc } from '../settingsServices';
import { notify } from '../notify';
import { helpProps } from '../../../platform/help';
import { PreferenceGroup, failed, setting } from './PreferenceGroup';
import { runUpdateCheck, savePreferenceSwitch, updateCheckBusy } from '../preferencesModel';
import { useValue } from '../../../platform/useValue';

export function PrivacyGroup({ platform }: { platform: string }) {
  const checking = useValue(updateCheckBusy);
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
    <PreferenceGroup title="Privacy & Updates">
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
    </PreferenceGroup>
  );
}

/** "Clear Insights History": shown once the Insights store is plugged in. */
