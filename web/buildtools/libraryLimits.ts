// The library's limits come from the native core's own header (lib/library/shared_limits.h), read at
// build time into the module `virtual:library-limits`, so the interface and the core can never
// disagree about a size or a time. A header this reader cannot read fails the build rather than
// leaving a limit out.
import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import type { Plugin } from 'vite';

export const LIBRARY_LIMITS_MODULE = 'virtual:library-limits';
const RESOLVED = `\0${LIBRARY_LIMITS_MODULE}`;

/** The native header, beside the interface's folder (the root of every Vite config). */
export function libraryLimitsHeader(webRoot: string): string {
  return resolve(webRoot, '../lib/library/shared_limits.h');
}

const DECLARATION = /^inline constexpr std::uint64_t k([A-Z][A-Za-z0-9]*) = ([0-9][0-9']*);$/;

/** `UploadLimit` → `UPLOAD_LIMIT`. */
export function constantName(words: string): string {
  return words.replace(/([a-z0-9])([A-Z])/g, '$1_$2').toUpperCase();
}

/**
 * The limits the header declares, by their interface names. Every line that declares anything
 * must be one plain unsigned constant with a value a JavaScript number holds exactly.
 */
export function parseLibraryLimits(header: string): Record<string, number> {
  const limits: Record<string, number> = {};
  for (const raw of header.split('\n')) {
    const line = raw.replace(/\/\/.*$/, '').trim();
    if (!/\bconstexpr\b/.test(line)) continue;
    const m = DECLARATION.exec(line);
    if (!m) throw new Error(`shared_limits.h: cannot read "${line}"`);
    const name = constantName(m[1]);
    const value = Number(m[2].replaceAll("'", ''));
    if (!Number.isSafeInteger(value)) throw new Error(`shared_limits.h: ${name} is too large`);
    if (name in limits) throw new Error(`shared_limits.h: ${name} is declared twice`);
    limits[name] = value;
  }
  if (Object.keys(limits).length === 0) throw new Error('shared_limits.h declares no limit');
  return limits;
}

/** The module's source: one exported constant per limit. */
export function libraryLimitsSource(limits: Record<string, number>): string {
  return Object.entries(limits)
    .map(([name, value]) => `export const ${name} = ${value};\n`)
    .join('');
}

/**
 * Serves `virtual:library-limits` from the header; every Vite and Vitest config, and every
 * in-memory build of interface modules, adds it. `webRoot`: the interface's folder, when the
 * build's root is not it.
 */
export function libraryLimitsPlugin(webRoot?: string): Plugin {
  let header = '';
  return {
    name: 'kestrin-library-limits',
    configResolved(config) {
      header = libraryLimitsHeader(webRoot ?? config.root);
    },
    resolveId(id) {
      return id === LIBRARY_LIMITS_MODULE ? RESOLVED : null;
    },
    load(id) {
      if (id !== RESOLVED) return null;
      this.addWatchFile(header);
      return libraryLimitsSource(parseLibraryLimits(readFileSync(header, 'utf8')));
    },
  };
}
