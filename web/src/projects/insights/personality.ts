// The Producer Personality: how wet and how dense the library is, read into one of four kinds,
// with the group concentration and looseness shown beside it.
import { GROUP_IDS } from '../codec/types';
import { offGrid } from './beats';
import type { ProjectFacts } from './facts';

export const PERSONALITY_FIRM_AT = 8;
const PADS_PER_PROJECT = 64;

const clamp = (v: number) => (Number.isFinite(v) ? Math.min(1, Math.max(0, v)) : 0);

export const PERSONALITIES = {
  minimalist: {
    name: 'The Minimalist',
    sentence: 'You strip everything back. Dry mixes, sparse arrangements, deliberate restraint.',
    share: 'Less is the whole point.',
  },
  beatmaker: {
    name: 'The Beatmaker',
    sentence: 'Dry, punchy and packed. Every pad earns its place and the groove does the talking.',
    share: 'All drums, no fog.',
  },
  texturalist: {
    name: 'The Texturalist',
    sentence: 'Few sounds, lots of space. You let reverbs and delays carry the arrangement.',
    share: 'Space is an instrument.',
  },
  maximalist: {
    name: 'The Maximalist',
    sentence: 'Everything, everywhere, drenched in effects. More layers, more send, more.',
    share: 'Turn it all up.',
  },
} as const;

export type PersonalityKind = keyof typeof PERSONALITIES;

export interface Personality {
  concentration: number;
  looseness: number;
  wetness: number;
  density: number;
  kind: PersonalityKind;
  firm: boolean;
  /** "Building, <n> of 8 projects" while not firm. */
  progress: string | null;
  caption: string;
}

export function personality(facts: readonly ProjectFacts[]): Personality {
  const n = facts.length;
  const perGroup = GROUP_IDS.map((g) => facts.reduce((s, f) => s + f.padsWithSound[g], 0));
  const pads = perGroup.reduce((s, v) => s + v, 0);
  let entropy = 0;
  for (const c of perGroup)
    if (c > 0) {
      const p = c / pads;
      entropy -= p * Math.log2(p);
    }
  let offSum = 0;
  let ticks = 0;
  let sendSum = 0;
  let sends = 0;
  for (const f of facts) {
    for (const t of f.noteTicks) offSum += offGrid(t);
    ticks += f.noteTicks.length;
    for (const v of f.sends)
      if (v !== null && v >= 0 && v <= 1) {
        sendSum += v;
        sends++;
      }
  }
  const concentration = clamp(pads === 0 ? 0 : 1 - entropy / 2);
  const looseness = clamp(ticks === 0 ? 0 : offSum / ticks);
  const wetness = clamp(sends === 0 ? 0 : sendSum / sends);
  // Pads over 64 per project, as the reading was defined.
  const density = clamp(n === 0 ? 0 : pads / (n * PADS_PER_PROJECT));
  const wet = wetness >= 0.5;
  const dense = density >= 0.5;
  const kind: PersonalityKind = wet
    ? dense
      ? 'maximalist'
      : 'texturalist'
    : dense
      ? 'beatmaker'
      : 'minimalist';
  const firm = n >= PERSONALITY_FIRM_AT;
  const p = PERSONALITIES[kind];
  return {
    concentration,
    looseness,
    wetness,
    density,
    kind,
    firm,
    progress: firm ? null : `Building, ${n} of ${PERSONALITY_FIRM_AT} projects`,
    caption: `Your Producer Personality is ${p.name}. ${p.share} — Kestrin`,
  };
}
