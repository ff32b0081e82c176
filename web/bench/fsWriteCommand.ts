// One fs write of a file through a running kestrin-headless, as a process of its own, so that it
// can be timed whole beside `cp` of the same file. bench/fsWriteHost.mjs bundles this file, starts
// the host and prints the commands. Arguments: <host url file> <source> <target in AppData>
// [--durable] [--times N] [--node-http]; --times 0 does all but the write (Node's start, the source
// read); --node-http sends the calls with Node's HTTP client in place of `fetch`, which copies each
// piece first (see nodeHttpTransport.ts): the same `fs` calls and host, without the client's copy.
import { readFileSync } from 'node:fs';
import { headlessTransport, setBridgeTransport } from '../src/platform/bridge';
import { BaseDirectory, fs } from '../src/platform/native';
import { nodeHttpTransport } from './nodeHttpTransport';

const [urlFile, source, target, ...flags] = process.argv.slice(2);
if (!urlFile || !source || !target) throw new Error('usage: <host url file> <source> <target>');
const durable = flags.includes('--durable');
const timesAt = flags.indexOf('--times');
const times = timesAt < 0 ? 1 : Number(flags[timesAt + 1]);

const url = new URL(readFileSync(urlFile, 'utf8').trim());
const token = url.searchParams.get('token') ?? '';
setBridgeTransport(
  flags.includes('--node-http')
    ? nodeHttpTransport(url.origin, token)
    : headlessTransport(url.origin, token, () => {
        throw new Error('no events here');
      }),
);
const data = readFileSync(source);
for (let i = 0; i < times; i++) {
  await fs.writeFile(target, data, BaseDirectory.AppData, { durable });
}
