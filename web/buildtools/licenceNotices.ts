// The open-source notices the Settings page shows ("/third-party-licenses.json"): every package the
// interface ships (the production dependencies in package-lock.json), with its licence and the
// licence files it carries, then the native core's packages. Written into the build folder, so it
// becomes an embedded asset.
import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import type { Plugin } from 'vite';
import { engineNoticesFromBuild } from './engineNotices';
import type { LicenceNotice } from './licenceNotice';

export const NOTICES_FILE = 'third-party-licenses.json';

interface LockPackage {
  version?: string;
  license?: string;
  dev?: boolean;
  devOptional?: boolean;
  link?: boolean;
}

export interface PackageFiles {
  /** File names in a package folder, or null when it is not there. */
  list(dir: string): string[] | null;
  read(path: string): string;
}

const LICENCE_FILE = /^(licen[cs]e|copying|notice)([.-]|$)/i;

/** A repository field as a browsable address, or undefined. */
export function repositoryUrl(field: unknown): string | undefined {
  const raw =
    typeof field === 'string'
      ? field
      : typeof field === 'object' && field !== null
        ? (field as { url?: unknown }).url
        : undefined;
  if (typeof raw !== 'string' || raw === '') return undefined;
  let url = raw
    .trim()
    .replace(/^git\+/, '')
    .replace(/\.git$/, '');
  if (url.startsWith('git://')) url = `https://${url.slice(6)}`;
  if (url.startsWith('git@github.com:')) url = `https://github.com/${url.slice(15)}`;
  const shorthand = /^(?:github:)?([\w.-]+\/[\w.-]+)$/.exec(url);
  if (shorthand) url = `https://github.com/${shorthand[1]}`;
  return /^https?:\/\//.test(url) ? url : undefined;
}

/** The notices of the packages the interface ships, sorted by name. */
export function interfaceNotices(lockText: string, files: PackageFiles): LicenceNotice[] {
  const lock = JSON.parse(lockText) as { packages?: Record<string, LockPackage> };
  const out: LicenceNotice[] = [];
  for (const [path, p] of Object.entries(lock.packages ?? {})) {
    // The root entry is the program; development tools are not shipped.
    if (path === '' || p.dev || p.devOptional || p.link) continue;
    const name = path.slice(path.lastIndexOf('node_modules/') + 'node_modules/'.length);
    const names = files.list(path);
    if (names === null) continue;
    let repository: string | undefined;
    if (names.includes('package.json')) {
      try {
        repository = repositoryUrl(
          (JSON.parse(files.read(join(path, 'package.json'))) as { repository?: unknown })
            .repository,
        );
      } catch {
        repository = undefined;
      }
    }
    const texts = names
      .filter((n) => LICENCE_FILE.test(n))
      .sort()
      .map((n) => files.read(join(path, n)).trim())
      .filter((t) => t !== '');
    out.push({
      name,
      version: p.version ?? '',
      license: p.license ?? 'UNKNOWN',
      kind: 'interface',
      ...(repository ? { repository } : {}),
      ...(texts.length ? { text: texts.join('\n\n') } : {}),
    });
  }
  return out.sort((a, b) => (a.name < b.name ? -1 : a.name > b.name ? 1 : 0));
}

export const diskFiles = (root: string): PackageFiles => ({
  list(dir) {
    try {
      return readdirSync(join(root, dir));
    } catch {
      return null;
    }
  },
  read: (path) => readFileSync(join(root, path), 'utf8'),
});

/** Emits the notices into the build. */
export function licenceNoticesPlugin(root: string): Plugin {
  return {
    name: 'kestrin-licence-notices',
    apply: 'build',
    generateBundle() {
      const notices = [
        ...interfaceNotices(readFileSync(join(root, 'package-lock.json'), 'utf8'), diskFiles(root)),
        ...engineNoticesFromBuild(),
      ];
      this.emitFile({ type: 'asset', fileName: NOTICES_FILE, source: JSON.stringify(notices) });
    },
  };
}
