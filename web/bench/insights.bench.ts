// The Insights statistics over a library of 500 generated projects (decoding is left out: the
// page keeps each project's facts in its cache, so a load recomputes only these).
// Run: make bench (or, in web/, npm run bench).
import { bench, describe } from 'vitest';
import { computeInsights } from '../src/pages/insights/insightsModel';
import type { ProjectFacts } from '../src/projects/insights/facts';

const DAY = 86_400_000;
const NOW = Date.UTC(2026, 11, 1);

function generated(i: number): ProjectFacts {
  const sounds = (g: number) =>
    Array.from({ length: 12 }, (_, k) => 1 + ((i * 7 + g * 31 + k * 13) % 898));
  return {
    id: `p${i}`,
    name: `Project ${i}`,
    createdAt: NOW - (i % 700) * DAY,
    modifiedAt: NOW - (i % 350) * DAY + (i % 24) * 3_600_000,
    bpm: 80 + (i % 90),
    groupSounds: { a: sounds(0), b: sounds(1), c: sounds(2), d: sounds(3) },
    padsWithSound: { a: 12, b: 10, c: 8, d: 6 },
    faders: [0.8, 0.6, 0.5, (i % 10) / 10],
    sends: [0.1, 0.3, 0, (i % 5) / 5],
    effectType: i % 8,
    noteTicks: Array.from({ length: 400 }, (_, k) => k * 24 + (k % 5)),
    patterns: 16,
    scenes: 8,
    notes: 400,
    sampleNames: {},
  };
}

const data = { facts: Array.from({ length: 500 }, (_, i) => generated(i)), events: [] };

describe('Insights statistics', () => {
  bench('every section over 500 projects', () => {
    computeInsights(data, NOW);
  });
});
