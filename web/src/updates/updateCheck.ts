// Asking the update service whether a newer version exists: the reply, its 300-second cache, the
// dismissal of a recommended update, and the download that fits this machine.
import { DISTRIBUTION_CHANNEL } from '../platform/buildSettings';
import { log } from '../platform/log';
import type { HttpRequest, HttpResponse } from '../platform/http';
import { responseJson } from '../platform/http';
import { PRODUCT_SITE } from '../platform/links';

export interface DownloadEntry {
  url: string;
  size?: number;
  sha256: string;
  /** Base64 Ed25519 signature of the file by the build's update key. */
  signature?: string;
}

export interface UpdateInfo {
  updateAvailable: boolean;
  latestVersion: string;
  currentVersion: string;
  severity?: string;
  message?: string;
  releaseNotes?: string;
  downloads?: Record<string, Record<string, DownloadEntry>>;
}

export const CACHE_KEY = 'kestrin_update_cache';
export const DISMISSED_KEY = 'kestrin_dismissed_update';
export const CACHE_MS = 300_000;
export const DISMISS_MS = 604_800_000;
/** A service that does not answer must not leave the check (and its buttons) busy for good. */
export const CHECK_TIMEOUT_MS = 15_000;

export interface UpdateEnv {
  request: (r: HttpRequest) => Promise<HttpResponse>;
  storage: Pick<Storage, 'getItem' | 'setItem' | 'removeItem'>;
  now: () => number;
  appVersion: () => Promise<string>;
  /** The operating-system platform and processor architecture names. */
  platform: () => Promise<string>;
  arch: () => Promise<string>;
  /** Whether this is a build whose store updates the application. */
  storeBuild: () => Promise<boolean>;
  serviceBase?: string;
}

/** A build whose store updates the application (iOS always, Android from the Play store). */
export function isStoreBuild(platform: string, channel = DISTRIBUTION_CHANNEL): boolean {
  return platform === 'ios' || (platform === 'android' && channel === 'play');
}

/**
 * How the update dialog's "Download Update" behaves: a store build only closes it; a build that
 * can verify a download (a desktop one inside the shell, with the update signing key) downloads
 * and verifies it; every other build opens the download's page in the browser, as the browser
 * build does, rather than fetch a file it could never verify.
 */
export function updateDialogMode(
  platform: string,
  nativeShell: boolean,
  publicKey: string,
): 'download' | 'browser' | 'store' {
  if (isStoreBuild(platform)) return 'store';
  return nativeShell && platform !== 'android' && publicKey !== '' ? 'download' : 'browser';
}

/** Whether this program checks for updates itself: inside the shell, on desktops and Android. */
export function updateChecksOffered(platform: string, nativeShell: boolean): boolean {
  return nativeShell && platform !== 'ios' && !isStoreBuild(platform);
}

function message(e: unknown): string {
  return e instanceof Error ? e.message : String(e);
}

function readCache(env: UpdateEnv): UpdateInfo | null {
  try {
    const text = env.storage.getItem(CACHE_KEY);
    if (!text) return null;
    const c = JSON.parse(text) as { data?: unknown; timestamp?: unknown };
    if (typeof c.timestamp !== 'number' || !isUpdateInfo(c.data)) return null;
    const age = env.now() - c.timestamp;
    return age >= 0 && age < CACHE_MS ? normaliseUpdateInfo(c.data) : null;
  } catch (e) {
    log('warn', `[Update] Failed to read update cache: ${message(e)}`);
    return null;
  }
}

function writeCache(env: UpdateEnv, data: UpdateInfo) {
  try {
    env.storage.setItem(CACHE_KEY, JSON.stringify({ data, timestamp: env.now() }));
  } catch (e) {
    log('warn', `[Update] Failed to cache update info: ${message(e)}`);
  }
}

export function clearUpdateCache(env: Pick<UpdateEnv, 'storage'>): void {
  try {
    env.storage.removeItem(CACHE_KEY);
  } catch {
    // A cache that cannot be removed expires on its own.
  }
}

export function isUpdateInfo(v: unknown): v is UpdateInfo {
  if (typeof v !== 'object' || v === null) return false;
  const r = v as Record<string, unknown>;
  return (
    typeof r.updateAvailable === 'boolean' &&
    typeof r.latestVersion === 'string' &&
    typeof r.currentVersion === 'string'
  );
}

/** Keeps the optional fields only when they have their types, so nothing else is drawn. */
export function normaliseUpdateInfo(r: UpdateInfo): UpdateInfo {
  const out: UpdateInfo = {
    updateAvailable: r.updateAvailable,
    latestVersion: r.latestVersion,
    currentVersion: r.currentVersion,
  };
  for (const k of ['severity', 'message', 'releaseNotes'] as const)
    if (typeof r[k] === 'string') out[k] = r[k];
  if (typeof r.downloads === 'object' && r.downloads !== null && !Array.isArray(r.downloads))
    out.downloads = r.downloads;
  return out;
}

/** Asks the service (or the cache); throws with the failure. */
export async function checkForUpdates(env: UpdateEnv, skipCache: boolean): Promise<UpdateInfo> {
  if (await env.storeBuild()) {
    const v = await env.appVersion();
    return { updateAvailable: false, latestVersion: v, currentVersion: v };
  }
  log('info', `[Update] Checking for updates: skipCache=${skipCache}`);
  try {
    if (!skipCache) {
      const cached = readCache(env);
      if (cached) {
        log('info', `[Update] Returning cached update info: ${JSON.stringify(cached)}`);
        return cached;
      }
    }
    const [version, platform, arch] = await Promise.all([
      env.appVersion(),
      env.platform(),
      env.arch(),
    ]);
    const query = new URLSearchParams({ current_version: version, platform, arch });
    const r = await env.request({
      url: `${env.serviceBase ?? PRODUCT_SITE}/api/updates/kestrin?${query.toString()}`,
      headers: { Accept: 'application/json' },
      timeoutMs: CHECK_TIMEOUT_MS,
    });
    if (!r.ok) {
      log('error', `[Update] Update check HTTP error: status=${r.status}`);
      throw new Error(`Update check failed: ${r.status}`);
    }
    let data: unknown;
    try {
      data = responseJson(r);
    } catch {
      data = null;
    }
    if (!isUpdateInfo(data)) {
      log('error', '[Update] Invalid update API response format');
      throw new Error('Invalid update API response');
    }
    const info = normaliseUpdateInfo(data);
    log(
      'info',
      `[Update] Update check succeeded: currentVersion=${info.currentVersion}, latestVersion=${info.latestVersion}, updateAvailable=${info.updateAvailable}, severity=${info.severity ?? 'none'}`,
    );
    writeCache(env, info);
    return info;
  } catch (e) {
    log('error', `[Update] Update check failed: ${message(e)}`);
    throw e;
  }
}

const PLATFORM_NAMES: Record<string, string> = { macos: 'darwin', windows: 'win32' };
const ARCH_NAMES: Record<string, string> = { aarch64: 'arm64', x86_64: 'x64' };

function isEntry(v: unknown): v is DownloadEntry {
  if (typeof v !== 'object' || v === null) return false;
  const e = v as Record<string, unknown>;
  return (
    typeof e.url === 'string' &&
    typeof e.sha256 === 'string' &&
    (e.size === undefined || typeof e.size === 'number') &&
    (e.signature === undefined || typeof e.signature === 'string')
  );
}

/** The download for this platform and architecture, or null. */
export function downloadFor(
  info: UpdateInfo,
  platform: string,
  arch: string,
): DownloadEntry | null {
  const p = platform.toLowerCase();
  const byArch = info.downloads?.[PLATFORM_NAMES[p] ?? p];
  if (typeof byArch !== 'object' || byArch === null) return null;
  const a = ARCH_NAMES[arch] ?? arch;
  const candidates = p === 'android' ? [byArch.universal, byArch[a]] : [byArch[a]];
  return candidates.find(isEntry) ?? null;
}

interface Dismissal {
  version: string;
  timestamp: number;
}

function readDismissal(env: Pick<UpdateEnv, 'storage'>): Dismissal | null {
  try {
    const d = JSON.parse(env.storage.getItem(DISMISSED_KEY) ?? 'null') as Dismissal | null;
    return d && typeof d.version === 'string' && typeof d.timestamp === 'number' ? d : null;
  } catch {
    return null;
  }
}

export function dismissUpdate(env: Pick<UpdateEnv, 'storage' | 'now'>, version: string): void {
  try {
    env.storage.setItem(DISMISSED_KEY, JSON.stringify({ version, timestamp: env.now() }));
  } catch {
    // The dialog comes back at the next start.
  }
}

/** Whether the automatic check opens the dialog for this reply. */
export function shouldOfferUpdate(
  env: Pick<UpdateEnv, 'storage' | 'now'>,
  info: UpdateInfo,
): boolean {
  if (!info.updateAvailable) return false;
  if (info.severity === 'critical') return true;
  const d = readDismissal(env);
  if (d && d.version === info.latestVersion && env.now() - d.timestamp < DISMISS_MS) return false;
  return info.severity === 'recommended';
}

/** "critical", "recommended", or anything else as optional. */
export function severityOf(info: UpdateInfo): 'critical' | 'recommended' | 'optional' {
  return info.severity === 'critical' || info.severity === 'recommended'
    ? info.severity
    : 'optional';
}
