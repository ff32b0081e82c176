// Test pages' scripts (interface modules unchanged), each bundled as one classic script and kept
// in the build folder. A kept bundle is used only while every file it was built from still hashes
// as it did then; anything else (a changed, missing or unreadable file, another bundler or
// dependency set, a torn write) builds it again.
import { createHash } from 'node:crypto';
import { mkdirSync, readFileSync, renameSync, writeFileSync } from 'node:fs';
import { isAbsolute, resolve } from 'node:path';
import { testDefines } from '../build-settings';
import { libraryLimitsHeader, libraryLimitsPlugin } from '../buildtools/libraryLimits';
import { inject } from 'vitest';

/** Every page script the end-to-end tests and benchmarks load; bundled once per run. */
export const pageEntries = [
  'pages/audioDecode.ts',
  'pages/autoSampler.tsx',
  'pages/batchProcessor.tsx',
  'pages/deviceDemo.ts',
  'pages/ep2350Page.ts',
  'pages/insightsLibrary.ts',
  'pages/midiContract.ts',
  'pages/nativeSamplerRelay.ts',
  'pages/projectPlayback.ts',
  'pages/projectStores.ts',
  'pages/samplerSounds.ts',
  'pages/simulatedMidiInit.ts',
  'pages/usbRecorder.tsx',
] as const;
export type PageEntry = (typeof pageEntries)[number];

const webRoot = resolve(__dirname, '..');
export const pageBundleDir = resolve(webRoot, '../build/e2e-page-bundles');

// React and its kin read the mode from `process`, which a page does not have; the bundle is
// compiled for development (JSX included) because the tests run with NODE_ENV=test. Pages that
// reach the app's build settings get the ones unit tests use.
const defines = () => ({ ...testDefines(), 'process.env.NODE_ENV': JSON.stringify('development') });

interface Manifest {
  key: string;
  inputs: Record<string, string>;
  output: string;
}

const sha256 = (bytes: string | Uint8Array) => createHash('sha256').update(bytes).digest('hex');

// Files are hashed once per process: the bundles share most of their modules, and the sources do
// not change while a run is checking them.
const fileHashes = new Map<string, string | null>();
function hashFile(path: string): string | null {
  let hash = fileHashes.get(path);
  if (hash === undefined) {
    try {
      hash = sha256(readFileSync(path));
    } catch {
      hash = null;
    }
    fileHashes.set(path, hash);
  }
  return hash;
}

/** What every bundle depends on besides its modules: how it is built, and with what. */
function buildKey(): string {
  const version = (pkg: string) =>
    (
      JSON.parse(readFileSync(resolve(webRoot, 'node_modules', pkg, 'package.json'), 'utf8')) as {
        version: string;
      }
    ).version;
  return sha256(
    JSON.stringify([
      version('vite'),
      version('rolldown'),
      defines(),
      hashFile(__filename),
      hashFile(resolve(webRoot, 'buildtools/libraryLimits.ts')),
      hashFile(resolve(webRoot, 'package-lock.json')),
    ]),
  );
}

const slug = (entry: PageEntry) => entry.replace(/^pages\//, '').replace(/[^A-Za-z0-9]/g, '_');

/** The kept bundle of `entry`, if it still matches its sources. */
function keptBundle(entry: PageEntry, key: string): string | null {
  let manifest: Manifest;
  let code: string;
  try {
    manifest = JSON.parse(
      readFileSync(resolve(pageBundleDir, `${slug(entry)}.json`), 'utf8'),
    ) as Manifest;
    code = readFileSync(resolve(pageBundleDir, `${slug(entry)}.js`), 'utf8');
  } catch {
    return null;
  }
  if (manifest.key !== key || sha256(code) !== manifest.output) return null;
  const inputs = Object.entries(manifest.inputs ?? {});
  if (inputs.length === 0) return null;
  for (const [path, hash] of inputs) if (hashFile(path) !== hash) return null;
  return code;
}

function writeAtomically(path: string, text: string): void {
  const temporary = `${path}.${process.pid}.tmp`;
  writeFileSync(temporary, text);
  renameSync(temporary, path);
}

async function buildBundle(entry: PageEntry, key: string): Promise<string> {
  const { build } = await import('vite');
  const loaded = new Set<string>();
  const result = await build({
    configFile: false,
    logLevel: 'silent',
    define: defines(),
    plugins: [
      libraryLimitsPlugin(webRoot),
      // Every module the bundle read, to check a kept bundle against.
      {
        name: 'kestrin-page-inputs',
        transform(_code, id) {
          loaded.add(id);
          return null;
        },
      },
    ],
    build: {
      write: false,
      minify: false,
      lib: { entry: resolve(__dirname, entry), formats: ['iife'], name: 'entry' },
    },
  });
  const outputs = Array.isArray(result) ? result : [result];
  const chunk = outputs
    .flatMap((o) => ('output' in o ? o.output : []))
    .find((c) => c.type === 'chunk');
  if (!chunk || chunk.type !== 'chunk') throw new Error(`no bundle for ${entry}`);
  for (const id of chunk.moduleIds) loaded.add(id);
  const inputs: Record<string, string> = {};
  fileHashes.clear();
  const files = [...loaded].map((id) => id.replace(/\?.*$/, '')).filter((id) => isAbsolute(id));
  for (const path of [...files, libraryLimitsHeader(webRoot)]) {
    const hash = hashFile(path);
    if (hash !== null) inputs[path] = hash;
  }
  mkdirSync(pageBundleDir, { recursive: true });
  // The bundle first: a manifest never names a bundle that is not all there.
  writeAtomically(resolve(pageBundleDir, `${slug(entry)}.js`), chunk.code);
  const manifest: Manifest = { key, inputs, output: sha256(chunk.code) };
  writeAtomically(resolve(pageBundleDir, `${slug(entry)}.json`), JSON.stringify(manifest));
  return chunk.code;
}

const bundles = new Map<PageEntry, Promise<string>>();

/** The bundle of one page script: the kept one while it matches its sources, else a new one. */
export function pageBundle(entry: PageEntry): Promise<string> {
  let bundle = bundles.get(entry);
  if (!bundle) {
    const key = buildKey();
    bundle = Promise.resolve(keptBundle(entry, key) ?? buildBundle(entry, key));
    bundle.catch(() => bundles.delete(entry));
    bundles.set(entry, bundle);
  }
  return bundle;
}

/** Every page's bundle, checked or built: what the run's set-up hands the test files. */
export async function checkPageBundles(): Promise<Record<string, string>> {
  const hashes: Record<string, string> = {};
  for (const entry of pageEntries) hashes[entry] = sha256(await pageBundle(entry));
  return hashes;
}

declare module 'vitest' {
  export interface ProvidedContext {
    pageBundles: Record<string, string>;
  }
}

/**
 * A test page's script as one classic script. In a run whose set-up checked the bundles, the
 * kept one is read and must still be the one checked; elsewhere (a benchmark) it is checked here.
 */
export async function bundleScript(entry: PageEntry): Promise<string> {
  const checked = inject('pageBundles')?.[entry];
  if (checked === undefined) return pageBundle(entry);
  const code = readFileSync(resolve(pageBundleDir, `${slug(entry)}.js`), 'utf8');
  if (sha256(code) !== checked) throw new Error(`the bundle of ${entry} changed during the run`);
  return code;
}
