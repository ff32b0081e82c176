// The end of the header: the storage meter of the sampler in use and the "Choose Device" chip.
import {
  Badge,
  Box,
  Button,
  Group,
  Menu,
  Popover,
  Progress,
  Text,
  Tooltip,
  UnstyledButton,
  VisuallyHidden,
} from '@mantine/core';
import { notifications } from '@mantine/notifications';
import { IconCheck, IconChevronDown, IconCircleFilled } from '@tabler/icons-react';
import { useEffect, useLayoutEffect, useMemo, useRef, useState } from 'react';
import { DevicePreferences } from '../sampler/devicePreferences';
import { useOptionalDeviceConnection } from '../shell/device/DeviceConnectionProvider';
import {
  activityLabel,
  chipStatus,
  countText,
  displayName,
  headerDevices,
  menuLabel,
  SECOND_DEVICE_TIP_KEY,
  SecondDeviceTip,
  shrunkChipForm,
  spokenLabel,
  storageMeter,
  type ChipNameForm,
  type ChipStatus,
  type TipText,
} from '../shell/device/headerStatus';
import type { DeviceConnectionController } from '../sampler/deviceConnectionController';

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

function tipShownBefore(): boolean {
  try {
    return localStorage.getItem(SECOND_DEVICE_TIP_KEY) === 'shown';
  } catch {
    return false;
  }
}

/** The one-time tip when a second EP is plugged in, the count's ring and what is announced. */
function useSecondDeviceTip(
  controller: DeviceConnectionController | null,
  prefs: DevicePreferences,
) {
  const [tip, setTip] = useState<TipText | null>(null);
  const [ring, setRing] = useState(false);
  const [announce, setAnnounce] = useState('');
  useEffect(() => {
    if (!controller) return;
    const tracker = new SecondDeviceTip();
    let open: TipText | null = null;
    let ringTimer: ReturnType<typeof setTimeout> | undefined;
    const look = {
      serialOfPort: (id: string) => prefs.serialOfPort(id),
      nickname: (serial: string | null) => prefs.nickname(serial),
    };
    const stop = controller.store.subscribe(() => {
      const s = controller.state;
      if (open && s.isTransferring) {
        tracker.putBack(open.otherId);
        open = null;
        setTip(null);
      }
      const step = tracker.step(headerDevices(s, controller.pickableDevices(), look), {
        watching: !s.isMockMode && s.restartHold === null,
        blocked: s.isTransferring || s.isConnecting,
        shownBefore: tipShownBefore(),
      });
      if (step.kind === 'show') {
        open = step.tip;
        setTip(step.tip);
        setAnnounce(step.announce);
        try {
          localStorage.setItem(SECOND_DEVICE_TIP_KEY, 'shown');
        } catch {
          // the tip may then show again on another day
        }
      } else if (step.kind === 'close') {
        open = null;
        setTip(null);
      } else if (step.kind === 'ring') {
        setRing(true);
        setAnnounce(step.announce);
        clearTimeout(ringTimer);
        ringTimer = setTimeout(() => setRing(false), 1_000);
      }
    });
    return () => {
      stop();
      clearTimeout(ringTimer);
    };
  }, [controller, prefs]);
  return { tip, ring, announce, close: () => setTip(null) };
}

/**
 * Fits the chip's name into the room the header leaves: the display name, then the model, then
 * the glyph alone. Any change of the names or of the header's size measures again from the top.
 */
function useChipNameForm(name: string, model: string | null) {
  const nameRef = useRef<HTMLParagraphElement | null>(null);
  const chipRef = useRef<HTMLButtonElement | null>(null);
  const [form, setForm] = useState<ChipNameForm>('name');
  const [room, setRoom] = useState(0);
  useLayoutEffect(() => {
    // eslint-disable-next-line react-hooks/set-state-in-effect
    setForm('name');
  }, [name, model, room]);
  useLayoutEffect(() => {
    const el = nameRef.current;
    if (!el || form === 'glyph') return;
    const next = shrunkChipForm(form, el.scrollWidth > el.clientWidth, !model || model === name);
    if (next !== form) setForm(next);
  }, [form, model, name, room]);
  useEffect(() => {
    const header = chipRef.current?.closest('header') ?? chipRef.current?.parentElement;
    if (!header || typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver(() => setRoom((n) => n + 1));
    observer.observe(header);
    return () => observer.disconnect();
  }, []);
  return { form, nameRef, chipRef };
}

export function DeviceChip({ compact }: { compact: boolean }) {
  const device = useOptionalDeviceConnection();
  // The mark belongs to the EP it was given for: another held EP starts unmarked.
  const [restartedFor, setRestartedFor] = useState<string | null>(null);
  const prefs = useMemo(() => new DevicePreferences(), []);
  const heldId = device?.state.restartHold?.deviceId ?? null;
  const second = useSecondDeviceTip(device?.controller ?? null, prefs);
  const restarted = heldId !== null && restartedFor === heldId;
  const devices = device
    ? headerDevices(device.state, device.controller.pickableDevices(), {
        serialOfPort: (id) => prefs.serialOfPort(id),
        nickname: (serial) => prefs.nickname(serial),
      })
    : [];
  const current = devices.find((d) => d.current) ?? null;
  const name = current ? displayName(current) : 'No EP';
  const { form, nameRef, chipRef } = useChipNameForm(name, current?.model ?? null);
  if (!device) return null;
  const { state, controller } = device;
  const status = chipStatus(state);
  const label = spokenLabel(status, devices);
  const activity = activityLabel(state);
  const count = countText(devices.length);
  const hold = state.restartHold;

  const menu = (
    <Menu position="bottom-end" closeOnItemClick={false} width={300}>
      <Menu.Target>
        <UnstyledButton
          ref={chipRef}
          aria-label={label}
          title={form === 'glyph' ? label : undefined}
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
            minWidth: 0,
          }}
        >
          <IconCircleFilled size={10} color={GLYPH_COLOUR[status]} aria-hidden />
          {form !== 'glyph' && (
            <Text
              ref={nameRef}
              size="sm"
              fw={600}
              truncate="end"
              maw={160}
              miw={0}
              data-testid="device-chip-name"
            >
              {form === 'model' && current ? current.model : name}
            </Text>
          )}
          {devices.length > 1 &&
            (compact ? (
              <Badge size="xs" data-ring={second.ring || undefined}>
                {devices.length}
              </Badge>
            ) : (
              <Text
                size="xs"
                c={second.ring ? 'blue' : 'dimmed'}
                data-ring={second.ring || undefined}
              >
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
  const tip = second.tip;
  return (
    <>
      <Popover
        opened={tip !== null}
        onChange={(o) => !o && second.close()}
        position="bottom-end"
        width={compact ? 'calc(100vw - 32px)' : 360}
        withArrow
        closeOnEscape
      >
        <Popover.Target>
          <Box>{menu}</Box>
        </Popover.Target>
        <Popover.Dropdown aria-label={tip?.title}>
          {tip && (
            <>
              <Text fw={600} size="sm">
                {tip.title}
              </Text>
              <Text size="sm" mt={4}>
                {tip.text}
              </Text>
              <Group justify="flex-end" mt="sm" gap="xs">
                <Button size="xs" variant="default" onClick={second.close}>
                  {tip.keep}
                </Button>
                <Button
                  size="xs"
                  onClick={() => {
                    second.close();
                    const r = controller.switchDevice(tip.otherId);
                    if (!r.ok && r.reason !== 'not-found') switchPaused(r.reason);
                  }}
                >
                  {tip.switchTo}
                </Button>
              </Group>
            </>
          )}
        </Popover.Dropdown>
      </Popover>
      <VisuallyHidden aria-live="polite">{second.announce}</VisuallyHidden>
    </>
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
