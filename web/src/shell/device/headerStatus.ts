// What the header says about the sampler in use: the chip's status, its device list and labels,
// and the storage meter's figures. Plain functions of the connection state, so the view only
// draws them.
import { formatBytesBinary } from '../../platform/bytes';
import type { DeviceConnectionState, ListedDevice } from '../../sampler/deviceConnectionController';
import { modelFromName } from '../../sampler/models';
import { plural } from '../../platform/plural';

export const SAMPLE_LIMIT = 999;
const MIB = 1024 * 1024;

export type ChipStatus = 'demo' | 'needs-restart' | 'connecting' | 'busy' | 'connected' | 'none';

export const STATUS_WORDS: Record<ChipStatus, string> = {
  connected: 'connected',
  connecting: 'connecting',
  busy: 'busy',
  'needs-restart': 'needs restart',
  demo: 'demo device',
  none: 'none connected',
};

export function chipStatus(s: DeviceConnectionState): ChipStatus {
  if (s.isMockMode) return 'demo';
  if (!s.isConnected && s.restartHold) return 'needs-restart';
  if (s.isConnecting) return 'connecting';
  if (s.isTransferring) return 'busy';
  if (s.isConnected) return 'connected';
  return 'none';
}

export function activityLabel(s: DeviceConnectionState): string | null {
  if (s.isTransferring) return 'Transferring';
  if (s.isReadingInBackground) return 'Reading Sounds';
  return null;
}

export interface HeaderDevice {
  id: string;
  model: string;
  serial: string | null;
  nickname: string | null;
  notResponding: boolean;
  connecting: boolean;
  current: boolean;
}

export interface DeviceLookups {
  /** The serial remembered for a port, when the device is not the current one. */
  serialOfPort(id: string): string | null;
  nickname(serial: string | null): string | null;
}

function modelKey(name: string): string {
  return modelFromName(name) ?? name;
}

/** The samplers the chip lists, the current one first. */
export function headerDevices(
  s: DeviceConnectionState,
  pickable: readonly ListedDevice[],
  look: DeviceLookups,
): HeaderDevice[] {
  const current = s.currentDevice;
  const entry = (d: { id: string; name: string }, serial: string | null): HeaderDevice => ({
    id: d.id,
    model: modelKey(d.name),
    serial,
    nickname: look.nickname(serial),
    notResponding: s.notResponding.includes(d.id),
    connecting: s.isConnecting && s.connectingId === d.id,
    current: current?.id === d.id,
  });
  if (s.isMockMode && current)
    return [{ ...entry(current, current.serial ?? null), nickname: 'Demo', current: true }];
  if (!s.isConnected && s.restartHold) {
    const held = s.restartHold;
    return [entry({ id: held.deviceId, name: held.deviceName }, look.serialOfPort(held.deviceId))];
  }
  const list = pickable.map((d) =>
    entry(d, d.id === current?.id ? (current.serial ?? null) : look.serialOfPort(d.id)),
  );
  if (current && !list.some((d) => d.id === current.id))
    list.unshift(entry(current, current.serial ?? null));
  list.sort((a, b) => Number(b.current) - Number(a.current));
  return list;
}

export const displayName = (d: HeaderDevice): string => d.nickname ?? d.model;

export function menuLabel(d: HeaderDevice): string {
  const tail = d.serial ? ` · ${d.serial.slice(-4).toUpperCase()}` : '';
  if (d.nickname) return `${d.nickname} (${d.model}${tail})`;
  return `${d.model}${tail}`;
}

/** What the chip shows of the EP in use: its display name, its model, or only the glyph. */
export type ChipNameForm = 'name' | 'model' | 'glyph';

/**
 * The next smaller form after the shown one overflowed its room; a name that is already the
 * model goes straight to the glyph. Nothing overflowing keeps the form.
 */
export function shrunkChipForm(
  form: ChipNameForm,
  overflows: boolean,
  nameIsModel: boolean,
): ChipNameForm {
  if (!overflows || form === 'glyph') return form;
  return form === 'name' && !nameIsModel ? 'model' : 'glyph';
}

export const countText = (n: number): string => plural(n, 'EP');

export function spokenLabel(status: ChipStatus, devices: readonly HeaderDevice[]): string {
  const end = '. Choose Device';
  if (devices.length === 0) return `No EP${end}`;
  if (status === 'none') return `No EP in use, ${countText(devices.length)}${end}`;
  const current = devices.find((d) => d.current) ?? devices[0];
  const parts = [displayName(current), STATUS_WORDS[status]];
  if (devices.length > 1)
    parts.push(`${devices.indexOf(current) + 1} of ${countText(devices.length)}`);
  return `${parts.join(', ')}${end}`;
}

// ---- storage meter ------------------------------------------------------------------------------

function versionAtLeast(version: string, min: number[]): boolean {
  const parts = version.split('.').map((p) => parseInt(p, 10) || 0);
  for (let i = 0; i < min.length; i++) {
    const a = parts[i] ?? 0;
    if (a !== min[i]) return a > min[i];
  }
  return true;
}

export interface StorageMeter {
  capacity: number;
  estimated: boolean;
  used: number;
  usedKnown: boolean;
  percent: number;
  free: number;
  word: 'Low' | 'Critical' | null;
  colour: 'red' | 'yellow' | 'primary';
  countText: string;
  percentText: string;
  ariaLabel: string;
  tooltip: string[];
}

export function storageMeter(s: DeviceConnectionState): StorageMeter {
  const device = s.currentDevice;
  const estimated = s.storageCapacity === null;
  const capacity =
    s.storageCapacity ??
    (versionAtLeast(device?.os_version ?? '0', [1, 0, 5]) ? 122 * MIB : 120 * MIB);
  const used = s.storageUsed ?? 0;
  const percent = capacity > 0 ? Math.min(100, (used / capacity) * 100) : 0;
  const free = s.storageFree ?? Math.max(0, capacity - used);
  const word = percent >= 90 ? 'Critical' : percent >= 75 ? 'Low' : null;
  const usedKnown = s.storageUsed !== null;
  const count = s.sampleCount === null ? '...' : String(s.sampleCount);
  const percentText = usedKnown ? `${Math.round(percent)}%` : '...';
  const tooltip = usedKnown
    ? [
        s.sampleCount === null
          ? 'Samples: loading...'
          : `Samples: ${s.sampleCount} / ${SAMPLE_LIMIT}`,
        `Storage: ${formatBytesBinary(used)} / ${formatBytesBinary(capacity)}`,
        `Free: ${formatBytesBinary(free)}`,
      ]
    : ['Loading storage info...'];
  if (usedKnown && estimated)
    tooltip.push(
      modelFromName(device?.product ?? device?.name) === 'EP-133'
        ? 'Total is an estimate: EP-133 units have 64 MB or 128 MB.'
        : 'Total is an estimate until the device reports it.',
    );
  return {
    capacity,
    estimated,
    used,
    usedKnown,
    percent,
    free,
    word,
    colour: percent >= 90 ? 'red' : percent >= 75 ? 'yellow' : 'primary',
    countText: `${count} / ${SAMPLE_LIMIT}`,
    percentText,
    ariaLabel: `Storage usage: ${Math.round(percent)}%${word ? ` - ${word}` : ''}`,
    tooltip,
  };
}

// ---- the second-device tip ------------------------------------------------------------------------

export const SECOND_DEVICE_TIP_KEY = 'kestrin_second_device_tip';

export interface TipText {
  title: string;
  text: string;
  keep: string;
  switchTo: string;
  otherId: string;
}

function sentenceName(d: HeaderDevice, start: boolean): string {
  if (d.nickname) return d.nickname;
  return `${start ? 'The' : 'the'} ${d.model}`;
}

export function tipText(other: HeaderDevice, current: HeaderDevice, count: number): TipText {
  return {
    title: `${countText(count)} Connected`,
    text: `${sentenceName(other, true)} is plugged in. You're still using ${sentenceName(current, false)}. Choose which EP to use here, any time.`,
    keep: `Keep ${displayName(current)}`,
    switchTo: `Switch to ${displayName(other)}`,
    otherId: other.id,
  };
}

export type TipStep =
  | { kind: 'none' }
  | { kind: 'ring'; announce: string }
  | { kind: 'show'; tip: TipText; announce: string }
  | { kind: 'close' };

/**
 * Watches the listed samplers: the first time a second one appears the tip waits for a quiet
 * moment and shows once (the flag remembers it); later arrivals only make the count ring.
 */
export class SecondDeviceTip {
  private seen: Set<string> | null = null;
  private other: string | null = null;
  private open = false;

  step(
    devices: readonly HeaderDevice[],
    o: { watching: boolean; blocked: boolean; shownBefore: boolean },
  ): TipStep {
    if (!o.watching) return { kind: 'none' };
    const ids = devices.map((d) => d.id);
    const before = this.seen;
    this.seen = new Set(ids);
    if (this.open && devices.length < 2) {
      this.open = false;
      return { kind: 'close' };
    }
    const current = devices.find((d) => d.current);
    if (before && devices.length >= 2) {
      const fresh = devices.filter((d) => !before.has(d.id) && !d.current);
      if (fresh.length > 0) {
        if (!o.shownBefore) this.other = fresh[fresh.length - 1].id;
        else return { kind: 'ring', announce: `${countText(devices.length)} connected.` };
      }
    }
    if (this.other === null || o.blocked || !current) return { kind: 'none' };
    const other = devices.find((d) => d.id === this.other);
    this.other = null;
    if (!other) return { kind: 'none' };
    this.open = true;
    const tip = tipText(other, current, devices.length);
    return { kind: 'show', tip, announce: tip.text };
  }

  /** An activity started while the tip was open: it waits again. */
  putBack(otherId: string): void {
    this.open = false;
    this.other = otherId;
  }

  closed(): void {
    this.open = false;
  }
}
