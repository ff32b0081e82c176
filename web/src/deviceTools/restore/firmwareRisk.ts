// Whether a backup comes from newer firmware than the device runs: older firmware may not read
// its sounds or projects, and only a format mends that, so the user must accept the risk first.

export type FirmwareRiskLevel = 'none' | 'newer' | 'newerMajor';

export type FirmwareRisk =
  | { level: 'none' }
  | { level: 'newer' | 'newerMajor'; backupVersion: string; deviceVersion: string };

function readVersion(text: string | null | undefined): number[] | null {
  const m = /^(\d+)(?:\.(\d+))?(?:\.(\d+))?/.exec((text ?? '').trim());
  if (!m) return null;
  return [Number(m[1]), Number(m[2] ?? 0), Number(m[3] ?? 0)];
}

export function firmwareRisk(
  backupVersion: string | null | undefined,
  deviceVersion: string | null | undefined,
): FirmwareRisk {
  const backup = readVersion(backupVersion);
  const device = readVersion(deviceVersion);
  if (!backup || !device) return { level: 'none' };
  const i = backup.findIndex((part, k) => part !== device[k]);
  if (i < 0 || backup[i] < device[i]) return { level: 'none' };
  return {
    level: i === 0 ? 'newerMajor' : 'newer',
    backupVersion: backup.join('.'),
    deviceVersion: device.join('.'),
  };
}

/** The same risk: same level and both versions, so an accepted risk covers only what was shown. */
export function sameRisk(a: FirmwareRisk | null | undefined, b: FirmwareRisk | null | undefined) {
  if (!a || !b || a.level !== b.level) return false;
  if (a.level === 'none' || b.level === 'none') return true;
  return a.backupVersion === b.backupVersion && a.deviceVersion === b.deviceVersion;
}
