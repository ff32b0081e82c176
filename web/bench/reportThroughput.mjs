// Prints a Vitest benchmark result file as throughput: every benchmark handles 8 MiB per run.
// Usage: node bench/reportThroughput.mjs <result.json>
// Benchmarks that print their own figures (the sound upload) are left out here.
import { readFileSync } from 'node:fs';

const BYTES = 8 * 1024 * 1024;
const WIRE_MB_S = 1.5; // USB full speed, 12 Mbit/s: more than a sampler's MIDI link carries

const result = JSON.parse(readFileSync(process.argv[2], 'utf8'));
for (const file of result.files ?? []) {
  if (!String(file.filepath ?? '').endsWith('samplerCodec.bench.ts')) continue;
  for (const group of file.groups ?? []) {
    console.log(group.fullName ?? group.name ?? '');
    for (const b of group.benchmarks ?? []) {
      const mbs = (b.hz * BYTES) / 1e6;
      console.log(
        `  ${b.name.padEnd(28)} ${mbs.toFixed(0).padStart(7)} MB/s  (${(mbs / WIRE_MB_S).toFixed(0)}x the wire)`,
      );
    }
  }
}
