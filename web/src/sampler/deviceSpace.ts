// Whether a write fits in a sampler's free space, and the one way every flow words the answer.
// Other transfers' bookings are taken off the free space first, so two sends that each fit on
// their own cannot together overfill the device.
import { formatBytesDecimal } from '../platform/bytes';

export type DeviceSpaceCheck =
  | { status: 'fits'; neededBytes: number; freeBytes: number; spareBytes: number }
  | {
      status: 'doesNotFit';
      neededBytes: number;
      requiredBytes: number;
      freeBytes: number;
      shortByBytes: number;
      reservedBytes?: number;
      deviceFreeBytes?: number;
    }
  | { status: 'unknown'; reason: 'freeSpaceUnknown' | 'invalidInput'; neededBytes: number };

const NBSP = '\u00a0';

const isByteFigure = (v: unknown): v is number =>
  typeof v === 'number' && Number.isFinite(v) && v >= 0 && v <= Number.MAX_SAFE_INTEGER;

/**
 * `headroomBytes` is space the device keeps for its own files: it is required on top of the
 * write's own bytes.
 */
export function checkDeviceSpace(
  neededBytes: number,
  freeBytes?: number | null,
  reservedBytes?: number | null,
  headroomBytes?: number | null,
): DeviceSpaceCheck {
  if (!isByteFigure(neededBytes))
    return { status: 'unknown', reason: 'invalidInput', neededBytes: 0 };
  const needed = Math.ceil(neededBytes);
  const invalid = { status: 'unknown', reason: 'invalidInput', neededBytes: needed } as const;
  if (reservedBytes != null && !isByteFigure(reservedBytes)) return invalid;
  if (headroomBytes != null && !isByteFigure(headroomBytes)) return invalid;
  if (freeBytes == null)
    return { status: 'unknown', reason: 'freeSpaceUnknown', neededBytes: needed };
  if (!isByteFigure(freeBytes)) return invalid;
  const reserved = Math.ceil(reservedBytes ?? 0);
  const required = needed + Math.ceil(headroomBytes ?? 0);
  const deviceFree = Math.floor(freeBytes);
  const free = Math.max(0, deviceFree - reserved);
  if (required <= free)
    return { status: 'fits', neededBytes: needed, freeBytes: free, spareBytes: free - required };
  return {
    status: 'doesNotFit',
    neededBytes: needed,
    requiredBytes: required,
    freeBytes: free,
    shortByBytes: required - free,
    ...(reserved > 0 ? { reservedBytes: reserved, deviceFreeBytes: deviceFree } : {}),
  };
}

/** True when the write would fit once the other transfers end. */
export function bookedByAnotherTransfer(check: DeviceSpaceCheck): boolean {
  return (
    check.status === 'doesNotFit' &&
    (check.reservedBytes ?? 0) > 0 &&
    check.requiredBytes <= (check.deviceFreeBytes ?? 0)
  );
}

/** A figure on the display grid: whole bytes below 1 KB, else steps of a tenth of its unit
 * below 100 units and of a whole unit from there. */
function onGrid(bytes: number, up: boolean): number {
  const round = up ? Math.ceil : Math.floor;
  if (bytes < 1000) return round(bytes);
  const unit = [1e12, 1e9, 1e6, 1e3].find((u) => u <= bytes)!;
  const step = bytes >= 100 * unit ? unit : unit / 10;
  return round(bytes / step) * step;
}

const figure = (bytes: number, up: boolean) =>
  formatBytesDecimal(onGrid(bytes, up)).replace(' ', NBSP);

/** The sentence for a write that does not fit; nothing otherwise. */
export function deviceSpaceMessage(
  check: DeviceSpaceCheck,
  deviceName?: string | null,
  hint?: string | null,
): string | undefined {
  if (check.status !== 'doesNotFit') return undefined;
  const device = deviceName ? `the ${deviceName.replace(/ /g, NBSP)}` : 'the device';
  let message: string;
  if (bookedByAnotherTransfer(check)) {
    message = `Another transfer is using ${figure(check.reservedBytes ?? 0, true)} of ${device}'s space. Nothing was sent. Try again when it finishes.`;
  } else {
    const need = onGrid(check.requiredBytes, true);
    const free = onGrid(check.freeBytes, false);
    const toFree = Math.max(need - free, check.shortByBytes);
    message =
      check.requiredBytes > check.neededBytes
        ? `This needs ${figure(check.neededBytes, true)}, plus space ${device} keeps for its own files: ${figure(need, true)} in all. Only ${figure(free, false)} is free now. Nothing was sent. Free up ${figure(toFree, true)} and try again.`
        : `This needs ${figure(need, true)} but only ${figure(free, false)} is free on ${device}. Nothing was sent. Free up ${figure(toFree, true)} and try again.`;
  }
  return hint ? `${message} ${hint}` : message;
}

export interface DeviceSpaceNotice {
  title: 'Another Transfer Is Running' | 'Not Enough Space';
  color: 'yellow' | 'red';
  /** How assistive technology announces it. */
  role: 'status' | 'alert';
  message: string;
}

export function deviceSpaceNotice(
  check: DeviceSpaceCheck,
  deviceName?: string | null,
  hint?: string | null,
): DeviceSpaceNotice | undefined {
  const message = deviceSpaceMessage(check, deviceName, hint);
  if (message === undefined) return undefined;
  return bookedByAnotherTransfer(check)
    ? { title: 'Another Transfer Is Running', color: 'yellow', role: 'status', message }
    : { title: 'Not Enough Space', color: 'red', role: 'alert', message };
}

/** "Uses 12.3 MB of 40 MB free" for a write that fits. */
export function deviceSpaceUsageLine(check: DeviceSpaceCheck): string | undefined {
  if (check.status !== 'fits') return undefined;
  return `Uses ${formatBytesDecimal(check.neededBytes)} of ${formatBytesDecimal(check.freeBytes)} free`;
}
