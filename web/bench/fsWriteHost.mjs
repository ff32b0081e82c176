// Sets up the 64 MiB fs write for timing as whole processes beside `cp`: bundles
// bench/fsWriteCommand.ts, starts kestrin-headless in a temporary home, makes the source file
// there and prints the commands to time. The host's own start is not in them: it would outweigh
// the write many times over. The host runs until this script is stopped (Ctrl-C or SIGTERM).
// Usage (in web/): node bench/fsWriteHost.mjs
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { randomFillSync } from 'node:crypto';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';
import { build } from 'vite';

const BYTES = 64 * 1024 * 1024;
const here = dirname(fileURLToPath(import.meta.url));
const binary =
  process.env.KESTRIN_HEADLESS ??
  resolve(here, '../../build/release/platform/headless/kestrin-headless');

const home = mkdtempSync(join(tmpdir(), 'kestrin-fs-write-'));
await build({
  configFile: false,
  logLevel: 'silent',
  publicDir: false,
  build: {
    ssr: resolve(here, 'fsWriteCommand.ts'),
    outDir: home,
    emptyOutDir: false,
    rollupOptions: { output: { format: 'es', entryFileNames: 'fsWriteCommand.mjs' } },
  },
});
const source = join(home, 'source.bin');
writeFileSync(source, randomFillSync(new Uint8Array(BYTES)));

const host = spawn(binary, [], {
  env: { PATH: process.env.PATH ?? '/usr/bin:/bin', HOME: home, XDG_DATA_HOME: join(home, 'data') },
  stdio: ['pipe', 'pipe', 'inherit'],
});
const url = await new Promise((ok, fail) => {
  createInterface({ input: host.stdout }).once('line', ok);
  host.once('exit', (code) => fail(new Error(`kestrin-headless exited with ${code}`)));
});
const urlFile = join(home, 'host-url');
writeFileSync(urlFile, url, { mode: 0o600 });

const write = `node ${join(home, 'fsWriteCommand.mjs')} ${urlFile} ${source}`;
console.log(`write:          ${write} plain.bin`);
console.log(`durable write:  ${write} durable.bin --durable`);
console.log(`without fetch:  ${write} plain.bin --node-http`);
console.log(`  durable:      ${write} durable.bin --durable --node-http`);
console.log(`start-up only:  ${write} none.bin --times 0`);
console.log(`cp:             cp ${source} ${join(home, 'cp.bin')}`);
console.log('ready');

const stop = () => {
  host.once('exit', () => rmSync(home, { recursive: true, force: true }));
  host.stdin.end();
};
process.once('SIGINT', stop);
process.once('SIGTERM', stop);
