// Project playback's heavy pure steps: the pad stretch of 10 s of stereo at the samplers' own
// rate (made before a playback starts, so its time is a wait before the first sound), and
// expanding a nine-scene project whose four groups play 99-bar patterns with a hit on every
// step (built once per configuration).
// Run: make bench (or, in web/, npm run bench).
import { bench, describe } from 'vitest';
import { expandProject, mergeLoopEvents } from '../src/projects/playback/events';
import { padStretch } from '../src/projects/playback/padStretch';
import { projectWith, type PatternSpec } from '../test-support/projects/projectFixture';
import type { NoteRow } from '../test-support/projects/archiveFixture';

const RATE = 46_875;
const stereo = [0, 1].map((c) => {
  const out = new Float32Array(10 * RATE);
  for (let i = 0; i < out.length; i++)
    out[i] =
      0.5 * Math.sin((2 * Math.PI * (220 + 110 * c) * i) / RATE) * (1 - (i % 11_719) / 11_719);
  return out;
});

const patterns: Record<string, PatternSpec> = {};
for (const g of ['a', 'b', 'c', 'd'])
  for (let n = 1; n <= 9; n++) {
    const notes: NoteRow[] = [];
    for (let step = 0; step < 99 * 16; step++)
      notes.push([step * 24, (step % 12) + 1, 60, 100, 24]);
    patterns[`${g}0${n}`] = { bars: 99, notes };
  }
const pads = Object.fromEntries(
  ['a', 'b', 'c', 'd'].map((g, gi) => [
    g,
    Array.from({ length: 12 }, (_, i) => [i + 1, gi * 12 + i + 1]),
  ]),
) as Record<'a' | 'b' | 'c' | 'd', [number, number][]>;
const project = projectWith({
  patterns,
  scenes: Array.from(
    { length: 9 },
    (_, i) => [i + 1, i + 1, i + 1, i + 1] as [number, number, number, number],
  ),
  pads,
  live: { a: [1] },
});

const options = { time: 2_000, warmupTime: 200 };

describe('project playback', () => {
  bench(
    'pad stretch, 10 s of stereo at 46,875 Hz, factor 1.5',
    () => void padStretch(stereo, RATE, 1.5),
    options,
  );
  bench(
    'pad stretch, 10 s of stereo at 46,875 Hz, factor 0.5',
    () => void padStretch(stereo, RATE, 0.5),
    options,
  );
  bench(
    'expand and merge nine scenes of 99-bar patterns in four groups',
    () => void mergeLoopEvents(expandProject(project)),
    options,
  );
});
