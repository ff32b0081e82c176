// A whole project archive to a `SamplerProject` and back. A project read from an archive is
// written in the order it was read, every entry with the header it came with where its size
// still fits, so an unchanged project comes back byte for byte.
import {
  createTar,
  extractTar,
  TAR_DIRECTORY,
  TAR_FILE,
  TarError,
  type TarEntry,
  type TarInputEntry,
} from '../../platform/tar';
import { ProjectCodecError, isProjectCodecError } from './errors';
import { decodeFxSettings, encodeFxSettings } from './fx';
import { decodeLiveState, encodeLiveState } from './live';
import { decodePad, encodePad } from './pad';
import { decodePattern, encodePattern } from './pattern';
import { emptyRecords, ownGet, ownHas, setOwn } from './records';
import { decodeSceneCount, decodeScenes, decodeSong, encodeScenes } from './scenes';
import { decodeSettings, defaultSettings, encodeSettings } from './settings';
import {
  GROUP_IDS,
  type GroupId,
  type GroupSummary,
  type PadRecord,
  type SamplerProject,
  type SourceEntry,
} from './types';

const PAD_ENTRY = /^pads\/([a-d])\/p(\d\d)$/;
const PATTERN_ENTRY = /^patterns\/([^/]+)$/;

/** The group and pad number of a pad entry name, or null for any other name. */
export function parsePadEntryName(name: string): { group: GroupId; padNumber: number } | null {
  const m = PAD_ENTRY.exec(name);
  if (!m) return null;
  const padNumber = Number(m[2]);
  return padNumber >= 1 && padNumber <= 12 ? { group: m[1] as GroupId, padNumber } : null;
}

export function padEntryName(group: GroupId, padNumber: number): string {
  return `pads/${group}/p${String(padNumber).padStart(2, '0')}`;
}

function patternNameOf(entryName: string): string | null {
  return PATTERN_ENTRY.exec(entryName)?.[1] ?? null;
}

function isDirectory(entry: { typeflag: string }): boolean {
  return entry.typeflag === TAR_DIRECTORY;
}

function emptyGroups(): Record<GroupId, PadRecord[]> {
  return { a: [], b: [], c: [], d: [] };
}

export function summarizeGroups(groups: Record<GroupId, PadRecord[]>): GroupSummary[] {
  return GROUP_IDS.map((group) => {
    const assigned = groups[group].filter((p) => p.soundId > 0);
    const padTypes = { sample: 0, loop: 0, synth: 0 };
    for (const pad of assigned) padTypes[pad.padType]++;
    return {
      group,
      assignedPads: assigned.length,
      soundIds: [...new Set(assigned.map((p) => p.soundId))],
      padTypes,
    };
  });
}

function member<T>(entry: string, decode: () => T): T {
  try {
    return decode();
  } catch (e) {
    if (isProjectCodecError(e)) throw new ProjectCodecError(e.message, entry);
    throw e;
  }
}

function readEntries(bytes: Uint8Array): TarEntry[] {
  try {
    return extractTar(bytes);
  } catch (e) {
    if (e instanceof TarError) throw new ProjectCodecError(e.message);
    throw e;
  }
}

export function decodeProject(bytes: Uint8Array, name: string): SamplerProject {
  const entries = readEntries(bytes);
  const pads = new Map<string, PadRecord>();
  const project: SamplerProject = {
    name,
    groups: emptyGroups(),
    settings: defaultSettings(),
    scenes: [],
    patterns: emptyRecords(),
    sourceEntries: entries.map(({ name, typeflag, header }) => ({ name, typeflag, header })),
    unknownEntries: emptyRecords(),
    groupSummaries: [],
  };
  for (const entry of entries) {
    if (isDirectory(entry)) continue;
    const { name: entryName, buffer } = entry;
    const pad = parsePadEntryName(entryName);
    const patternName = patternNameOf(entryName);
    if (pad) {
      pads.set(
        entryName,
        member(entryName, () => decodePad(buffer, pad.padNumber)),
      );
    } else if (entryName === 'settings') {
      project.settings = member(entryName, () => decodeSettings(buffer));
    } else if (entryName === 'scenes') {
      project.scenes = member(entryName, () => decodeScenes(buffer));
      project.scenesRawBytes = buffer.slice();
      project.song = decodeSong(buffer);
      project.sceneCount = decodeSceneCount(buffer);
    } else if (patternName !== null) {
      setOwn(
        project.patterns,
        patternName,
        member(entryName, () => decodePattern(buffer)),
      );
    } else if (entryName === 'fx_settings') {
      project.fxSettings = member(entryName, () => decodeFxSettings(buffer));
    } else if (entryName === 'live') {
      project.liveState = member(entryName, () => decodeLiveState(buffer));
    } else {
      setOwn(project.unknownEntries, entryName, buffer);
    }
  }
  for (const [entryName, pad] of pads)
    project.groups[parsePadEntryName(entryName)!.group].push(pad);
  for (const group of GROUP_IDS) project.groups[group].sort((x, y) => x.padNumber - y.padNumber);
  if (project.song === undefined) delete project.song;
  if (project.sceneCount === undefined) delete project.sceneCount;
  project.groupSummaries = summarizeGroups(project.groups);
  return project;
}

function hasScenes(project: SamplerProject): boolean {
  return project.scenes.length > 0 || project.scenesRawBytes !== undefined;
}

function scenesBytes(project: SamplerProject): Uint8Array {
  return encodeScenes(project.scenes, project.scenesRawBytes, {
    song: project.song,
    sceneCount: project.sceneCount,
  });
}

function findPad(
  project: SamplerProject,
  group: GroupId,
  padNumber: number,
): PadRecord | undefined {
  return project.groups[group].find((p) => p.padNumber === padNumber);
}

/** The permission bits a tar header records, when it records them. */
export function headerMode(header: Uint8Array): number | undefined {
  let text = '';
  for (let i = 100; i < 108 && header[i] !== 0; i++) text += String.fromCharCode(header[i]);
  text = text.trim();
  return /^[0-7]+$/.test(text) ? parseInt(text, 8) : undefined;
}

const file = (name: string, buffer: Uint8Array): TarInputEntry => ({
  name,
  buffer,
  typeflag: TAR_FILE,
  mode: 0o644,
});

const directory = (name: string): TarInputEntry => ({
  name,
  buffer: new Uint8Array(0),
  typeflag: TAR_DIRECTORY,
  mode: 0o755,
});

function sortedPatternNames(project: SamplerProject): string[] {
  return Object.keys(project.patterns).sort();
}

function recordedOrder(project: SamplerProject): TarInputEntry[] {
  const out: TarInputEntry[] = [];
  const written = new Set<string>();
  const asRecorded = (src: SourceEntry, buffer: Uint8Array): TarInputEntry => ({
    name: src.name,
    buffer,
    typeflag: src.typeflag,
    mode: headerMode(src.header),
    header: src.header,
  });

  for (const src of project.sourceEntries) {
    if (isDirectory(src)) {
      out.push(asRecorded(src, new Uint8Array(0)));
      continue;
    }
    const pad = parsePadEntryName(src.name);
    const patternName = patternNameOf(src.name);
    if (pad) {
      const record = findPad(project, pad.group, pad.padNumber);
      if (record) out.push(asRecorded(src, encodePad(record)));
      written.add(src.name);
    } else if (src.name === 'settings') {
      out.push(asRecorded(src, encodeSettings(project.settings)));
    } else if (src.name === 'scenes') {
      if (hasScenes(project)) out.push(asRecorded(src, scenesBytes(project)));
      written.add('scenes');
    } else if (patternName !== null) {
      const pattern = ownGet(project.patterns, patternName);
      if (pattern) out.push(asRecorded(src, encodePattern(pattern)));
      written.add(src.name);
    } else if (src.name === 'fx_settings') {
      if (project.fxSettings) out.push(asRecorded(src, encodeFxSettings(project.fxSettings)));
      written.add('fx_settings');
    } else if (src.name === 'live') {
      if (project.liveState) out.push(asRecorded(src, encodeLiveState(project.liveState)));
      written.add('live');
    } else {
      const bytes = ownGet(project.unknownEntries, src.name);
      if (bytes) out.push(asRecorded(src, bytes));
    }
  }

  for (const group of GROUP_IDS)
    for (const pad of project.groups[group]) {
      const name = padEntryName(group, pad.padNumber);
      if (!written.has(name)) out.push(file(name, encodePad(pad)));
    }
  const newPatterns = sortedPatternNames(project).filter((n) => !written.has(`patterns/${n}`));
  if (newPatterns.length > 0) {
    const hasFolder = project.sourceEntries.some(
      (e) => isDirectory(e) && (e.name === 'patterns' || e.name === 'patterns/'),
    );
    if (!hasFolder) out.push(directory('patterns'));
    for (const n of newPatterns)
      out.push(file(`patterns/${n}`, encodePattern(ownGet(project.patterns, n)!)));
  }
  if (!written.has('scenes') && hasScenes(project)) out.push(file('scenes', scenesBytes(project)));
  if (!written.has('fx_settings') && project.fxSettings)
    out.push(file('fx_settings', encodeFxSettings(project.fxSettings)));
  if (!written.has('live') && project.liveState)
    out.push(file('live', encodeLiveState(project.liveState)));
  return out;
}

function freshOrder(project: SamplerProject): TarInputEntry[] {
  const out: TarInputEntry[] = [];
  if (project.liveState) out.push(file('live', encodeLiveState(project.liveState)));
  out.push(directory('pads'));
  for (const group of GROUP_IDS) {
    out.push(directory(`pads/${group}`));
    for (let n = 1; n <= 12; n++) {
      const pad = findPad(project, group, n);
      if (pad) out.push(file(padEntryName(group, n), encodePad(pad)));
    }
  }
  out.push(directory('patterns'));
  for (const n of sortedPatternNames(project))
    out.push(file(`patterns/${n}`, encodePattern(ownGet(project.patterns, n)!)));
  if (hasScenes(project)) out.push(file('scenes', scenesBytes(project)));
  out.push(file('settings', encodeSettings(project.settings)));
  if (project.fxSettings) out.push(file('fx_settings', encodeFxSettings(project.fxSettings)));
  // A project put together in memory may still carry entries it was given; they are not lost.
  for (const name of Object.keys(project.unknownEntries))
    if (ownHas(project.unknownEntries, name)) out.push(file(name, project.unknownEntries[name]));
  return out;
}

export function encodeProject(project: SamplerProject): Uint8Array {
  const entries = project.sourceEntries.length > 0 ? recordedOrder(project) : freshOrder(project);
  try {
    return createTar(entries);
  } catch (e) {
    if (e instanceof TarError) throw new ProjectCodecError(e.message);
    throw e;
  }
}

/** Fills `soundName` on pads that have a sound and no name yet. */
export function enrichProjectSoundNames(
  project: SamplerProject,
  names: ReadonlyMap<number, string>,
): SamplerProject {
  const groups = emptyGroups();
  for (const group of GROUP_IDS)
    groups[group] = project.groups[group].map((pad) => {
      const soundName = pad.soundId > 0 && !pad.soundName ? names.get(pad.soundId) : undefined;
      return soundName === undefined ? pad : { ...pad, soundName };
    });
  return { ...project, groups };
}
