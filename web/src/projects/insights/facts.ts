// What the statistics need of one library project, read once from its decoded archive: the
// sounds per group, the mix and effect settings, the note ticks and the counts.
import { GROUP_IDS, SCENE_GROUP_KEYS, type GroupId, type SamplerProject } from '../codec/types';
import { isFactorySound, knownFactorySoundName } from '../factorySounds';
import { recordBpm } from '../store/types';

export interface ProjectFacts {
  id: string;
  name: string;
  createdAt: number;
  modifiedAt: number;
  bpm: number;
  /** Distinct sound ids per group. */
  groupSounds: Record<GroupId, number[]>;
  /** Pads with a sound per group. */
  padsWithSound: Record<GroupId, number>;
  /** Group faders and effect sends, 0-1; null where absent. */
  faders: (number | null)[];
  sends: (number | null)[];
  /** The master effect type, 0 when off or unknown. */
  effectType: number;
  noteTicks: number[];
  patterns: number;
  /** Scenes that play anything. */
  scenes: number;
  notes: number;
  /** Names the project's own samples give their sound ids ('' for an unnamed one). */
  sampleNames: Record<number, string>;
}

const emptyGroups = <T>(v: () => T): Record<GroupId, T> => ({ a: v(), b: v(), c: v(), d: v() });

function param(params: readonly number[], i: number): number | null {
  const v = params[i];
  return typeof v === 'number' && Number.isFinite(v) && v >= 0 ? Math.min(1, v) : null;
}

export interface ProjectRow {
  id: string;
  name: string;
  createdAt: number;
  modifiedAt: number;
  bpm?: number;
  samples?: readonly { soundId: number; name?: string }[];
}

/** The facts of a project; a project that could not be decoded counts as empty with its tempo. */
export function factsOf(row: ProjectRow, project: SamplerProject | null): ProjectFacts {
  const sampleNames: Record<number, string> = {};
  for (const s of row.samples ?? []) sampleNames[s.soundId] = s.name ?? '';
  const base: ProjectFacts = {
    id: row.id,
    name: row.name,
    createdAt: row.createdAt,
    modifiedAt: row.modifiedAt,
    bpm: recordBpm(row),
    groupSounds: emptyGroups(() => []),
    padsWithSound: emptyGroups(() => 0),
    faders: [null, null, null, null],
    sends: [null, null, null, null],
    effectType: 0,
    noteTicks: [],
    patterns: 0,
    scenes: 0,
    notes: 0,
    sampleNames,
  };
  if (!project) return base;
  const params = project.settings.params;
  const noteTicks: number[] = [];
  const patterns = Object.values(project.patterns);
  for (const p of patterns) for (const e of p.events) if (e.type === 'note') noteTicks.push(e.tick);
  const effect = project.fxSettings?.effectType ?? 0;
  return {
    ...base,
    // The record's tempo was read from this archive when it was stored; an archive without
    // settings would otherwise read as the default.
    bpm:
      row.bpm && row.bpm > 0 ? row.bpm : project.settings.bpm > 0 ? project.settings.bpm : base.bpm,
    groupSounds: Object.fromEntries(
      GROUP_IDS.map((g) => [
        g,
        [...new Set(project.groups[g].filter((p) => p.soundId > 0).map((p) => p.soundId))],
      ]),
    ) as Record<GroupId, number[]>,
    padsWithSound: Object.fromEntries(
      GROUP_IDS.map((g) => [g, project.groups[g].filter((p) => p.soundId > 0).length]),
    ) as Record<GroupId, number>,
    faders: GROUP_IDS.map((_, g) => param(params, g * 12)),
    sends: GROUP_IDS.map((_, g) => param(params, g * 12 + 5)),
    effectType: Number.isInteger(effect) && effect >= 1 && effect <= 7 ? effect : 0,
    noteTicks,
    patterns: patterns.length,
    scenes: project.scenes.filter((s) => GROUP_IDS.some((g) => s[SCENE_GROUP_KEYS[g]] > 0)).length,
    notes: noteTicks.length,
  };
}

export const soundsOf = (f: ProjectFacts): Set<number> =>
  new Set(GROUP_IDS.flatMap((g) => f.groupSounds[g]));

/**
 * A sound's name: the device's name of a factory sound where this build has it, else a name a
 * project's samples give, else "Synth <id>" or "Sound <id>" ("Custom <id>" for a sample of a
 * project that has no name).
 */
export function soundDisplayName(id: number, facts: readonly ProjectFacts[] = []): string {
  const known = knownFactorySoundName(id);
  if (known) return known;
  if (!isFactorySound(id))
    for (const f of facts)
      if (Object.prototype.hasOwnProperty.call(f.sampleNames, id))
        return f.sampleNames[id] || `Custom ${id}`;
  if (id >= 1000) return `Synth ${id}`;
  return `Sound ${id}`;
}
