// @vitest-environment node
import { getPublicKeyAsync, signAsync, utils } from '@noble/ed25519';
import { afterEach, beforeAll, describe, expect, it } from 'vitest';
import { sha256Hex, toHex } from '../platform/hash';
import type { HttpRequest, HttpResponse } from '../platform/http';
import { sessionLog } from '../platform/log';
import type { DownloadEntry } from './updateCheck';
import {
  BAD_EXTENSION,
  BAD_VERSION,
  NOT_HTTPS,
  NOT_NEWER,
  NOT_VERIFIED_HERE,
  NO_UPDATE_KEY,
  VERIFY_FAILED,
  downloadUpdate,
  forgetVerifiedFilesForTests,
  installerFileName,
  openInstaller,
  updateManifest,
  type DownloadEnv,
} from './updateDownload';

const FILE = new TextEncoder().encode('#!/bin/sh\necho the new Kestrin\n');
let secret: Uint8Array;
let publicKey: string;
let signature: string;

const b64 = (bytes: Uint8Array) => btoa(String.fromCharCode(...bytes));
/** The manifest of FILE as the update service signs it, for `version` saved as `file`. */
const signedFor = async (version: string, file: string, key = secret) =>
  b64(await signAsync(updateManifest(version, file, await sha256Hex(FILE)), key));

beforeAll(async () => {
  secret = utils.randomSecretKey();
  publicKey = toHex(await getPublicKeyAsync(secret));
  signature = await signedFor('1.10.0', 'Kestrin-1.10.0.AppImage');
});

afterEach(() => {
  sessionLog.clear();
  forgetVerifiedFilesForTests();
});

function testEnv(body: Uint8Array = FILE, status = 200, over: Partial<DownloadEnv> = {}) {
  const written = new Map<string, Uint8Array>();
  const requests: HttpRequest[] = [];
  const opened: string[] = [];
  const env: DownloadEnv = {
    nativeShell: true,
    request: async (r) => {
      requests.push(r);
      return { status, ok: status === 200, headers: {}, body } satisfies HttpResponse;
    },
    writeDownload: async (name, bytes) => {
      written.set(name, bytes);
      return `/home/u/Downloads/${name}`;
    },
    openInBrowser: async (url) => void opened.push(url),
    openFile: async (path) => void opened.push(path),
    publicKey,
    appVersion: async () => '1.9.0',
    ...over,
  };
  return { env, written, requests, opened };
}

async function goodEntry(over: Partial<DownloadEntry> = {}): Promise<DownloadEntry> {
  return {
    url: 'https://downloads.kestrin.app/1.10.0/kestrin.AppImage',
    size: FILE.length,
    sha256: await sha256Hex(FILE),
    signature,
    ...over,
  };
}

describe('downloadUpdate', () => {
  it('keeps a signed file under its checked name, reports progress once, and lets it be opened', async () => {
    const t = testEnv();
    const progress: unknown[] = [];
    const entry = await goodEntry({ sha256: (await sha256Hex(FILE)).toUpperCase() });
    const r = await downloadUpdate(t.env, entry, '1.10.0', (p) => progress.push(p));
    expect(r).toEqual({
      success: true,
      verified: true,
      filePath: '/home/u/Downloads/Kestrin-1.10.0.AppImage',
    });
    expect([...t.written.keys()]).toEqual(['Kestrin-1.10.0.AppImage']);
    expect(progress).toEqual([{ received: FILE.length, total: FILE.length, percent: 100 }]);
    await openInstaller(t.env, r.filePath!);
    expect(t.opened).toEqual(['/home/u/Downloads/Kestrin-1.10.0.AppImage']);
  });

  it.each([
    [
      'a signature by another key',
      async () => ({
        signature: await signedFor('1.10.0', 'Kestrin-1.10.0.AppImage', utils.randomSecretKey()),
      }),
    ],
    [
      'a signature of other bytes',
      async () => ({ signature: b64(await signAsync(new Uint8Array([1]), secret)) }),
    ],
    // An old signed installer offered as a new version: its bytes and signature are genuine.
    [
      'a signature of the file bytes alone',
      async () => ({ signature: b64(await signAsync(FILE, secret)) }),
    ],
    [
      'a manifest of another version',
      async () => ({ signature: await signedFor('1.8.0', 'Kestrin-1.8.0.AppImage') }),
    ],
    [
      'a manifest of another kind of installer',
      async () => ({ signature: await signedFor('1.10.0', 'Kestrin-1.10.0.deb') }),
    ],
    ['no signature', async () => ({ signature: undefined })],
    ['a signature that is not base64', async () => ({ signature: '%%%' })],
    ['a digest that does not match', async () => ({ sha256: '00'.repeat(32) })],
  ])('refuses %s, writes nothing and opens nothing', async (_name, change) => {
    const t = testEnv();
    const r = await downloadUpdate(t.env, await goodEntry(await change()), '1.10.0');
    expect(r).toEqual({ success: false, verified: false, error: VERIFY_FAILED });
    expect(t.written.size).toBe(0);
    expect(sessionLog.entries().map((e) => e.message)).toContain(
      '[Update] File signature verification failed',
    );
  });

  it.each(['1.9.0', '1.8.5', '0.9'])(
    'refuses version %s, not newer than 1.9.0, before fetching',
    async (version) => {
      const t = testEnv();
      const r = await downloadUpdate(t.env, await goodEntry(), version);
      expect(r).toEqual({ success: false, verified: false, error: NOT_NEWER });
      expect(t.requests).toEqual([]);
    },
  );

  it('refuses every download in a build without an update key, saying so, before fetching', async () => {
    const t = testEnv(FILE, 200, { publicKey: '' });
    const r = await downloadUpdate(t.env, await goodEntry(), '1.10.0');
    expect(r).toEqual({ success: false, verified: false, error: NO_UPDATE_KEY });
    expect(t.requests).toEqual([]);
    expect(t.written.size).toBe(0);
  });

  it.each([
    ['http://downloads.kestrin.app/k.AppImage', '1.10.0', NOT_HTTPS],
    ['file:///etc/passwd.deb', '1.10.0', NOT_HTTPS],
    ['https://downloads.kestrin.app/k.AppImage', '../../.bashrc', BAD_VERSION],
    ['https://downloads.kestrin.app/k.AppImage', '1.10/0', BAD_VERSION],
    ['https://downloads.kestrin.app/k.AppImage', '', BAD_VERSION],
    ['https://downloads.kestrin.app/k.sh', '1.10.0', BAD_EXTENSION],
    ['https://downloads.kestrin.app/v1.2/installer', '1.10.0', BAD_EXTENSION],
    ['https://downloads.kestrin.app/k.AppImage%2F..%2F.profile', '1.10.0', BAD_EXTENSION],
  ])('refuses %s with version %j before any request', async (url, version, error) => {
    const t = testEnv();
    const r = await downloadUpdate(t.env, await goodEntry({ url }), version);
    expect(r).toEqual({ success: false, verified: false, error });
    expect(t.requests).toEqual([]);
  });

  it('a failed request is reported with its status', async () => {
    const t = testEnv(new Uint8Array(), 404);
    const r = await downloadUpdate(t.env, await goodEntry(), '1.10.0');
    expect(r.error).toBe('Download failed with status 404');
    expect(sessionLog.entries().map((e) => e.message)).toContain(
      '[Update] Download HTTP error: status=404',
    );
  });

  it('outside the shell opens an https address in the browser, unverified', async () => {
    const t = testEnv(FILE, 200, { nativeShell: false });
    expect(await downloadUpdate(t.env, await goodEntry(), '1.10.0')).toEqual({
      success: true,
      verified: false,
    });
    expect(t.opened).toEqual(['https://downloads.kestrin.app/1.10.0/kestrin.AppImage']);
    const bad = await downloadUpdate(t.env, await goodEntry({ url: 'http://x/k.dmg' }), '1.10.0');
    expect(bad.error).toBe(NOT_HTTPS);
  });

  it('never opens a file that was not verified in this page', async () => {
    const t = testEnv();
    await expect(openInstaller(t.env, '/home/u/Downloads/Kestrin-1.10.0.AppImage')).rejects.toThrow(
      NOT_VERIFIED_HERE,
    );
    expect(t.opened).toEqual([]);
  });
});

describe('installerFileName', () => {
  it.each([
    ['1.10.0', 'https://d.kestrin.app/a/b/kestrin_1.10.0_amd64.deb', 'Kestrin-1.10.0.deb'],
    ['2.0.0-beta.1+7', 'https://d.kestrin.app/k.APPIMAGE', 'Kestrin-2.0.0-beta.1+7.AppImage'],
    ['1.0.0', 'https://d.kestrin.app/k.dmg?sig=1#x', 'Kestrin-1.0.0.dmg'],
  ])('%s from %s is %s', (version, url, name) => {
    expect(installerFileName(version, url)).toBe(name);
  });
});
