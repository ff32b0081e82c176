// The diagnostic ZIP for support: a summary of the installation, this session's log and the
// native log files of the last days.
import { strToU8, zipSync } from 'fflate';
import { analyticsSettings } from '../platform/analytics';
import { getAppVersion } from '../platform/appInfo';
import { isNativeShell } from '../platform/bridge';
import { formatBytesBinary } from '../platform/bytes';
import { seam } from '../platform/frame/seams';
import { readPreviousLogs, type LogFile } from '../platform/nativeLogs';
import { os } from '../platform/native';
import { sessionDuration, sessionLogCount, sessionLogText, isDebugLogging } from '../platform/log';
import { readRecord } from '../platform/keyValueStorage';

export interface DeviceDetails {
  product?: string;
  serial?: string;
  osVersion?: string;
  softwareVersion?: string;
  sku?: string;
}

export interface SupportFacts {
  now: Date;
  version: string;
  duration: string;
  verbose: boolean;
  telemetry: { enabled: boolean; machineId: string } | null;
  device: DeviceDetails | null;
  tosAccepted: boolean;
  tosAcceptedAt: string | null;
  system: { platform: string; arch: string; version: string };
  cache: { count: number; bytes: number };
  browser: { userAgent: string; language: string; online: boolean };
}

/** Sources the other areas fill: the connected sampler and the device sample cache. */
export const diagnosticSources = seam('diagnosticSources', {
  device: (): DeviceDetails | null => null,
  cache: async (): Promise<{ count: number; bytes: number }> => ({ count: 0, bytes: 0 }),
});

export function supportInfoText(f: SupportFacts): string {
  const d = f.device;
  const lines = [
    '=== Kestrin Support Log ===',
    `Generated: ${f.now.toISOString()}`,
    '',
    '--- Application Info ---',
    `Version: ${f.version}`,
    'Product: Kestrin',
    `Session Duration: ${f.duration}`,
    `Verbose Logging: ${f.verbose ? 'Enabled' : 'Disabled'}`,
    '',
    '--- Analytics Correlation ---',
    `Machine ID: ${f.telemetry?.machineId || 'N/A'}`,
    `Telemetry: ${f.telemetry === null ? 'Unknown' : f.telemetry.enabled ? 'Enabled' : 'Disabled'}`,
    '',
    '--- Connected Device ---',
    ...(d
      ? [
          `Device: ${d.product || 'Unknown'}`,
          `Serial: ${d.serial || 'N/A'}`,
          `Firmware: v${d.osVersion || d.softwareVersion || 'N/A'}`,
          `SKU: ${d.sku || 'N/A'}`,
        ]
      : ['Device: Not connected']),
    '',
    '--- Legal Acceptance ---',
    `Terms of Service Accepted: ${f.tosAccepted ? 'Yes' : 'No'}`,
    `ToS Acceptance Date: ${f.tosAcceptedAt || 'N/A'}`,
    '',
    '--- System Info ---',
    `Platform: ${f.system.platform}`,
    `Architecture: ${f.system.arch}`,
    `OS Version: ${f.system.version}`,
    '',
    '--- Cache Statistics ---',
    `Cached Samples: ${f.cache.count}`,
    `Cache Size: ${formatBytesBinary(f.cache.bytes, 2)}`,
    '',
    '--- Browser Info ---',
    `User Agent: ${f.browser.userAgent}`,
    `Language: ${f.browser.language}`,
    `Online: ${f.browser.online}`,
    '',
    '--- Additional Notes ---',
    '(Add any relevant information about the issue you are experiencing)',
    '',
  ];
  return lines.join('\n');
}

export function sessionLogFile(count: number, duration: string, text: string): string {
  return `=== Current Session (${count} entries, duration: ${duration}) ===\n\n${text}`;
}

export function diagnosticZipName(now: Date): string {
  return `kestrin-support-${now.toISOString().slice(0, 10)}.zip`;
}

export function buildDiagnosticZip(
  facts: SupportFacts,
  sessionFile: string,
  previous: LogFile[],
): Uint8Array {
  const files: Record<string, Uint8Array> = {
    'support-info.txt': strToU8(supportInfoText(facts)),
    'current-session.log': strToU8(sessionFile),
  };
  for (const f of previous) files[f.filename] = strToU8(f.content);
  return zipSync(files, { level: 6 });
}

async function legalAcceptance(): Promise<{ accepted: boolean; at: string | null }> {
  try {
    const accepted = await readRecord<boolean>('legal.dat', 'tos_accepted', 'kestrin_tos_accepted');
    const at = await readRecord<string>('legal.dat', 'tos_accepted_at', 'kestrin_tos_accepted_at');
    return { accepted: accepted === true || String(accepted) === 'true', at: at ?? null };
  } catch {
    return { accepted: false, at: null };
  }
}

async function systemInfo() {
  if (!isNativeShell()) return { platform: 'web', arch: 'unknown', version: 'unknown' };
  const safe = (p: Promise<string>) => p.then(String).catch(() => 'unknown');
  const [platform, arch, version] = await Promise.all([
    safe(os.platform()),
    safe(os.arch()),
    safe(os.version()),
  ]);
  return { platform, arch, version };
}

/** Everything the ZIP needs, read now. */
export async function gatherSupportFacts(now = new Date()): Promise<SupportFacts> {
  const [version, telemetry, legal, system, cache] = await Promise.all([
    getAppVersion(),
    analyticsSettings(),
    legalAcceptance(),
    systemInfo(),
    diagnosticSources.cache().catch(() => ({ count: 0, bytes: 0 })),
  ]);
  const device = (() => {
    try {
      return diagnosticSources.device();
    } catch {
      return null;
    }
  })();
  return {
    now,
    version,
    duration: sessionDuration(),
    verbose: isDebugLogging(),
    telemetry,
    device,
    tosAccepted: legal.accepted,
    tosAcceptedAt: legal.at,
    system,
    cache,
    browser: {
      userAgent: navigator.userAgent,
      language: navigator.language,
      online: navigator.onLine,
    },
  };
}

export async function makeDiagnosticZip(
  now = new Date(),
): Promise<{ name: string; bytes: Uint8Array }> {
  const facts = await gatherSupportFacts(now);
  const session = sessionLogFile(sessionLogCount(), sessionDuration(), sessionLogText());
  const previous = await readPreviousLogs(7);
  return { name: diagnosticZipName(now), bytes: buildDiagnosticZip(facts, session, previous) };
}
