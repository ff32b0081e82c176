// The audio inputs as the page lists them: unnamed inputs numbered, loopback devices marked,
// inputs without an id hidden (they could not be chosen again) and counted.
import { isLoopbackLabel } from './config';

export interface MediaDeviceLike {
  deviceId: string;
  groupId: string;
  kind: string;
  label: string;
}

export interface InputOption {
  value: string;
  label: string;
  loopback: boolean;
}

export interface InputListing {
  options: InputOption[];
  hidden: number;
  loopbackPresent: boolean;
}

export function listInputs(devices: readonly MediaDeviceLike[]): InputListing {
  const options: InputOption[] = [];
  let hidden = 0;
  let unnamed = 0;
  for (const d of devices) {
    if (d.kind !== 'audioinput') continue;
    if (!d.deviceId) {
      hidden++;
      continue;
    }
    const loopback = isLoopbackLabel(d.label);
    const label = d.label
      ? loopback
        ? `${d.label} (Loopback)`
        : d.label
      : `Audio Input ${++unnamed}`;
    options.push({ value: d.deviceId, label, loopback });
  }
  return { options, hidden, loopbackPresent: options.some((o) => o.loopback) };
}

/** Same length, and the same id, group, kind and label at every position. */
export function sameDevices(a: readonly MediaDeviceLike[], b: readonly MediaDeviceLike[]): boolean {
  return (
    a.length === b.length &&
    a.every(
      (d, i) =>
        d.deviceId === b[i].deviceId &&
        d.groupId === b[i].groupId &&
        d.kind === b[i].kind &&
        d.label === b[i].label,
    )
  );
}

export const ENUMERATION_TIMEOUT =
  'Audio device enumeration timed out after 10 seconds. Please check your audio settings and try again.';

/** The audio inputs, asking once for access when no label is visible yet. */
export async function enumerateInputs(
  media: Pick<MediaDevices, 'enumerateDevices' | 'getUserMedia'> | undefined,
): Promise<MediaDeviceLike[]> {
  if (!media?.enumerateDevices) throw new Error('Your browser does not support audio input access');
  let timer: ReturnType<typeof setTimeout> | undefined;
  const timeout = new Promise<never>((_, reject) => {
    timer = setTimeout(() => reject(new Error(ENUMERATION_TIMEOUT)), 10_000);
  });
  try {
    return await Promise.race([timeout, listing(media)]);
  } finally {
    clearTimeout(timer);
  }
}

async function listing(media: Pick<MediaDevices, 'enumerateDevices' | 'getUserMedia'>) {
  let devices = (await media.enumerateDevices()).filter((d) => d.kind === 'audioinput');
  if (!devices.some((d) => d.label)) {
    const s = await media.getUserMedia({ audio: true });
    for (const t of s.getTracks()) t.stop();
    devices = (await media.enumerateDevices()).filter((d) => d.kind === 'audioinput');
  }
  if (devices.length === 0) throw new Error('No audio input devices found');
  return devices.map((d) => ({
    deviceId: d.deviceId,
    groupId: d.groupId,
    kind: d.kind,
    label: d.label,
  }));
}
