// The library's shape (patterns, scenes, notes), its tempos and how tight its beats sit on the
// 24-tick step grid.
import type { ProjectFacts } from './facts';

export const STEP_TICKS = 24;

export function structure(facts: readonly ProjectFacts[]) {
  const n = facts.length;
  const sum = (pick: (f: ProjectFacts) => number) => facts.reduce((s, f) => s + pick(f), 0);
  const patterns = sum((f) => f.patterns);
  const scenes = sum((f) => f.scenes);
  const notes = sum((f) => f.notes);
  const per = (v: number) => (n === 0 ? 0 : v / n);
  return {
    projects: n,
    patterns,
    scenes,
    notes,
    rows: [
      { label: 'Patterns / project', value: per(patterns).toFixed(1) },
      { label: 'Scenes / project', value: per(scenes).toFixed(1) },
      { label: 'Notes / project', value: String(Math.round(per(notes))) },
    ],
  };
}

export interface TempoBin {
  start: number;
  label: string;
  count: number;
}

export function tempo(facts: readonly ProjectFacts[]) {
  const bpms = facts.map((f) => f.bpm);
  if (bpms.length === 0) return { bins: [], commonRange: null, mean: null, min: null, max: null };
  const min = Math.min(...bpms);
  const max = Math.max(...bpms);
  const from = Math.floor(min / 10) * 10;
  const to = Math.ceil((max + 0.0001) / 10) * 10;
  const bins: TempoBin[] = [];
  for (let s = from; s < to; s += 10) bins.push({ start: s, label: `${s}-${s + 9}`, count: 0 });
  for (const b of bpms) bins[Math.min(bins.length - 1, Math.floor((b - from) / 10))].count++;
  const common = bins.reduce((best, b) => (b.count > best.count ? b : best), bins[0]);
  return {
    bins,
    commonRange: common.label,
    mean: bpms.reduce((s, b) => s + b, 0) / bpms.length,
    min,
    max,
  };
}

/** The distance of a tick from its nearest step, 0 (on the step) to 1 (half a step off). */
export function offGrid(tick: number): number {
  const r = ((tick % STEP_TICKS) + STEP_TICKS) % STEP_TICKS;
  return Math.min(r, STEP_TICKS - r) / (STEP_TICKS / 2);
}

/** 1 minus the mean distance from the grid; null without notes. */
export function lockScore(ticks: readonly number[]): number | null {
  if (ticks.length === 0) return null;
  let sum = 0;
  for (const t of ticks) sum += offGrid(t);
  return 1 - sum / ticks.length;
}

export function tightestBeat(facts: readonly ProjectFacts[]) {
  let best: { facts: ProjectFacts; score: number } | null = null;
  for (const f of facts) {
    const score = lockScore(f.noteTicks);
    if (score === null) continue;
    if (
      !best ||
      score > best.score ||
      (score === best.score && f.noteTicks.length > best.facts.noteTicks.length)
    )
      best = { facts: f, score };
  }
  if (!best)
    return { best: null, words: 'No beat data captured yet. Sequence some notes and come back.' };
  const day = new Date(best.facts.modifiedAt).toLocaleDateString('en-GB', {
    day: 'numeric',
    month: 'long',
  });
  return {
    best,
    words: `Your tightest beat was ${day}, ${Math.round(best.score * 100)}% locked. Felt it.`,
  };
}
