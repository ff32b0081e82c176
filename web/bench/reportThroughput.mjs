// Prints Vitest benchmark results as throughput: the sampler codec handles 8 MiB per run (set
// beside the wire's speed), the project stores save or read back 64 MiB per run, the fs write
// moves 64 MiB per run (beside cp of the same file).
// Usage: node bench/reportThroughput.mjs <result.json>
// Benchmarks that print their own figures (the sound upload) are left out here.
import { readFileSync } from 'node:fs';

const WIRE_MB_S = 1.5; // USB full speed, 12 Mbit/s: more than a sampler's MIDI link carries
const MEASURED = [
  { file: 'samplerCodec', bytes: 8 * 1024 * 1024, wire: true },
  { file: 'projectStores', bytes: 64 * 1024 * 1024, wire: false },
  { file: 'fsWrite', bytes: 64 * 1024 * 1024, wire: false },
];

const result = JSON.parse(readFileSync(process.argv[2], 'utf8'));
for (const { file: name, bytes, wire } of MEASURED) {
  for (const file of result.files ?? []) {
    if (!String(file.filepath ?? '').endsWith(`${name}.bench.ts`)) continue;
    for (const group of file.groups ?? []) {
      console.log(group.fullName ?? group.name ?? '');
      for (const b of group.benchmarks ?? []) {
        const mbs = (b.hz * bytes) / 1e6;
        const beside = wire ? `  (${(mbs / WIRE_MB_S).toFixed(0)}x the wire)` : '';
        console.log(`  ${b.name.padEnd(28)} ${mbs.toFixed(0).padStart(7)} MB/s${beside}`);
      }
    }
  }
}
