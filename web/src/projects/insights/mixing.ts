// How the library mixes (group faders and sends) and which master effects it reaches for.
import { GROUP_IDS } from '../codec/types';
import type { ProjectFacts } from './facts';

/** The q-quantile of the values with linear interpolation between sorted values. */
export function quantile(values: readonly number[], q: number): number | null {
  if (values.length === 0) return null;
  const sorted = [...values].sort((a, b) => a - b);
  const at = (sorted.length - 1) * q;
  const lo = Math.floor(at);
  const hi = Math.ceil(at);
  return sorted[lo] + (sorted[hi] - sorted[lo]) * (at - lo);
}

const present = (values: readonly (number | null)[]) =>
  values.filter((v): v is number => v !== null);
const LETTERS = ['A', 'B', 'C', 'D'];

export interface GroupMix {
  group: string;
  medianFader: number | null;
  iqr: number | null;
  medianSend: number | null;
}

export function mixing(facts: readonly ProjectFacts[]): { groups: GroupMix[]; words: string } {
  const groups = GROUP_IDS.map((_, g): GroupMix => {
    const faders = present(facts.map((f) => f.faders[g]));
    const q3 = quantile(faders, 0.75);
    const q1 = quantile(faders, 0.25);
    return {
      group: LETTERS[g],
      medianFader: quantile(faders, 0.5),
      iqr: q3 === null || q1 === null ? null : q3 - q1,
      medianSend: quantile(present(facts.map((f) => f.sends[g])), 0.5),
    };
  });
  return { groups, words: mixingWords(facts.length, groups) };
}

function mixingWords(n: number, groups: readonly GroupMix[]): string {
  const known = groups.filter((g) => g.medianFader !== null) as (GroupMix & {
    medianFader: number;
  })[];
  if (n < 8 || known.length === 0)
    return 'Your mix shape is still settling. Make a few more projects and patterns will start to show.';
  const high = known.reduce((a, b) => (b.medianFader > a.medianFader ? b : a));
  const low = known.reduce((a, b) => (b.medianFader < a.medianFader ? b : a));
  if (high.medianFader - low.medianFader < 0.1)
    return 'Even-handed mixer. No group dominates, the four buses sit close together.';
  if (high.group === 'A')
    return `Group A is your foundation, kicks and weight live there. Group ${low.group} sits back, holds the texture.`;
  return `Group ${high.group} drives the front of your mix. Group ${low.group} sits back, more wallpaper than weight.`;
}

export const EFFECT_NAMES = [
  'Off',
  'Delay',
  'Reverb',
  'Distortion',
  'Chorus',
  'Filter',
  'Compressor',
  'Phaser',
];

const EFFECT_WORDS: Record<number, (p: number) => string> = {
  1: (p) => `Delay is on ${p}% of your work. You think in echoes and ride the tail.`,
  2: (p) => `Reverb is on ${p}% of your work. You build rooms and let the tails breathe.`,
  3: (p) => `Distortion is on ${p}% of your work. You like it hot, grit over polish.`,
  4: (p) =>
    `Chorus shows up in ${p}% of your work. You like the wide-and-watery, eighties-leaning movement.`,
  5: (p) =>
    `Filter shapes ${p}% of your projects. You live on the sweep, house and techno roots showing.`,
  6: (p) =>
    `Compressor sits on ${p}% of your work. You bake the squeeze in, drum-machine glue front and centre.`,
  7: (p) =>
    `Phaser threads through ${p}% of your projects. You trust the swirl, classic psych-rock to dub disco.`,
};

export interface FxHabits {
  types: { type: number; name: string; count: number; share: number }[];
  groups: { group: string; averageSend: number | null; effect: string | null }[];
  words: string;
}

export function fxHabits(facts: readonly ProjectFacts[]): FxHabits {
  const n = facts.length;
  const counts = new Map<number, number>();
  for (const f of facts) counts.set(f.effectType, (counts.get(f.effectType) ?? 0) + 1);
  const types = [...counts]
    .map(([type, count]) => ({ type, name: EFFECT_NAMES[type], count, share: count / n }))
    .sort((a, b) => b.count - a.count || a.type - b.type);
  const groups = GROUP_IDS.map((_, g) => {
    const wet = facts.filter((f) => (f.sends[g] ?? 0) > 0);
    const byType = new Map<number, number>();
    for (const f of wet)
      if (f.effectType > 0) byType.set(f.effectType, (byType.get(f.effectType) ?? 0) + 1);
    const top = [...byType].sort((a, b) => b[1] - a[1] || a[0] - b[0])[0];
    return {
      group: LETTERS[g],
      averageSend:
        wet.length === 0 ? null : wet.reduce((s, f) => s + (f.sends[g] ?? 0), 0) / wet.length,
      effect: top ? EFFECT_NAMES[top[0]] : null,
    };
  });
  const on = types.filter((t) => t.type > 0);
  const words =
    n < 5
      ? 'Your FX fingerprint is still forming. A few more projects and a signature will surface.'
      : on.length === 0
        ? 'Most of your work runs dry. Drum-machine school, no effects on the bus.'
        : EFFECT_WORDS[on[0].type](Math.round(on[0].share * 100));
  return { types, groups, words };
}
