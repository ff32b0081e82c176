// The firmware check: the device maker's public download page for the model says which version
// is the latest, and the answer is remembered for a day. The page is someone else's text: it is
// size-capped, only a version number is taken out of it, and none of it reaches the interface.
import { BUILT_IN_VERSION, getPlatform, PRODUCT_NAME } from '../platform/appInfo';
import { errorMessage } from '../platform/errors';
import { httpRequest, type HttpRequest, type HttpResponse } from '../platform/http';
import { log } from '../platform/log';
import { defaultKeyValue, type KeyValue } from '../sampler/devicePreferences';

export type DeviceType = 'ep-40' | 'ep-133' | 'ep-1320';

export interface FirmwareResult {
  updateAvailable: boolean;
  latestVersion: string | null;
  deviceType: DeviceType;
}

export const DEVICE_MAKER = 'https://teenage.engineering';

/** One public download page per model, under the maker's origin (the shell's HTTP scope). */
export const DOWNLOAD_PAGES: Record<DeviceType, string> = {
  'ep-40': `${DEVICE_MAKER}/downloads/ep-40`,
  'ep-133': `${DEVICE_MAKER}/downloads/ep-133`,
  'ep-1320': `${DEVICE_MAKER}/downloads/ep-1320`,
};

export const FIRMWARE_CACHE_MS = 86_400_000;
/** A download page is a few hundred kilobytes; far more is not one and is not searched. */
export const MAX_PAGE_BYTES = 4 * 1024 * 1024;
const TIMEOUT_MS = 15_000;

export const firmwareCacheKey = (type: DeviceType) => `kestrin_firmware_v3_${type}`;

export interface FirmwareDeps {
  request: (req: HttpRequest) => Promise<HttpResponse>;
  storage: KeyValue | null;
  now: () => number;
  platform: () => Promise<string>;
}

const defaults = (): FirmwareDeps => ({
  request: httpRequest,
  storage: defaultKeyValue(),
  now: () => Date.now(),
  platform: getPlatform,
});

export function deviceTypeOf(product: string | null | undefined): DeviceType | null {
  const p = (product ?? '').toLowerCase();
  if (p.includes('ep-40') || p.includes('ep40')) return 'ep-40';
  if (['ep-1320', 'ep1320', 'medieval'].some((k) => p.includes(k))) return 'ep-1320';
  if (['ep-133', 'ep133', 'k.o. ii', 'ko ii'].some((k) => p.includes(k))) return 'ep-133';
  return null;
}

/** The page as plain text: script and style elements and every tag become a space. */
export function pageText(html: string): string {
  return html
    .replace(/<script\b[\s\S]*?<\/script\s*>/gi, ' ')
    .replace(/<style\b[\s\S]*?<\/style\s*>/gi, ' ')
    .replace(/<[^>]*>/g, ' ');
}

/** The first version number followed by a release date ("1.4.1 2026.02.17"), or null. */
export function versionFromPage(html: string): string | null {
  const m = /(?<![\d.])(\d{1,6}\.\d{1,6}(?:\.\d{1,6})?)\s+\d{4}\.\d{2}\.\d{2}(?![\d])/.exec(
    pageText(html),
  );
  return m ? m[1] : null;
}

const VERSION = /^(\d+)\.(\d+)(?:\.(\d+))?$/;

export function isUpdate(current: string, latest: string): boolean {
  const c = VERSION.exec(current.trim());
  const l = VERSION.exec(latest.trim());
  if (!c || !l || Number(l[1]) >= 1000) return false;
  for (let i = 1; i <= 3; i++) {
    const a = Number(c[i] ?? 0);
    const b = Number(l[i] ?? 0);
    if (b !== a) return b > a;
  }
  return false;
}

function cached(
  deps: FirmwareDeps,
  type: DeviceType,
): { version: string; timestamp: number } | null {
  try {
    const text = deps.storage?.getItem(firmwareCacheKey(type));
    const v = text ? (JSON.parse(text) as unknown) : null;
    if (
      typeof v === 'object' &&
      v !== null &&
      typeof (v as { version?: unknown }).version === 'string' &&
      typeof (v as { timestamp?: unknown }).timestamp === 'number'
    )
      return v as { version: string; timestamp: number };
  } catch {
    // An unreadable entry is a miss.
  }
  return null;
}

export async function latestFirmwareVersion(
  type: DeviceType,
  skipCache = false,
  deps: FirmwareDeps = defaults(),
): Promise<string | null> {
  log(
    'info',
    `[Firmware] Getting latest firmware version: deviceType=${type}, skipCache=${skipCache}`,
  );
  if (!skipCache) {
    const entry = cached(deps, type);
    if (!entry) log('info', `[Firmware] Cache miss: deviceType=${type}`);
    else if (deps.now() - entry.timestamp < FIRMWARE_CACHE_MS && VERSION.test(entry.version)) {
      log('info', `[Firmware] Cache hit: deviceType=${type}, version=${entry.version}`);
      return entry.version;
    } else log('info', `[Firmware] Cache expired: deviceType=${type}`);
  }
  let response: HttpResponse;
  try {
    const platform = await deps.platform().catch(() => 'unknown');
    response = await deps.request({
      url: DOWNLOAD_PAGES[type],
      headers: {
        Accept: 'text/html',
        'User-Agent': `${PRODUCT_NAME}/${BUILT_IN_VERSION} (${platform}; firmware-check; +https://kestrin.app)`,
      },
      timeoutMs: TIMEOUT_MS,
    });
  } catch (e) {
    log('warn', `[Firmware] HTTP fetch error: ${errorMessage(e)}`);
    return null;
  }
  if (!response.ok) {
    log('warn', `[Firmware] HTTP fetch failed: status=${response.status}`);
    return null;
  }
  const body = response.body.subarray(0, MAX_PAGE_BYTES);
  const version = versionFromPage(new TextDecoder().decode(body));
  if (!version) {
    log('warn', `[Firmware] Could not parse firmware version from response for deviceType=${type}`);
    return null;
  }
  log('info', `[Firmware] Firmware version found: deviceType=${type}, version=${version}`);
  try {
    deps.storage?.setItem(
      firmwareCacheKey(type),
      JSON.stringify({ version, timestamp: deps.now() }),
    );
    log('info', `[Firmware] Cached version: deviceType=${type}, version=${version}`);
  } catch (e) {
    log('warn', `[Firmware] Could not cache the version: ${errorMessage(e)}`);
  }
  return version;
}

export async function checkDeviceFirmware(
  product: string | null | undefined,
  currentVersion: string,
  deps: FirmwareDeps = defaults(),
): Promise<FirmwareResult | null> {
  const type = deviceTypeOf(product);
  if (!type) {
    log('warn', '[Firmware] Unknown product name, cannot determine device type');
    return null;
  }
  const latest = await latestFirmwareVersion(type, false, deps);
  const updateAvailable = latest !== null && isUpdate(currentVersion, latest);
  log(
    'info',
    `[Firmware] Firmware check result: deviceType=${type}, currentVersion=${currentVersion}, latestVersion=${latest}, updateAvailable=${updateAvailable}`,
  );
  return { updateAvailable, latestVersion: latest, deviceType: type };
}
