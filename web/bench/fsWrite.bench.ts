// Throughput of the interface's file writes through kestrin-headless: 64 MiB written by the fs
// plugin from raw bodies in 16 MiB pieces, plainly and durably (flushed, then renamed into place),
// beside `cp` of the same file on the same disk (and `cp` followed by a flush, the durable write's
// peer). The interface's own `fs` module calls the host from this process over the page's
// transport: a test browser's upload, watched by its automation, would be what is timed.
// Skipped when kestrin-headless is not built. bench/reportThroughput.mjs prints MB/s.
// bench/fsWriteHost.mjs gives the same write as a command of its own, to time whole processes.
import { execFileSync } from 'node:child_process';
import { existsSync, rmSync } from 'node:fs';
import { bench, describe } from 'vitest';
import { BaseDirectory, fs, resolveDirectory } from '../src/platform/native';
import { headlessBinary, startNodeBridge } from '../e2e/fixtures';

export const WRITE_BYTES = 64 * 1024 * 1024;

const data = new Uint8Array(WRITE_BYTES);
for (let i = 0; i < data.length; i += 4096) data[i] = i & 255;
const write = async (name: string, durable: boolean): Promise<void> => {
  await fs.writeFile(name, data, BaseDirectory.AppData, { durable });
};

let source = '';
let stop: (() => Promise<void>) | undefined;
// Bench mode runs no suite hooks: the first setup starts the host, the last teardown ends it.
let started: Promise<void> | undefined;
const ready = () =>
  (started ??= (async () => {
    ({ stop } = await startNodeBridge());
    await write('bench-source.bin', false);
    source = await resolveDirectory(BaseDirectory.AppData, 'bench-source.bin');
  })());

const options = {
  iterations: 8,
  time: 0,
  warmupIterations: 1,
  warmupTime: 0,
  throws: true,
  setup: ready,
};

describe.skipIf(!existsSync(headlessBinary))('a 64 MiB file', () => {
  bench('fs write through the host', () => write('bench-plain.bin', false), options);
  bench('durable fs write through the host', () => write('bench-durable.bin', true), options);
  bench('cp', () => void execFileSync('cp', [source, `${source}.cp`]), options);
  bench(
    'cp, then sync',
    () => {
      execFileSync('cp', [source, `${source}.cp`]);
      execFileSync('sync', [`${source}.cp`]);
    },
    {
      ...options,
      teardown: async (_task, mode) => {
        if (mode !== 'run') return;
        rmSync(`${source}.cp`, { force: true });
        await stop?.();
      },
    },
  );
});
