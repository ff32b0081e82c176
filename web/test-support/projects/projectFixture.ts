// Projects for model tests, read through the real codec from archives laid out byte by byte.
import { decodeProject } from '../../src/projects/codec';
import type { SamplerProject } from '../../src/projects/codec';
import {
  buildArchive,
  liveBytes,
  padBytes,
  patternBytes,
  scenesBytes,
  settingsBytes,
  type FixtureEntry,
  type NoteRow,
  type SceneRow,
} from './archiveFixture';

export interface PatternSpec {
  bars?: number;
  notes?: NoteRow[];
  headerSize?: 4 | 6;
}

export interface ProjectSpec {
  patterns?: Record<string, PatternSpec>;
  /** Stored scenes; a project without them has no scenes file. */
  scenes?: SceneRow[];
  /** Pads with sounds: group to [pad number, sound id] pairs. */
  pads?: Partial<Record<'a' | 'b' | 'c' | 'd', [number, number][]>>;
  live?: Partial<Record<'a' | 'b' | 'c' | 'd', number[]>>;
  bpm?: number;
}

export function projectArchive(spec: ProjectSpec = {}): Uint8Array {
  const entries: FixtureEntry[] = [{ name: 'pads', type: '5' }];
  for (const [group, pads] of Object.entries(spec.pads ?? {}))
    for (const [n, soundId] of pads)
      entries.push({
        name: `pads/${group}/p${String(n).padStart(2, '0')}`,
        data: padBytes({ soundId }),
      });
  entries.push({ name: 'patterns', type: '5' });
  for (const [name, p] of Object.entries(spec.patterns ?? {}))
    entries.push({
      name: `patterns/${name}`,
      data: patternBytes(p.bars ?? 1, p.notes ?? [], p.headerSize ?? 4),
    });
  if (spec.scenes) entries.push({ name: 'scenes', data: scenesBytes(spec.scenes) });
  entries.push({ name: 'settings', data: settingsBytes(spec.bpm ?? 120) });
  if (spec.live) entries.push({ name: 'live', data: liveBytes(spec.live) });
  return buildArchive(entries);
}

export function projectWith(spec: ProjectSpec = {}): SamplerProject {
  return decodeProject(projectArchive(spec), 'Test');
}
