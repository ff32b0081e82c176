// The end of the header: the storage meter of the sampler in use and the "Choose Device" chip.
import { Badge, Box, Group, Menu, Progress, Text, Tooltip, UnstyledButton } from '@mantine/core';
import { notifications } from '@mantine/notifications';
import { IconCheck, IconChevronDown, IconCircleFilled } from '@tabler/icons-react';
import { useMemo, useState } from 'react';
import { DevicePreferences } from '../sampler/devicePreferences';
import { useOptionalDeviceConnection } from '../shell/device/DeviceConnectionProvider';
import {
  activityLabel,
  chipStatus,
  countText,
  displayName,
  headerDevices,
  menuLabel,
  spokenLabel,
  storageMeter,
  type ChipStatus,
} from '../shell/device/headerStatus';

const TRANSFER_REASON = 'A transfer is running. You can switch devices when it finishes.';

const GLYPH_COLOUR: Record<ChipStatus, string> = {
  connected: 'var(--mantine-color-green-6)',
  busy: 'var(--mantine-color-blue-6)',
  connecting: 'var(--mantine-color-yellow-6)',
  'needs-restart': 'var(--mantine-color-red-6)',
  demo: 'var(--mantine-color-violet-6)',
  none: 'var(--mantine-color-gray-5)',
};

function switchPaused(reason: string): void {
  notifications.show({
    color: 'yellow',
    title: 'Switch Paused',
    message:
      reason === 'connecting'
        ? 'Connecting to a device. You can switch once it has connected.'
        : TRANSFER_REASON,
  });
}

export function StorageMeterView() {
  const device = useOptionalDeviceConnection();
  if (!device) return null;
  const { state } = device;
  if (!state.isConnected || state.isMockMode) return null;
  const m = storageMeter(state);
  const colour = m.colour === 'primary' ? undefined : m.colour;
  return (
    <Tooltip
      multiline
      label={m.tooltip.map((line) => (
        <div key={line}>{line}</div>
      ))}
    >
      <Group gap={6} wrap="nowrap" data-testid="storage-meter">
        <Text size="xs" data-testid="storage-count">
          {m.countText}
        </Text>
        <Progress
          w={64}
          value={m.usedKnown ? m.percent : 100}
          color={colour}
          animated={!m.usedKnown}
          aria-label={m.ariaLabel}
        />
        <Text size="xs" data-testid="storage-percent">
          {m.percentText}
        </Text>
        {m.word && (
          <Text size="xs" c={m.word === 'Critical' ? 'red' : 'yellow'} role="status">
            {m.word}
          </Text>
        )}
      </Group>
    </Tooltip>
  );
}

export function DeviceChip({ compact }: { compact: boolean }) {
  const device = useOptionalDeviceConnection();
  // The mark belongs to the EP it was given for: another held EP starts unmarked.
  const [restartedFor, setRestartedFor] = useState<string | null>(null);
  const prefs = useMemo(() => new DevicePreferences(), []);
  const heldId = device?.state.restartHold?.deviceId ?? null;
  const restarted = heldId !== null && restartedFor === heldId;
  if (!device) return null;
  const { state, controller } = device;
  const status = chipStatus(state);
  const devices = headerDevices(state, controller.pickableDevices(), {
    serialOfPort: (id) => prefs.serialOfPort(id),
    nickname: (serial) => prefs.nickname(serial),
  });
  const current = devices.find((d) => d.current) ?? null;
  const name = current ? displayName(current) : 'No EP';
  const label = spokenLabel(status, devices);
  const activity = activityLabel(state);
  const count = countText(devices.length);
  const hold = state.restartHold;

  return (
    <Menu position="bottom-end" closeOnItemClick={false} width={300}>
      <Menu.Target>
        <UnstyledButton
          aria-label={label}
          data-testid="device-chip"
          data-tour="welcome.connection"
          data-status={status}
          style={{
            display: 'flex',
            alignItems: 'center',
            gap: 6,
            padding: '4px 8px',
            borderRadius: 6,
            border: '1px solid var(--kn-border)',
          }}
        >
          <IconCircleFilled size={10} color={GLYPH_COLOUR[status]} aria-hidden />
          <Text size="sm" fw={600} truncate="end" maw={160} data-testid="device-chip-name">
            {name}
          </Text>
          {devices.length > 1 &&
            (compact ? (
              <Badge size="xs">{devices.length}</Badge>
            ) : (
              <Text size="xs" c="dimmed">
                {count}
              </Text>
            ))}
          <IconChevronDown size={14} aria-hidden />
        </UnstyledButton>
      </Menu.Target>
      <Menu.Dropdown>
        {state.isMockMode ? (
          <>
            <Menu.Label>Demo device, no EP connected</Menu.Label>
            <Menu.Item onClick={() => void controller.setMockMode(false)}>End Demo</Menu.Item>
          </>
        ) : hold && !state.isConnected ? (
          <>
            <Menu.Label>Choose Device</Menu.Label>
            {devices.map((d) => (
              <Menu.Item key={d.id} disabled>
                {menuLabel(d)}
              </Menu.Item>
            ))}
            <Menu.Item
              leftSection={restarted ? <IconCheck size={14} /> : undefined}
              onClick={() => setRestartedFor(heldId)}
            >
              {restarted ? 'Restarted' : "I've Restarted It"}
            </Menu.Item>
            <Tooltip
              disabled={restarted}
              label={`Restart your ${hold.deviceName} first, then choose I've Restarted It.`}
            >
              <div>
                <Menu.Item
                  disabled={!restarted}
                  onClick={() => {
                    const r = controller.reconnectAfterRestart();
                    if (!r.ok && r.reason !== 'not-found') switchPaused(r.reason);
                  }}
                >
                  Connect Again
                </Menu.Item>
              </div>
            </Tooltip>
            <Box px="sm" py={4}>
              <Text size="xs" c="dimmed">
                Turn your EP off and on again. It connects by itself when it&apos;s back on. If it
                doesn&apos;t, choose I&apos;ve Restarted It, then Connect Again.
              </Text>
            </Box>
          </>
        ) : devices.length === 0 ? (
          <>
            {!compact && <Menu.Label>Choose Device</Menu.Label>}
            <Tooltip label="Try these checks.">
              <div>
                <Menu.Item disabled>No EP device connected</Menu.Item>
              </div>
            </Tooltip>
          </>
        ) : (
          <>
            <Menu.Label>
              Choose Device
              {devices.length > 1 ? ` · ${count} connected` : ''}
            </Menu.Label>
            {devices.map((d) => {
              const blocked = !d.current && state.isTransferring;
              const description = d.current
                ? `In Use${activity ? ` · ${activity}` : ''}`
                : d.connecting
                  ? 'Connecting…'
                  : d.notResponding
                    ? 'Not responding. Choose it to try again.'
                    : blocked
                      ? TRANSFER_REASON
                      : null;
              return (
                <Menu.Item
                  key={d.id}
                  disabled={blocked}
                  leftSection={d.current ? <IconCheck size={14} /> : <span style={{ width: 14 }} />}
                  onClick={() => {
                    if (d.current) return;
                    const r = controller.switchDevice(d.id);
                    if (!r.ok && r.reason !== 'not-found') switchPaused(r.reason);
                  }}
                >
                  <Text size="sm">{menuLabel(d)}</Text>
                  {description && (
                    <Text size="xs" c="dimmed">
                      {description}
                    </Text>
                  )}
                </Menu.Item>
              );
            })}
          </>
        )}
      </Menu.Dropdown>
    </Menu>
  );
}

export function DeviceStatus({ compact, path }: { compact: boolean; path: string }) {
  return (
    <Group gap="xs" wrap="nowrap">
      {!compact && <StorageMeterView />}
      {path !== '/ep-2350' && <DeviceChip compact={compact} />}
    </Group>
  );
}
