// Which sounds the library uses: the most used, the defining ones and one-offs, the factory
// sounds never touched, custom samples, and the Sound DNA (the fewest factory sounds that run
// through more than half of the projects).
import { FACTORY_SOUNDS, isFactorySound } from '../factorySounds';
import { soundsOf, type ProjectFacts } from './facts';

export interface SoundCount {
  id: number;
  projects: number;
}

function countProjects(facts: readonly ProjectFacts[]): Map<number, number> {
  const counts = new Map<number, number>();
  for (const f of facts) for (const id of soundsOf(f)) counts.set(id, (counts.get(id) ?? 0) + 1);
  return counts;
}

const byCount = (a: SoundCount, b: SoundCount) => b.projects - a.projects || a.id - b.id;

export interface SoundUsage {
  top: SoundCount[];
  defining: SoundCount[];
  oneOffs: SoundCount[];
  untouched: number;
  factoryTotal: number;
  custom: SoundCount[];
}

export function soundUsage(facts: readonly ProjectFacts[]): SoundUsage {
  const all = [...countProjects(facts)].map(([id, projects]) => ({ id, projects })).sort(byCount);
  const factory = all.filter((s) => isFactorySound(s.id));
  return {
    top: all.slice(0, 10),
    defining: factory.filter((s) => s.projects >= 2),
    oneOffs: factory.filter((s) => s.projects === 1),
    untouched: FACTORY_SOUNDS.length - factory.length,
    factoryTotal: FACTORY_SOUNDS.length,
    custom: all.filter((s) => !isFactorySound(s.id)),
  };
}

export const untouchedWords = (u: SoundUsage) =>
  `You haven't touched ${u.untouched} of ${u.factoryTotal} factory sounds.`;

export interface SoundDna {
  sounds: { id: number; projects: number; share: number }[];
  /** Covered projects over all projects, 0-1. */
  coverage: number;
  words: string;
}

const MAX_DNA_SOUNDS = 20;

export function soundDna(facts: readonly ProjectFacts[]): SoundDna {
  const n = facts.length;
  const sets = facts.map((f) => new Set([...soundsOf(f)].filter(isFactorySound)));
  // Sounds in the order they are first met, so a tie goes to the earlier one, each with the
  // projects that use it.
  const holders = new Map<number, number[]>();
  sets.forEach((s, i) => {
    for (const id of s) {
      const list = holders.get(id);
      if (list) list.push(i);
      else holders.set(id, [i]);
    }
  });
  const target = Math.floor(n / 2) + 1;
  const covered = new Set<number>();
  const chosen: number[] = [];
  while (covered.size < target && chosen.length < MAX_DNA_SOUNDS) {
    let best = -1;
    let bestGain = 0;
    for (const [id, projects] of holders) {
      if (projects.length <= bestGain) continue;
      let gain = 0;
      for (const i of projects) if (!covered.has(i)) gain++;
      if (gain > bestGain) {
        best = id;
        bestGain = gain;
      }
    }
    if (best < 0) break;
    chosen.push(best);
    for (const i of holders.get(best) ?? []) covered.add(i);
    holders.delete(best);
  }
  const coverage = n === 0 ? 0 : covered.size / n;
  const sounds = chosen.map((id) => {
    const projects = sets.reduce((k, s) => k + (s.has(id) ? 1 : 0), 0);
    return { id, projects, share: projects / n };
  });
  const p = Math.round(coverage * 100);
  const k = sounds.length;
  const words =
    n < 3
      ? 'Your signature palette is still forming. Build a few more projects.'
      : k === 0
        ? 'No single sound is shaping half your work yet. You stay varied.'
        : k === 1
          ? `One sound defines ${p}% of your work. That's your bedrock.`
          : k <= 3
            ? `${k} samples define ${p}% of your work. The signature is tight.`
            : `${k} samples define ${p}% of your work. A core palette running through everything.`;
  return { sounds, coverage, words };
}
