// The native core's notices ("engine" in the Settings page's list): the Debian packages that own
// the libraries the program links, each with the licence and text of its copyright file. The
// native build writes the link items (one path a line) and names that file in
// KESTRIN_ENGINE_LIBRARIES; without it the list is empty.
import { execFileSync } from 'node:child_process';
import { readFileSync, realpathSync } from 'node:fs';
import type { LicenceNotice } from './licenceNotice';

export interface DebianPackage {
  /** The binary package that owns a file. */
  binary: string;
  source: string;
  version: string;
  homepage?: string;
}

export interface PackageDatabase {
  /** Package names by owned path; a path no package owns is left out. */
  owners(paths: readonly string[]): Map<string, string>;
  describe(binaries: readonly string[]): DebianPackage[];
  /** The package's copyright file, or null when it has none. */
  copyright(binary: string): string | null;
}

/** A Debian copyright file in the machine-readable form: its paragraphs as field maps. */
function paragraphs(text: string): Map<string, string>[] {
  const out: Map<string, string>[] = [];
  for (const block of text.split(/\n[ \t]*\n/)) {
    const fields = new Map<string, string>();
    let last: string | null = null;
    for (const line of block.split('\n')) {
      if (/^\s/.test(line) && last !== null) {
        fields.set(last, `${fields.get(last)}\n${line.trim()}`);
        continue;
      }
      const m = /^([A-Za-z][A-Za-z0-9-]*):\s?(.*)$/.exec(line);
      if (!m) continue;
      last = m[1].toLowerCase();
      fields.set(last, m[2].trim());
    }
    if (fields.size > 0) out.push(fields);
  }
  return out;
}

/**
 * The licence a copyright file names for the package's own files: the short name of the
 * "Files: *" paragraph, else of the first files paragraph; "See notice" when the file is not in
 * the machine-readable form.
 */
export function copyrightLicence(text: string): string {
  const ps = paragraphs(text);
  if (!ps[0]?.has('format')) return 'See notice';
  const files = ps.filter((p) => p.has('files') && p.has('license'));
  const main = files.find((p) => p.get('files')!.split(/\s+/).includes('*')) ?? files[0];
  const name = main?.get('license')?.split('\n')[0].trim();
  return name ? name : 'See notice';
}

/** The upstream address a copyright file gives, when it is a web address. */
function copyrightSource(text: string): string | undefined {
  const source = paragraphs(text)[0]?.get('source')?.split(/\s+/)[0];
  return source && /^https?:\/\//.test(source) ? source : undefined;
}

/** Library paths as listed by the native build: blank lines and flags dropped, no repeats. */
export function linkPaths(listing: string): string[] {
  const out = new Set<string>();
  for (const raw of listing.split('\n')) {
    const line = raw.trim();
    if (line.startsWith('/')) out.add(line);
  }
  return [...out];
}

/** One notice per source package owning a linked library, sorted by name. */
export function engineNotices(paths: readonly string[], db: PackageDatabase): LicenceNotice[] {
  if (paths.length === 0) return [];
  const owners = db.owners(paths);
  const binaries = [...new Set(owners.values())].sort();
  const bySource = new Map<string, DebianPackage>();
  for (const p of db.describe(binaries)) if (!bySource.has(p.source)) bySource.set(p.source, p);
  // A build that links libraries yet finds no package for any would ship an empty list.
  if (bySource.size === 0)
    throw new Error('no Debian package owns any library the program links (is dpkg there?)');
  const out: LicenceNotice[] = [];
  for (const p of bySource.values()) {
    const text = db.copyright(p.binary);
    const repository = p.homepage ?? (text ? copyrightSource(text) : undefined);
    out.push({
      name: p.source,
      version: p.version,
      license: text ? copyrightLicence(text) : 'UNKNOWN',
      kind: 'engine',
      ...(repository ? { repository } : {}),
      ...(text?.trim() ? { text: text.trim() } : {}),
    });
  }
  return out.sort((a, b) => (a.name < b.name ? -1 : a.name > b.name ? 1 : 0));
}

/**
 * dpkg's names for a file, best first: its resolved form (the run-time package owns it; the link
 * name belongs to the -dev one), then the path as given, each also with and without "/usr".
 */
function candidates(path: string): string[] {
  const forms: string[] = [];
  try {
    forms.push(realpathSync(path));
  } catch {
    // A path that does not resolve is looked up as given.
  }
  forms.push(path);
  const out: string[] = [];
  for (const p of forms) out.push(p, p.startsWith('/usr/') ? p.slice(4) : `/usr${p}`);
  return [...new Set(out)];
}

function dpkg(args: string[]): string {
  try {
    return execFileSync(args[0], args.slice(1), {
      encoding: 'utf8',
      stdio: ['ignore', 'pipe', 'ignore'],
      maxBuffer: 64 * 1024 * 1024,
    });
  } catch (e) {
    // dpkg -S exits 1 when some path has no owner, yet prints the ones it found.
    const out = (e as { stdout?: unknown }).stdout;
    return typeof out === 'string' ? out : '';
  }
}

/** The machine's own package database, through dpkg. */
export const debianPackages: PackageDatabase = {
  owners(paths) {
    const tried = paths.map((p) => ({ path: p, forms: candidates(p) }));
    const owned = new Map<string, string>();
    for (const line of dpkg(['dpkg-query', '-S', ...tried.flatMap((t) => t.forms)]).split('\n')) {
      const cut = line.indexOf(': ');
      if (cut < 0) continue;
      // "libfoo1:amd64, libfoo-dev:amd64: /path": the first owner is enough.
      const pkg = line.slice(0, cut).split(',')[0].trim().split(':')[0];
      owned.set(line.slice(cut + 2).trim(), pkg);
    }
    const out = new Map<string, string>();
    for (const t of tried) {
      const form = t.forms.find((f) => owned.has(f));
      if (form) out.set(t.path, owned.get(form)!);
    }
    return out;
  },
  describe(binaries) {
    if (binaries.length === 0) return [];
    const text = dpkg([
      'dpkg-query',
      '-W',
      '-f=${binary:Package}\t${source:Package}\t${source:Version}\t${Homepage}\n',
      ...binaries,
    ]);
    return text
      .split('\n')
      .filter((l) => l.includes('\t'))
      .map((l) => {
        const [binary, source, version, homepage] = l.split('\t');
        return {
          binary: binary.split(':')[0],
          source: source || binary.split(':')[0],
          version,
          ...(homepage && /^https?:\/\//.test(homepage) ? { homepage } : {}),
        };
      });
  },
  copyright(binary) {
    try {
      return readFileSync(`/usr/share/doc/${binary}/copyright`, 'utf8');
    } catch {
      return null;
    }
  },
};

/** The notices of the file the native build names, or none outside that build. */
export function engineNoticesFromBuild(
  env: NodeJS.ProcessEnv = process.env,
  db: PackageDatabase = debianPackages,
): LicenceNotice[] {
  const file = env.KESTRIN_ENGINE_LIBRARIES;
  if (!file) return [];
  return engineNotices(linkPaths(readFileSync(file, 'utf8')), db);
}
