// Downloading an update: only over https, named from a checked version and a known installer
// extension, only for a version newer than the running one, and kept only when the build's
// public key signed its manifest: the version it installs, the file's name and its SHA-256 (a
// digest sent with the address proves nothing about who made the file, and a signature of the
// bytes alone would let an old signed installer pass for a new version). Only a file verified in
// this page is ever opened.
import { verifyAsync } from '@noble/ed25519';
import { fromBase64 } from '../platform/base64';
import { sha256Hex } from '../platform/hash';
import type { HttpRequest, HttpResponse } from '../platform/http';
import { log } from '../platform/log';
import type { DownloadEntry } from './updateCheck';
import { compareVersions } from './whatsNew';

export interface DownloadEnv {
  nativeShell: boolean;
  request: (r: HttpRequest) => Promise<HttpResponse>;
  /** Writes the file into the user's Downloads folder; answers its absolute path. */
  writeDownload: (fileName: string, bytes: Uint8Array) => Promise<string>;
  openInBrowser: (url: string) => Promise<void>;
  /** Opens a file with the system's default handler. */
  openFile: (path: string) => Promise<void>;
  /** The build's update key: 32 bytes as hex; empty when the build has none. */
  publicKey: string;
  /** The running version; only a newer one is installed. */
  appVersion: () => Promise<string>;
}

export interface DownloadProgress {
  received: number;
  total: number;
  percent: number;
}

export interface DownloadResult {
  success: boolean;
  verified: boolean;
  filePath?: string;
  error?: string;
}

export const VERIFY_FAILED =
  'File signature verification failed - download may be corrupted or tampered';
export const NOT_HTTPS = 'Update downloads are only accepted over https';
export const BAD_VERSION = "The update's version is not a valid version text";
export const BAD_EXTENSION = 'The download is not an installer this app can open';
export const NOT_VERIFIED_HERE = 'Only an installer downloaded and verified here can be opened';
export const NO_UPDATE_KEY = 'This build cannot verify update downloads';
export const NOT_NEWER = 'The offered update is not newer than the version already installed';

/** The installer kinds the update service may offer, as their file names end. */
export const INSTALLER_EXTENSIONS = [
  '.AppImage',
  '.deb',
  '.rpm',
  '.dmg',
  '.pkg',
  '.zip',
  '.exe',
  '.msi',
  '.apk',
];

export function isHttpsUrl(url: string): boolean {
  try {
    const u = new URL(url);
    return u.protocol === 'https:' && u.hostname !== '';
  } catch {
    return false;
  }
}

/** "Kestrin-<version><extension>"; throws when the version or the address does not fit. */
export function installerFileName(version: string, url: string): string {
  if (!/^[0-9A-Za-z.+-]{1,64}$/.test(version)) throw new Error(BAD_VERSION);
  if (!isHttpsUrl(url)) throw new Error(NOT_HTTPS);
  const path = decodeURIComponent(new URL(url).pathname);
  const dot = path.lastIndexOf('.');
  const ext = dot < 0 ? '' : path.slice(dot);
  const known = INSTALLER_EXTENSIONS.find((e) => e.toLowerCase() === ext.toLowerCase());
  if (!known) throw new Error(BAD_EXTENSION);
  return `Kestrin-${version}${known}`;
}

function fromHex(text: string): Uint8Array {
  if (!/^(?:[0-9a-fA-F]{2})+$/.test(text)) throw new Error('not hex');
  return Uint8Array.from(text.match(/../g)!, (h) => parseInt(h, 16));
}

/**
 * The text the update key signs for one download: what it is, the version it installs, the file
 * it is saved as (so the kind of installer) and the SHA-256 of its bytes, in lower-case hex.
 */
export function updateManifest(version: string, fileName: string, sha256: string): Uint8Array {
  return new TextEncoder().encode(
    `kestrin-update-1\nversion=${version}\nfile=${fileName}\nsha256=${sha256.toLowerCase()}\n`,
  );
}

/** Whether the body matches the entry's digest and the key signed the manifest naming both. */
export async function verifyDownload(
  body: Uint8Array,
  entry: DownloadEntry,
  version: string,
  fileName: string,
  publicKey: string,
): Promise<boolean> {
  try {
    const digest = await sha256Hex(body);
    if (digest !== entry.sha256.toLowerCase()) return false;
    if (!publicKey) {
      log('error', '[Update] This build has no update signing key; nothing can be verified');
      return false;
    }
    if (!entry.signature) return false;
    const signature = fromBase64(entry.signature);
    if (signature.length !== 64) return false;
    return await verifyAsync(
      signature,
      updateManifest(version, fileName, digest),
      fromHex(publicKey),
    );
  } catch (e) {
    log(
      'error',
      `[Update] Signature verification error: ${e instanceof Error ? e.message : String(e)}`,
    );
    return false;
  }
}

const verifiedFiles = new Set<string>();

export async function downloadUpdate(
  env: DownloadEnv,
  entry: DownloadEntry,
  version: string,
  onProgress: (p: DownloadProgress) => void = () => {},
): Promise<DownloadResult> {
  log(
    'info',
    `[Update] Starting update download: version=${version}, expectedSize=${entry.size ?? 'unknown'} bytes`,
  );
  try {
    if (!env.nativeShell) {
      if (!isHttpsUrl(entry.url)) throw new Error(NOT_HTTPS);
      await env.openInBrowser(entry.url);
      return { success: true, verified: false };
    }
    // Without the key nothing could be verified: the file is not fetched, and the failure says
    // why instead of blaming the file.
    if (!env.publicKey) throw new Error(NO_UPDATE_KEY);
    const fileName = installerFileName(version, entry.url);
    // A reply that offers an older or the same version would go back to it.
    if (compareVersions(version, await env.appVersion()) <= 0) throw new Error(NOT_NEWER);
    const r = await env.request({ url: entry.url });
    if (!r.ok) {
      log('error', `[Update] Download HTTP error: status=${r.status}`);
      throw new Error(`Download failed with status ${r.status}`);
    }
    const received = r.body.length;
    onProgress({ received, total: entry.size || received, percent: 100 });
    if (!(await verifyDownload(r.body, entry, version, fileName, env.publicKey))) {
      log('error', '[Update] File signature verification failed');
      throw new Error(VERIFY_FAILED);
    }
    const filePath = await env.writeDownload(fileName, r.body);
    verifiedFiles.add(filePath);
    log(
      'info',
      `[Update] Update downloaded and verified successfully: version=${version}, size=${received} bytes`,
    );
    return { success: true, verified: true, filePath };
  } catch (e) {
    const m = e instanceof Error ? e.message : String(e);
    log('error', `[Update] Download failed: ${m}`);
    return { success: false, verified: false, error: m };
  }
}

/** Opens an installer this page downloaded and verified; anything else is refused. */
export async function openInstaller(
  env: Pick<DownloadEnv, 'nativeShell' | 'openFile'>,
  path: string,
) {
  if (!env.nativeShell) throw new Error('Installers can only be opened in the desktop app');
  if (!verifiedFiles.has(path)) throw new Error(NOT_VERIFIED_HERE);
  await env.openFile(path);
}

export function forgetVerifiedFilesForTests(): void {
  verifiedFiles.clear();
}
