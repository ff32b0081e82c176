// Help & Support: resources, contact, and the diagnostic logs.
import { Anchor, Badge, Button, Card, Group, Stack, Text, TextInput, Title } from '@mantine/core';
import { useEffect, useRef, useState } from 'react';
import { track } from '../../platform/analytics';
import { getAppVersion, getPlatform } from '../../platform/appInfo';
import { exportFile, resultVerb } from '../../platform/files';
import { helpProps } from '../../platform/help';
import { isDebugLogging, setDebugLogging } from '../../platform/log';
import { preferences } from '../../platform/preferences';
import { makeDiagnosticZip } from '../../shell/diagnostics';
import {
  DISCORD_URL,
  DOCS_URL,
  SUPPORT_EMAIL,
  VIDEOS_URL,
  openExternal,
} from '../../platform/links';
import { notify, notifyError } from './notify';
import { settingsServices } from './settingsServices';

export function supportMailto(version: string, platform: string): string {
  const body = [
    'Please attach your diagnostic ZIP (exported via Settings > Help & Support).',
    '',
    'Describe your issue:',
    '',
    '',
    `App Version: ${version}`,
    `Platform: ${platform}`,
  ].join('\n');
  return `mailto:${SUPPORT_EMAIL}?subject=${encodeURIComponent(`Kestrin ${version} support`)}&body=${encodeURIComponent(body)}`;
}

export async function exportDiagnostics(): Promise<void> {
  const { name, bytes } = await makeDiagnosticZip();
  const r = await exportFile(bytes, name, [{ name: 'ZIP Archives', extensions: ['zip'] }], {
    title: 'Export Diagnostic Logs',
    kind: 'diagnostics',
  });
  if (r.result === 'cancelled') return;
  track('session_log_exported');
  notify('Diagnostic Logs Exported', `${resultVerb(r.result)} ${name}.`, 'green');
}

export function HelpSection() {
  const [busy, setBusy] = useState(false);
  const [debug, setDebug] = useState(isDebugLogging());
  const [copyStatus, setCopyStatus] = useState<string | null>(null);
  const [meta, setMeta] = useState({ version: '', platform: '' });
  const emailRef = useRef<HTMLInputElement>(null);
  useEffect(() => {
    void Promise.all([getAppVersion(), getPlatform()]).then(([version, platform]) =>
      setMeta({ version, platform }),
    );
  }, []);

  const toggleDebug = () => {
    const on = !debug;
    const p = preferences();
    p.set('verboseLogging', on);
    void p.flush().catch(() => {});
    setDebugLogging(on);
    settingsServices.setProtocolDebug(on);
    setDebug(on);
    if (on)
      notify(
        'Debug Logging Enabled',
        'More detailed diagnostic logs will be included in support exports until you close the app.',
        'orange',
      );
    else
      notify('Debug Logging Disabled', 'Diagnostic logging is back to the normal level.', 'blue');
  };

  const copyEmail = async () => {
    try {
      await navigator.clipboard.writeText(SUPPORT_EMAIL);
      setCopyStatus('Copied');
      window.setTimeout(() => setCopyStatus(null), 2000);
    } catch {
      emailRef.current?.select();
      setCopyStatus('Couldn’t copy. The address is selected, so copy it from there.');
      window.setTimeout(() => setCopyStatus(null), 6000);
    }
  };

  return (
    <Stack gap="xl" data-testid="help-section">
      <Stack
        gap="xs"
        {...helpProps(
          'Help & Resources',
          'Access documentation, video tutorials and community support for Kestrin.',
        )}
      >
        <Title order={3}>Help &amp; Resources</Title>
        <Anchor
          component="button"
          onClick={() => void openExternal(DOCS_URL).catch(() => {})}
          w="fit-content"
        >
          Documentation
        </Anchor>
        <Text size="xs" c="dimmed">
          Guides and reference for every tool
        </Text>
        <Anchor
          component="button"
          onClick={() => void openExternal(VIDEOS_URL).catch(() => {})}
          w="fit-content"
        >
          Video Tutorials
        </Anchor>
        <Text size="xs" c="dimmed">
          Step-by-step videos for common workflows
        </Text>
      </Stack>
      <Card withBorder>
        <Stack gap="xs">
          <Title order={4}>Community and Support</Title>
          <Text size="sm">
            Questions, ideas or a problem with Kestrin? Ask in the Discord, or email me.
          </Text>
          <Group>
            <Button
              variant="default"
              onClick={() => {
                track('discord_link_clicked', { source: 'settings' });
                void openExternal(DISCORD_URL).catch(() => {});
              }}
            >
              Join Discord
            </Button>
            <Button
              variant="default"
              onClick={() =>
                void openExternal(supportMailto(meta.version, meta.platform)).catch(() => {})
              }
            >
              Email Support
            </Button>
          </Group>
          <Group gap="xs">
            <TextInput
              ref={emailRef}
              value={SUPPORT_EMAIL}
              readOnly
              aria-label="Support email address"
            />
            <Button variant="subtle" onClick={() => void copyEmail()}>
              Copy Email Address
            </Button>
          </Group>
          {copyStatus && (
            <Text size="xs" role="status">
              {copyStatus}
            </Text>
          )}
        </Stack>
      </Card>
      <Stack
        gap="xs"
        {...helpProps(
          'Diagnostic Logs',
          'Exports a diagnostic ZIP file containing session logs, system info and analytics correlation ID. Attach it to your email so I can see what happened.',
        )}
      >
        <Group gap="xs">
          <Title order={3}>Diagnostic Logs</Title>
          {debug && <Badge color="orange">Debug logging</Badge>}
        </Group>
        <Group>
          <Button
            loading={busy}
            onClick={() => {
              setBusy(true);
              exportDiagnostics()
                .catch((e) => {
                  console.error('Failed to contact support:', e);
                  notifyError('Error', 'Could not prepare support request');
                })
                .finally(() => setBusy(false));
            }}
          >
            Export Diagnostic Logs
          </Button>
          <Button variant="default" onClick={toggleDebug}>
            {debug ? 'Disable Debug Logging' : 'Enable Debug Logging'}
          </Button>
        </Group>
      </Stack>
    </Stack>
  );
}
