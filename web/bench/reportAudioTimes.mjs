// Prints the audio benchmarks' times beside the duration of the audio they processed, and how
// many times faster than real time each ran.
// Usage: node bench/reportAudioTimes.mjs <result.json>
import { readFileSync } from 'node:fs';

const result = JSON.parse(readFileSync(process.argv[2], 'utf8'));
for (const file of (result.files ?? []).filter((f) => f.filepath?.includes('audioProcessing'))) {
  for (const group of file.groups ?? []) {
    const name = group.fullName ?? '';
    const seconds = Number(/(\d+(?:\.\d+)?) s of/.exec(name)?.[1] ?? NaN);
    console.log(name.replace(/^.*> /, ''));
    for (const b of group.benchmarks ?? []) {
      const took = b.mean / 1000;
      console.log(
        `  ${b.name.padEnd(28)} ${took.toFixed(2).padStart(8)} s  (${(seconds / took).toFixed(1)}x real time)`,
      );
    }
  }
}
