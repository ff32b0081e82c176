// Which unit-test files may share a worker. A fresh worker per file costs more than most of our
// files take to run; files that touch nothing process-wide can run one after another in one
// worker, each still importing our modules afresh (see src/test-fresh-modules.ts). Anything that
// could outlive a file stays in a worker of its own: a page, a global, the environment, a clock,
// a spy, a mocked module, a child process or a library that keeps state across imports.
import fs from 'node:fs';
import path from 'node:path';

const nodeEnvironment = /^\/\/ @vitest-environment node\s*$/;

// Facilities whose effects reach past the file that uses them.
const processWide = [
  'vi.mock(',
  'vi.doMock(',
  'vi.unmock(',
  'vi.stubGlobal',
  'vi.stubEnv',
  'vi.spyOn(',
  'vi.setConfig',
  'vi.resetModules',
  'useFakeTimers',
  'setSystemTime',
  'globalThis',
  'global.',
  'window',
  'document',
  'navigator',
  'process.',
  'defineProperty(',
  'prototype',
  'indexedDB',
  'fake-indexeddb',
  'child_process',
  'worker_threads',
  'node:fs',
];

/** Whether a test file, given its text, may run in a worker shared with other such files. */
export function maySharePlainWorker(source: string): boolean {
  const firstLine = source.split('\n', 1)[0];
  if (!nodeEnvironment.test(firstLine)) return false;
  return !processWide.some((needle) => source.includes(needle));
}

/** The test files under `root`'s `dirs` (paths relative to `root`) that may share a worker. */
export function sharedWorkerFiles(root: string, dirs: string[]): string[] {
  const found: string[] = [];
  const walk = (dir: string) => {
    for (const entry of fs.readdirSync(path.join(root, dir), { withFileTypes: true })) {
      const rel = path.posix.join(dir, entry.name);
      if (entry.isDirectory()) walk(rel);
      else if (/\.test\.tsx?$/.test(entry.name)) {
        if (maySharePlainWorker(fs.readFileSync(path.join(root, rel), 'utf8'))) found.push(rel);
      }
    }
  };
  for (const dir of dirs) walk(dir);
  return found.sort();
}
