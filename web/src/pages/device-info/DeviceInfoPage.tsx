// Device Info: who the connected sampler is, its firmware, how full it is, how long ago it was
// backed up, and quick ways into the other tools; without one, how to connect it.
import {
  ActionIcon,
  Badge,
  Box,
  Button,
  Collapse,
  Group,
  Menu,
  Paper,
  Progress,
  Stack,
  Text,
  TextInput,
  Title,
  Tooltip,
} from '@mantine/core';
import { notifications } from '@mantine/notifications';
import {
  IconCheck,
  IconCircleFilled,
  IconInfoCircle,
  IconPencil,
  IconX,
} from '@tabler/icons-react';
import { useEffect, useRef, useState } from 'react';
import { useNavigate } from 'react-router-dom';
import { backupAgeColour, relativeAge } from '../../deviceTools/backups/ages';
import { useBackup } from '../../shell/device/BackupProvider';
import { deviceBackups } from '../../deviceTools/backups/services';
import type { DeviceBackupSummary } from '../../deviceTools/backups/store';
import { checkDeviceFirmware } from '../../deviceTools/firmware';
import { deviceNickname, NICKNAME_MAX_CHARS, setDeviceNickname } from '../../deviceTools/nicknames';
import { isNativeShell } from '../../platform/bridge';
import { log } from '../../platform/log';
import { openExternal } from '../../platform/links';
import type { ProjectSet } from '../../projects/sets/records';
import { setStore } from '../../projects/sets/services';
import { toolAvailability, type ToolPath } from '../../shell/tools';
import { useOptionalDeviceConnection } from '../../shell/device/DeviceConnectionProvider';
import { ChecklistCard } from '../../onboarding/ChecklistCard';
import { samplerEverSeen } from '../../onboarding/checklist';
import { projectLibrary } from '../../projects/services';
import { DemoProjectCard } from '../../shell/projects/DemoProjectCard';
import { tours } from '../../tours/service';
import { roomText, storageFigures } from './storageFigures';
import { chooseDeviceLabel, connectChecks, otherDeviceLine, UPDATE_TOOL } from './deviceInfoText';
import { modelInText } from '../../sampler/models';

const DOT = {
  green: 'var(--mantine-color-green-6)',
  yellow: 'var(--mantine-color-yellow-6)',
  red: 'var(--mantine-color-red-6)',
};

const QUICK: [ToolPath, string][] = [
  ['/file-manager', 'File Manager'],
  ['/project-library', 'Project Library'],
  ['/auto-sampler', 'Auto-Sampler'],
  ['/sample-packs', 'Sample Packs'],
  ['/backup-restore', 'Backup & Restore'],
];

function QuickActions() {
  const navigate = useNavigate();
  // The sets as Project Sets lists them: newest change first, kept current.
  const [sets, setSets] = useState<ProjectSet[] | null>(null);
  useEffect(() => {
    let live = true;
    const load = () => void setStore.list().then((list) => live && setSets(list));
    load();
    const stop = setStore.subscribe(load);
    return () => {
      live = false;
      stop();
    };
  }, []);
  const ctx = {
    platform: 'linux',
    nativeShell: isNativeShell(),
    betaMode: false,
    stemsAvailable: null,
  };
  return (
    <Paper withBorder p="md" data-tour="device-info.quick-actions">
      <Tooltip label="Jump straight to the tools you use most. These work with or without a device connected.">
        <Title order={4}>Quick Actions</Title>
      </Tooltip>
      <Text size="sm" c="dimmed" mb="xs">
        Jump straight to the tools you use most. These work with or without a device connected.
      </Text>
      <Group gap="xs">
        {QUICK.filter(([p]) => toolAvailability(p, ctx) === 'visible').map(([p, label]) => (
          <Button key={p} variant="light" size="xs" onClick={() => navigate(p)}>
            {label}
          </Button>
        ))}
        {sets && sets.length > 0 ? (
          <Menu>
            <Menu.Target>
              <Tooltip label="A set is a group of up to 9 projects in the order you play them at a gig. Pick one to open it in Project Sets.">
                <Button variant="light" size="xs">
                  Load a Set
                </Button>
              </Tooltip>
            </Menu.Target>
            <Menu.Dropdown>
              {sets.map((s) => (
                <Menu.Item
                  key={s.id}
                  onClick={() => navigate(`/project-sets?set=${encodeURIComponent(s.id)}`)}
                >
                  {s.name}
                </Menu.Item>
              ))}
            </Menu.Dropdown>
          </Menu>
        ) : (
          <Button variant="subtle" size="xs" onClick={() => navigate('/project-sets')}>
            Load a Set · Make a set in Project Sets first.
          </Button>
        )}
      </Group>
    </Paper>
  );
}

/** The header's device menu, opened from here as if its chip were clicked. */
function openDeviceMenu() {
  document.querySelector<HTMLElement>('[data-testid=device-chip]')?.click();
}

function OtherDevices({ names }: { names: readonly string[] }) {
  return (
    <>
      {names.map((n) => {
        const line = otherDeviceLine(n);
        return (
          <Tooltip key={n} multiline w={320} label={line.tip}>
            <Group gap={6}>
              <IconCircleFilled size={10} color="var(--mantine-color-gray-5)" />
              <Text size="sm">{line.text}</Text>
            </Group>
          </Tooltip>
        );
      })}
    </>
  );
}

function NicknameEditor({ serial }: { serial: string | null }) {
  const [nickname, setNickname] = useState(() => deviceNickname(serial));
  const [editing, setEditing] = useState(false);
  const [text, setText] = useState('');
  const save = () => {
    setDeviceNickname(serial, text);
    setNickname(deviceNickname(serial));
    setEditing(false);
  };
  if (editing)
    return (
      <Group gap={4}>
        <TextInput
          size="xs"
          aria-label="Device nickname"
          placeholder="My main EP"
          maxLength={NICKNAME_MAX_CHARS}
          value={text}
          autoFocus
          onChange={(e) => setText(e.currentTarget.value)}
          onKeyDown={(e) => {
            if (e.key === 'Enter') save();
            if (e.key === 'Escape') setEditing(false);
          }}
        />
        <ActionIcon aria-label="Save nickname" variant="subtle" onClick={save}>
          <IconCheck size={16} />
        </ActionIcon>
        <ActionIcon
          aria-label="Cancel editing nickname"
          variant="subtle"
          onClick={() => setEditing(false)}
        >
          <IconX size={16} />
        </ActionIcon>
      </Group>
    );
  return (
    <Group gap={4}>
      {nickname ? (
        <Text data-testid="device-nickname">{nickname}</Text>
      ) : (
        <Text fs="italic" c="dimmed">
          Add a nickname
        </Text>
      )}
      <Tooltip
        multiline
        w={280}
        label="Give this device a friendly name. It is stored on this computer only — the device cannot hold it."
      >
        <ActionIcon
          aria-label="Edit device nickname"
          variant="subtle"
          onClick={() => {
            setText(nickname ?? '');
            setEditing(true);
          }}
        >
          <IconPencil size={16} />
        </ActionIcon>
      </Tooltip>
    </Group>
  );
}

export default function DeviceInfoPage() {
  const device = useOptionalDeviceConnection();
  const { state: backupState } = useBackup();
  const navigate = useNavigate();
  const [backup, setBackup] = useState<{
    latest: DeviceBackupSummary | null;
    at: number;
  } | null>(null);
  const [found, setFound] = useState<{ key: string; version: string } | null>(null);
  const [details, setDetails] = useState(false);
  const [help, setHelp] = useState(false);
  const checked = useRef(new Set<string>());
  const state = device?.state;
  const current = state?.isConnected ? state.currentDevice : null;
  const key = current ? current.serial || current.id : null;
  const serial = current?.serial ?? null;

  const controller = device?.controller ?? null;
  const demo = state?.isMockMode ?? false;
  useEffect(() => {
    if (key && controller && !demo) void controller.refreshDeviceStorage();
  }, [key, controller, demo]);

  useEffect(() => {
    if (!key) return;
    let live = true;
    deviceBackups
      .latestDeviceBackup(serial)
      .catch(() => null)
      .then((latest) => live && setBackup({ latest, at: Date.now() }));
    return () => {
      live = false;
    };
  }, [key, serial, backupState.finished]);

  useEffect(() => {
    if (!current || !key || state?.isMockMode || checked.current.has(key)) return;
    const product = current.product || current.name;
    if (!product || !current.os_version) return;
    checked.current.add(key);
    checkDeviceFirmware(product, current.os_version)
      .then((r) => {
        if (!r?.updateAvailable || !r.latestVersion) return;
        setFound({ key, version: r.latestVersion });
        notifications.show({
          title: 'Firmware Update Available',
          message: `v${r.latestVersion} is available for your ${modelInText(product)}`,
          autoClose: 8000,
        });
      })
      .catch((e: unknown) => log('warn', `[DeviceInfo] Firmware check failed: ${String(e)}`));
  }, [current, key, state?.isMockMode]);

  const unsupported = device?.controller.unsupportedDevices ?? [];
  if (!current || !state || !device) {
    return (
      <Stack p="md" gap="md" data-testid="device-info-page">
        <Title order={2}>
          {unsupported.length > 0 ? 'No sampler connected' : 'No device connected'}
        </Title>
        <Text>
          Plug your EP in over USB to manage its files, projects and backups. The Sample Editor
          works without one.
        </Text>
        <Group>
          <Button
            onClick={() => {
              void device?.controller.refreshDevices();
              setHelp((h) => !h);
            }}
          >
            Connect Your EP
          </Button>
          {!help && (
            <Button variant="default" onClick={() => navigate('/sample-editor')}>
              Open Sample Editor
            </Button>
          )}
        </Group>
        <Collapse in={help}>
          <Stack gap={2}>
            {connectChecks(isNativeShell()).map((line) => (
              <Text key={line} size="sm">
                {line}
              </Text>
            ))}
          </Stack>
        </Collapse>
        <GettingStarted />
        <NewcomerDemo />
        <OtherDevices names={unsupported} />
        <QuickActions />
      </Stack>
    );
  }

  const product = current.product || current.name;
  const figures = storageFigures(state);
  const update = found && found.key === key ? found.version : null;
  const latest = backup?.latest ?? null;
  const now = backup?.at ?? 0;
  const colour = backupAgeColour(latest ? latest.createdAt : null, now);
  const devices = device.controller.pickableDevices();
  const mode = current.mode
    ? current.mode.charAt(0).toUpperCase() + current.mode.slice(1)
    : 'Unknown';

  return (
    <Stack p="md" gap="md" data-testid="device-info-page">
      <Paper withBorder p="md" data-tour="device-info.identity">
        <Stack gap="xs">
          <Group gap={6}>
            {state.isMockMode ? (
              <>
                <IconCircleFilled size={10} color="var(--mantine-color-violet-6)" />
                <Text size="sm">Demo device, no EP connected</Text>
                <Button
                  size="xs"
                  variant="light"
                  onClick={() => void device.controller.setMockMode(false)}
                >
                  End Demo
                </Button>
              </>
            ) : (
              <>
                <IconCircleFilled size={10} color={DOT.green} />
                <Text size="sm">Connected</Text>
              </>
            )}
            {devices.length > 1 && (
              <Button size="xs" variant="subtle" onClick={openDeviceMenu}>
                {chooseDeviceLabel(devices.length)}
              </Button>
            )}
          </Group>
          <Tooltip label="The model of your connected EP device, read directly over USB MIDI.">
            <Title order={2} data-testid="device-model">
              {product}
            </Title>
          </Tooltip>
          <NicknameEditor key={serial ?? ''} serial={serial} />
          <Group gap="xs">
            <Text size="sm">Firmware v{current.os_version || 'unknown'}</Text>
            {update ? (
              <Tooltip label="Opens the official update tool (needs Google Chrome or Edge)">
                <Button
                  size="xs"
                  variant="light"
                  aria-label={`Firmware update available, version ${update}. Opens the official update tool.`}
                  onClick={() => void openExternal(UPDATE_TOOL)}
                >
                  Update available → v{update}
                </Button>
              </Tooltip>
            ) : (
              current.os_version && <Badge color="green">Up to date</Badge>
            )}
          </Group>
          <Button variant="subtle" size="xs" onClick={() => setDetails((d) => !d)} w="fit-content">
            Device Details
          </Button>
          <Collapse in={details}>
            <Stack gap={2}>
              <Text size="sm">
                Serial Number:{' '}
                <Text span ff="monospace">
                  {current.serial || 'Unknown'}
                </Text>
              </Text>
              <Text size="sm">
                Model Number:{' '}
                <Text span ff="monospace">
                  {current.sku || 'Unknown'}
                </Text>
              </Text>
              <Text size="sm">Bootloader Version: {current.bl_version || 'Unknown'}</Text>
              <Text size="sm">Device Mode: {mode}</Text>
            </Stack>
          </Collapse>
          <Box w={160} h={80} style={{ border: '1px dashed var(--kn-border)', borderRadius: 8 }} />
        </Stack>
      </Paper>

      <Paper withBorder p="md" data-testid="device-storage" data-tour="device-info.storage">
        <Group gap={4}>
          <Tooltip
            multiline
            w={320}
            label="How much of the device memory is in use, and a rough estimate of how many more samples will fit. After a format or a big delete the device tidies up in the background, so its reported figures can lag for a while — they refresh each time you open this view."
          >
            <Title order={4}>Storage</Title>
          </Tooltip>
          <Tooltip
            multiline
            w={320}
            label="After a format or a big delete, the device reclaims space in the background, so these figures can lag until it finishes. They refresh each time you open this view."
          >
            <IconInfoCircle size={14} aria-label="Storage figures may lag after a format" />
          </Tooltip>
        </Group>
        {!figures ? (
          <Text size="sm">Reading storage from the device…</Text>
        ) : (
          <Stack gap={4}>
            <Progress value={figures.percent} color={figures.colour} />
            <Text size="sm" data-testid="device-storage-used">
              {figures.usedText}
            </Text>
            <Text size="sm">{figures.freeText}</Text>
            {figures.countText && <Text size="sm">{figures.countText}</Text>}
            {figures.room !== null && <Text size="sm">{roomText(figures.room)}</Text>}
            {figures.warning && (
              <Text size="sm" c={figures.colour}>
                {figures.warning}
              </Text>
            )}
          </Stack>
        )}
      </Paper>

      <Paper withBorder p="md" data-tour="device-info.backup">
        <Tooltip label="When you last backed this device up. Regular backups keep your projects and samples safe.">
          <Title order={4}>Backup</Title>
        </Tooltip>
        <Group gap={6} data-testid="device-backup-status" data-colour={colour}>
          <IconCircleFilled size={10} color={DOT[colour]} />
          {latest ? (
            <Text size="sm">Device backup: {relativeAge(latest.createdAt, now)}</Text>
          ) : (
            <Stack gap={0}>
              <Text size="sm">No device backup yet</Text>
              <Text size="xs" c="dimmed">
                Back up now so you don&apos;t lose your work.
              </Text>
            </Stack>
          )}
        </Group>
        <Button mt="xs" size="xs" onClick={() => navigate('/backup-restore')}>
          Back Up Now
        </Button>
      </Paper>

      <GettingStarted />
      <OtherDevices names={unsupported} />
      <QuickActions />
    </Stack>
  );
}

/** The demo project card, for someone with no sampler seen here or nothing in the library. */
function NewcomerDemo() {
  const [seen] = useState(samplerEverSeen);
  const [projects, setProjects] = useState<number | null>(null);
  useEffect(() => {
    if (!seen) return;
    let live = true;
    void projectLibrary.list().then((list) => live && setProjects(list.length));
    return () => {
      live = false;
    };
  }, [seen]);
  // Offered to newcomers: nobody has connected a sampler here yet, or the library is empty.
  const offered = !seen || projects === 0;
  return offered ? <DemoProjectCard from="/device-info" /> : null;
}

/** The getting-started checklist, with this computer's connection checks under its connect item. */
function GettingStarted() {
  const navigate = useNavigate();
  return (
    <ChecklistCard
      navigate={navigate}
      replayTour={() => tours().startTour('welcome', true)}
      connectionTips={
        <Stack gap={2}>
          {connectChecks(isNativeShell()).map((line) => (
            <Text key={line} size="sm">
              {line}
            </Text>
          ))}
        </Stack>
      }
    />
  );
}
