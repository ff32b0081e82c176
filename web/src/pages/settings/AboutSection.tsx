// About: version (three clicks open Beta Tester Mode), credits, system and legal.
import {
  Alert,
  Anchor,
  Badge,
  Button,
  Card,
  Checkbox,
  Group,
  Image,
  Modal,
  SegmentedControl,
  Stack,
  Text,
  TextInput,
  Title,
  UnstyledButton,
} from '@mantine/core';
import { useEffect, useMemo, useState } from 'react';
import { getAppVersion, getPlatform } from '../../platform/appInfo';
import { isNativeShell } from '../../platform/bridge';
import { helpProps } from '../../platform/help';
import {
  LEGAL_URL,
  LICENCE_URL,
  MAKER_URL,
  PRIVACY_URL,
  TERMS_URL,
  openExternal,
} from '../../platform/links';
import { os } from '../../platform/native';
import { useBetaMode } from '../../shell/hooks';
import { turnOffBetaMode, turnOnBetaMode } from '../../shell/betaMode';
import { updateChecksOffered } from '../../updates/updateCheck';
import { makeTripleClick } from './settingsModel';
import { settingsServices } from './settingsServices';
import { notify, notifyError } from './notify';
import { runUpdateCheck, updateCheckBusy } from './preferencesModel';
import { useValue } from '../../platform/useValue';

const PLATFORM_NAMES: Record<string, string> = {
  web: 'Web',
  macos: 'macOS',
  ios: 'iOS',
  android: 'Android',
  windows: 'Windows',
  linux: 'Linux',
};

type SystemRow = 'platform' | 'arch' | 'version';
const SYSTEM_ROWS: [SystemRow, string][] = [
  ['platform', 'Platform'],
  ['arch', 'Architecture'],
  ['version', 'OS Version'],
];

function BetaDialog({
  opened,
  onClose,
  version,
}: {
  opened: boolean;
  onClose: () => void;
  version: string;
}) {
  const [ticked, setTicked] = useState(false);
  const [failed, setFailed] = useState(false);
  const [busy, setBusy] = useState(false);
  return (
    <Modal
      opened={opened}
      onClose={onClose}
      title="Turn On Beta Tester Mode?"
      data-vtl-managed-modal="beta"
    >
      <Stack gap="sm">
        <Text size="sm">
          Beta Tester Mode shows features I&apos;m still testing. They can have bugs, and they can
          change or go away in a later version.
        </Text>
        <Alert color="orange" variant="light">
          A feature in testing could lose your work or the data on your device. Back up your device
          and save your work before you use one.
        </Alert>
        <Text size="sm">You can turn it off at any time in Settings, About.</Text>
        <Checkbox
          required
          checked={ticked}
          onChange={(e) => setTicked(e.currentTarget.checked)}
          label="I understand these features are experimental and could lose data."
        />
        {failed && (
          <Text size="sm" c="red" role="alert">
            I couldn&apos;t save your answer on this device, so Beta Tester Mode is still off.
          </Text>
        )}
        <Group justify="flex-end">
          {!ticked && (
            <Text size="xs" c="dimmed">
              Tick the box above to turn it on.
            </Text>
          )}
          <Button variant="default" onClick={onClose}>
            Cancel
          </Button>
          <Button
            disabled={!ticked}
            loading={busy}
            onClick={() => {
              setBusy(true);
              turnOnBetaMode(version)
                .then(() => {
                  onClose();
                  notify(
                    'Beta Tester Mode Activated',
                    'Welcome to the beta programme. Additional features are now visible. If you want to help me see how beta builds behave, you can turn on usage analytics in Settings > Preferences.',
                    'grape',
                  );
                })
                .catch(() => setFailed(true))
                .finally(() => setBusy(false));
            }}
          >
            Turn On
          </Button>
        </Group>
      </Stack>
    </Modal>
  );
}

interface LicenceEntry {
  name: string;
  version?: string;
  license?: string;
  kind?: 'app' | 'interface' | 'engine';
  repository?: string;
  text?: string;
}

let licencesCache: LicenceEntry[] | null = null;

function LicencesDialog({ opened, onClose }: { opened: boolean; onClose: () => void }) {
  const [entries, setEntries] = useState<LicenceEntry[] | null>(licencesCache);
  const [failed, setFailed] = useState(false);
  const [filter, setFilter] = useState('all');
  const [search, setSearch] = useState('');
  const [openRow, setOpenRow] = useState<string | null>(null);
  useEffect(() => {
    if (!opened || licencesCache) return;
    fetch('/third-party-licenses.json')
      .then((r) => (r.ok ? r.json() : Promise.reject(new Error(String(r.status)))))
      .then((list: LicenceEntry[]) => {
        licencesCache = list;
        setFailed(false);
        setEntries(list);
      })
      .catch(() => setFailed(true));
  }, [opened]);
  const shown = useMemo(() => {
    const q = search.trim().toLowerCase();
    return (entries ?? []).filter(
      (e) =>
        (filter === 'all' ||
          (filter === 'app' && e.kind !== 'engine') ||
          (filter === 'engine' && e.kind === 'engine')) &&
        (!q || e.name.toLowerCase().includes(q) || (e.license ?? '').toLowerCase().includes(q)),
    );
  }, [entries, filter, search]);
  const count = (k: string) =>
    (entries ?? []).filter(
      (e) => k === 'all' || (k === 'app' ? e.kind !== 'engine' : e.kind === 'engine'),
    ).length;
  return (
    <Modal
      opened={opened}
      onClose={onClose}
      title="Open Source Licences"
      size="lg"
      data-vtl-managed-modal="licences"
    >
      <Stack gap="sm">
        <Text size="sm">
          Kestrin is built with open-source software. The notices below cover every dependency
          shipped with the app, and are provided to satisfy their licence terms.
        </Text>
        {failed && <Text c="red">Could not load the licence list. Please try again.</Text>}
        {entries && (
          <>
            <SegmentedControl
              value={filter}
              onChange={setFilter}
              data={[
                { value: 'all', label: `All (${count('all')})` },
                { value: 'app', label: `App (${count('app')})` },
                { value: 'engine', label: `Engine (${count('engine')})` },
              ]}
            />
            <TextInput
              placeholder="Search packages or licence"
              value={search}
              onChange={(e) => setSearch(e.currentTarget.value)}
            />
            {shown.length === 0 && <Text size="sm">No packages match your search.</Text>}
            {shown.map((e) => (
              <Stack key={`${e.name}@${e.version}`} gap={2}>
                <UnstyledButton onClick={() => setOpenRow(openRow === e.name ? null : e.name)}>
                  <Group gap="xs">
                    <Text size="sm" fw={500}>
                      {e.name}
                    </Text>
                    <Text size="xs" c="dimmed">
                      {e.version}
                    </Text>
                    <Badge size="xs">
                      {e.kind === 'engine' ? 'Engine' : e.kind === 'app' ? 'Kestrin' : 'App'}
                    </Badge>
                    <Text size="xs">{e.license}</Text>
                  </Group>
                </UnstyledButton>
                {openRow === e.name && (
                  <Text size="xs" style={{ whiteSpace: 'pre-wrap' }}>
                    {e.repository ? `${e.repository}\n\n` : ''}
                    {e.text ??
                      `Licensed under ${e.license}. Full licence text was not bundled with this package; see the project repository above.`}
                  </Text>
                )}
              </Stack>
            ))}
          </>
        )}
      </Stack>
    </Modal>
  );
}

function formatCheckTime(d: Date) {
  return d.toLocaleString(undefined, {
    day: 'numeric',
    month: 'long',
    year: 'numeric',
    hour: '2-digit',
    minute: '2-digit',
  });
}

export function AboutSection({ platform }: { platform: string }) {
  const beta = useBetaMode();
  const [version, setVersion] = useState('');
  const [betaDialog, setBetaDialog] = useState(false);
  const [licences, setLicences] = useState(false);
  // Each row: undefined while loading, null when there is no value (the row is left out).
  // Outside the native shell there is nothing to ask about the machine.
  const [system, setSystem] = useState<Record<SystemRow, string | null | undefined>>(() => ({
    platform: undefined,
    arch: isNativeShell() ? undefined : null,
    version: isNativeShell() ? undefined : null,
  }));
  useEffect(() => {
    void getAppVersion().then(setVersion);
    const known = (row: SystemRow) => (value: string | null) =>
      setSystem((s) => ({ ...s, [row]: value || null }));
    void getPlatform().then((p) => known('platform')(PLATFORM_NAMES[p] ?? p));
    if (isNativeShell()) {
      void os
        .arch()
        .catch(() => null)
        .then(known('arch'));
      void os
        .version()
        .catch(() => null)
        .then(known('version'));
    }
  }, []);
  const onVersionClick = useMemo(() => makeTripleClick(() => setBetaDialog(true)), []);
  const link = (label: string, url: string, help?: string) => (
    <Anchor
      component="button"
      onClick={() => void openExternal(url).catch(() => notifyError('Could Not Open Link', url))}
      w="fit-content"
      {...(help ? helpProps(label, help) : {})}
    >
      {label}
    </Anchor>
  );
  const [lastChecked, setLastChecked] = useState(() => settingsServices.lastUpdateCheck());
  const checking = useValue(updateCheckBusy);
  return (
    <Stack gap="xl" data-testid="about-section">
      <Card withBorder>
        <Group align="flex-start" wrap="nowrap">
          <Image
            src="/assets/devices/device-ep40.png"
            w={96}
            h={96}
            alt="EP-40 Riddim"
            fallbackSrc=""
          />
          <Stack gap={4}>
            <Title order={3}>About Kestrin</Title>
            <Group gap="xs">
              <Text size="sm">Version</Text>
              <UnstyledButton
                onClick={beta ? undefined : onVersionClick}
                data-testid="about-version"
              >
                <Text size="sm" fw={600}>
                  {version}
                </Text>
              </UnstyledButton>
            </Group>
            <Text size="sm" c="dimmed">
              Kestrin is not affiliated with or endorsed by Teenage Engineering AB.
            </Text>
            {link('Vantorel Studio', MAKER_URL)}
            {beta && (
              <Stack gap={4} mt="sm">
                <Text fw={600}>Beta Tester Mode</Text>
                <Text size="sm">Shows features I&apos;m still testing.</Text>
                <Button
                  variant="default"
                  w="fit-content"
                  onClick={() =>
                    void turnOffBetaMode().then(() =>
                      notify(
                        'Beta Tester Mode Deactivated',
                        'Experimental features have been hidden. You can still change usage analytics in Preferences.',
                        'blue',
                      ),
                    )
                  }
                >
                  Turn Off
                </Button>
              </Stack>
            )}
          </Stack>
        </Group>
      </Card>
      <BetaDialog opened={betaDialog} onClose={() => setBetaDialog(false)} version={version} />
      <Stack gap="xs">
        <Title order={3}>Credits</Title>
        <Text size="sm" {...helpProps('Contributors', 'The people who contributed to Kestrin.')}>
          Supporters, contributors and beta testers: thank you.
        </Text>
        <Text
          size="sm"
          {...helpProps(
            'Thanks',
            'Kestrin is an independent project built for Teenage Engineering EP series devices.',
          )}
        >
          Thanks to Teenage Engineering for building hardware worth spending this much time on.
        </Text>
      </Stack>
      <Stack gap="xs">
        <Title order={3}>System</Title>
        {updateChecksOffered(platform, isNativeShell()) && (
          <Group
            {...helpProps(
              'Check for Updates',
              'Manually check if a new version of Kestrin is available for download.',
            )}
          >
            <Text size="sm">Updates</Text>
            {lastChecked && (
              <Text size="sm" c="dimmed">{`Last checked: ${formatCheckTime(lastChecked)}`}</Text>
            )}
            <Button
              size="xs"
              variant="default"
              loading={checking}
              onClick={() =>
                void runUpdateCheck().then(() => setLastChecked(settingsServices.lastUpdateCheck()))
              }
            >
              Check for Updates
            </Button>
          </Group>
        )}
        <Stack
          gap={2}
          data-testid="system-info"
          {...helpProps(
            'System Info',
            'Your system information, useful for troubleshooting and support.',
          )}
        >
          <Text size="sm" fw={500}>
            System Information
          </Text>
          {SYSTEM_ROWS.map(([row, label]) =>
            system[row] === null ? null : (
              <Text key={row} size="sm">{`${label}: ${system[row] ?? 'Loading...'}`}</Text>
            ),
          )}
        </Stack>
      </Stack>
      <Stack
        gap="xs"
        {...helpProps(
          'Legal Information',
          'View legal terms, policies and interoperability information for Kestrin.',
        )}
      >
        <Title order={3}>Legal</Title>
        <Text size="sm">
          Kestrin is developed independently for interoperability with Teenage Engineering EP series
          devices under EU Directive 2009/24/EC Article 6. Not affiliated with or endorsed by
          Teenage Engineering AB.
        </Text>
        {link(
          'Terms of Service',
          TERMS_URL,
          'Read the complete Terms of Service governing your use of Kestrin.',
        )}
        {link(
          'Privacy Policy',
          PRIVACY_URL,
          'Read the full privacy policy to understand what data is collected and how your privacy is protected.',
        )}
        {link(
          'Licence Agreement',
          LICENCE_URL,
          'Read the software licence agreement that governs your use of Kestrin.',
        )}
        {link(
          'Legal & Interoperability',
          LEGAL_URL,
          'Learn about the legal basis for Kestrin development under EU law for interoperability purposes.',
        )}
        <Anchor
          component="button"
          w="fit-content"
          onClick={() => setLicences(true)}
          {...helpProps(
            'Open Source Licences',
            'View the licences for the open-source software Kestrin is built with.',
          )}
        >
          Open Source Licences
        </Anchor>
      </Stack>
      <LicencesDialog opened={licences} onClose={() => setLicences(false)} />
    </Stack>
  );
}
