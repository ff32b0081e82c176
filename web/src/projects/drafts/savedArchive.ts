// The archive an edited project is saved as: the saved project's own archive, entry by entry in
// its order with its headers, with only the edited patterns, the new patterns and the changed
// scenes' group bytes written anew. Anything else that differs is refused with a reason, so a
// save can never quietly change what the editor does not know how to write.
import { errorMessage } from '../../platform/errors';
import {
  createTar,
  extractTar,
  TAR_DIRECTORY,
  TAR_FILE,
  type TarEntry,
  type TarInputEntry,
} from '../../platform/tar';
import { decodeProject, encodePattern, encodeProject, encodeScenes } from '../codec';
import { headerMode } from '../codec/project';
import { emptyRecords, ownGet, ownHas, setOwn, type NamedRecords } from '../codec/records';
import {
  GROUP_IDS,
  SCENE_GROUP_KEYS,
  type GroupId,
  type PatternRecord,
  type SamplerProject,
  type SceneRecord,
} from '../codec/types';
import type { SceneOrigin } from '../model/editor';
import { emptyPattern } from '../model/newPattern';
import { patternEventLimit, patternReadOnlyReason } from '../model/patternRules';
import { patternName } from '../model/time';

export type EditedSaveReason =
  | 'source-missing'
  | 'source-unreadable'
  | 'no-silent-pattern'
  | 'unsupported-edit'
  | 'pattern-deleted'
  | 'too-many-events'
  | 'new-pattern-not-blank'
  | 'pattern-read-only'
  | 'scenes-removed'
  | 'scenes-changed'
  | 'too-many-scenes'
  | 'scenes-moved'
  | 'scene-count-unknown'
  | 'missing-pattern'
  | 'scenes-added'
  | 'read-back-failed';

export class EditedSaveError extends Error {
  constructor(
    readonly reason: EditedSaveReason,
    message: string,
    /** For a failed check: the discarded copy's folder is still on disk, for the rescan. */
    readonly folderLeft = false,
  ) {
    super(message);
    this.name = 'EditedSaveError';
  }
}

export interface SaveReport {
  editedPatterns: string[];
  newPatterns: string[];
  /** Indexes of the scenes whose group bytes were written. */
  scenesWritten: number[];
  silencePatterns: string[];
}

export interface SavedArchive {
  archive: Uint8Array;
  /** The working patterns with the silence patterns added, as they must read back. */
  patterns: NamedRecords<PatternRecord>;
  scenes: SceneRecord[];
  report: SaveReport;
}

export interface EditsToSave {
  working: SamplerProject;
  /** Working scenes marked edited. */
  editedScenes: readonly number[];
  /** Where each working scene came from; absent when scenes were never added or removed. */
  sceneOrigins?: readonly SceneOrigin[];
}

const fail = (reason: EditedSaveReason, message: string) => new EditedSaveError(reason, message);
const shown = (name: string) => name.toUpperCase();
export const sceneLabel = (index: number) => `S.${String(index + 1).padStart(2, '0')}`;
const groupValues = (s: SceneRecord) => GROUP_IDS.map((g) => s[SCENE_GROUP_KEYS[g]]);
const playsAnything = (s: SceneRecord) => groupValues(s).some((v) => v > 0);
const sameScene = (x: SceneRecord, y: SceneRecord) =>
  groupValues(x).every((v, i) => v === groupValues(y)[i]);
const isPatternEntry = (name: string) => name.startsWith('patterns/') && name.length > 9;
const isPatternsFolder = (name: string) => name === 'patterns' || name === 'patterns/';

export function sameBytes(a: Uint8Array, b: Uint8Array): boolean {
  if (a.length !== b.length) return false;
  for (let i = 0; i < a.length; i++) if (a[i] !== b[i]) return false;
  return true;
}

/** Equal records, ignoring the bytes they were read from and the keys named. */
function sameRecord(a: unknown, b: unknown, ignore: ReadonlySet<string> = new Set()): boolean {
  if (a instanceof Uint8Array || b instanceof Uint8Array)
    return a instanceof Uint8Array && b instanceof Uint8Array && sameBytes(a, b);
  // A value read from the bytes may be NaN, which is never === itself.
  if (typeof a !== 'object' || typeof b !== 'object' || a === null || b === null)
    return a === b || (Number.isNaN(a) && Number.isNaN(b));
  if (Array.isArray(a) !== Array.isArray(b)) return false;
  const keys = (o: object) =>
    Object.keys(o).filter(
      (k) => k !== 'rawBytes' && !ignore.has(k) && (o as Record<string, unknown>)[k] !== undefined,
    );
  const ka = keys(a);
  const kb = keys(b);
  if (ka.length !== kb.length) return false;
  return ka.every(
    (k) =>
      Object.prototype.hasOwnProperty.call(b, k) &&
      sameRecord((a as Record<string, unknown>)[k], (b as Record<string, unknown>)[k], ignore),
  );
}

function readSource(
  sourceTar: Uint8Array,
  name: string,
): { entries: TarEntry[]; source: SamplerProject } {
  const unreadable = (e: unknown) =>
    fail('source-unreadable', `The saved project couldn't be read: ${errorMessage(e)}`);
  let entries: TarEntry[];
  try {
    entries = extractTar(sourceTar);
  } catch (e) {
    throw unreadable(e);
  }
  const seen = new Set<string>();
  for (const e of entries) {
    if (seen.has(e.name))
      throw fail('source-unreadable', `The saved project lists ${e.name} twice`);
    seen.add(e.name);
  }
  try {
    return { entries, source: decodeProject(sourceTar, name) };
  } catch (e) {
    throw unreadable(e);
  }
}

/** Groups an edited scene now leaves silent get an empty pattern, so the sampler plays nothing. */
function addSilence(
  source: SamplerProject,
  scenes: SceneRecord[],
  patterns: NamedRecords<PatternRecord>,
  edits: EditsToSave,
): string[] {
  const made = new Map<GroupId, number>();
  const layoutFrom = [...Object.keys(source.patterns), ...Object.keys(patterns)].sort()[0];
  for (const i of new Set(edits.editedScenes)) {
    const scene = scenes[i];
    if (!scene || !playsAnything(scene)) continue;
    const origin = edits.sceneOrigins?.[i] ?? i;
    const stored = source.scenes[typeof origin === 'number' ? origin : origin.copyOf];
    if (stored && sameScene(scene, stored)) continue;
    for (const g of GROUP_IDS) {
      const key = SCENE_GROUP_KEYS[g];
      if (scene[key] !== 0 || (stored?.[key] ?? 0) === 0) continue;
      let n = made.get(g);
      if (n === undefined) {
        const G = g.toUpperCase();
        if (layoutFrom === undefined)
          throw fail(
            'no-silent-pattern',
            `A scene leaves group ${G} empty, and this project has no pattern to copy the format from`,
          );
        const layout = (ownGet(source.patterns, layoutFrom) ?? ownGet(patterns, layoutFrom))!;
        const free = (k: number) =>
          ![...scenes, ...source.scenes].some((s) => s[key] === k) &&
          !ownHas(source.patterns, patternName(g, k)) &&
          !ownHas(patterns, patternName(g, k));
        let k = 1;
        while (k <= 99 && !free(k)) k++;
        if (k > 99)
          throw fail(
            'no-silent-pattern',
            `A scene leaves group ${G} empty, and group ${G} has no free pattern number`,
          );
        n = k;
        made.set(g, n);
        setOwn(patterns, patternName(g, n), emptyPattern(layout.headerSize));
      }
      scenes[i] = { ...scenes[i], [key]: n };
    }
  }
  return [...made].map(([g, n]) => patternName(g, n));
}

/** Everything but patterns and scenes must be as saved; sound names may differ. */
function checkOnlyPatternsAndScenes(source: SamplerProject, working: SamplerProject): void {
  const rest: SamplerProject = {
    ...working,
    patterns: source.patterns,
    scenes: source.scenes,
    scenesRawBytes: source.scenesRawBytes,
    song: source.song,
    sceneCount: source.sceneCount,
    sourceEntries: source.sourceEntries,
  };
  if (rest.song === undefined) delete rest.song;
  if (rest.sceneCount === undefined) delete rest.sceneCount;
  const parts: string[] = [];
  let encoded: Uint8Array;
  try {
    encoded = encodeProject(rest);
  } catch (e) {
    throw fail('unsupported-edit', `Only pattern and scene edits can be saved; ${errorMessage(e)}`);
  }
  const before = new Map(extractTar(encodeProject(source)).map((e) => [e.name, e.buffer]));
  const after = new Map(extractTar(encoded).map((e) => [e.name, e.buffer]));
  for (const name of new Set([...before.keys(), ...after.keys()])) {
    if (isPatternEntry(name) || name === 'scenes') continue;
    const a = before.get(name);
    const b = after.get(name);
    if (!a || !b || !sameBytes(a, b)) parts.push(name);
  }
  const ignoreNames = new Set(['soundName']);
  if (!sameRecord(source.settings, working.settings)) parts.push('settings');
  if (!sameRecord(source.groups, working.groups, ignoreNames)) parts.push('pads');
  if (!sameRecord(source.fxSettings, working.fxSettings)) parts.push('effects');
  if (!sameRecord(source.liveState, working.liveState)) parts.push('live state');
  if (!sameRecord(source.unknownEntries, working.unknownEntries)) parts.push('other entries');
  if (parts.length > 0)
    throw fail(
      'unsupported-edit',
      `Only pattern and scene edits can be saved; ${[...new Set(parts)].join(', ')} changed`,
    );
}

function checkPatterns(
  source: SamplerProject,
  patterns: NamedRecords<PatternRecord>,
): { edited: string[]; added: string[] } {
  for (const name of Object.keys(source.patterns))
    if (!ownHas(patterns, name))
      throw fail('pattern-deleted', `Pattern ${shown(name)} was removed`);
  const edited: string[] = [];
  const added: string[] = [];
  for (const name of Object.keys(patterns).sort()) {
    const p = ownGet(patterns, name)!;
    const saved = ownGet(source.patterns, name);
    const limit = patternEventLimit(p.headerSize);
    const n = p.events.length;
    const keptOverLimit =
      saved !== undefined && saved.events.length > limit && n === saved.events.length;
    if (n > limit && !keptOverLimit)
      throw fail(
        'too-many-events',
        `Pattern ${shown(name)} holds ${n} events; it can hold ${limit}`,
      );
    if (!saved) {
      // Only a pattern the editor made has no file length of its own.
      if (p.rawBytes !== undefined)
        throw fail('new-pattern-not-blank', `Pattern ${shown(name)} isn't in the saved project`);
      added.push(name);
      continue;
    }
    if (sameBytes(encodePattern(p), encodePattern(saved))) continue;
    if (patternReadOnlyReason(saved) !== null)
      throw fail(
        'pattern-read-only',
        `Pattern ${shown(name)} can't be edited, so it can't be saved changed`,
      );
    edited.push(name);
  }
  return { edited, added };
}

/** The scenes file with the changed scenes' group bytes written, or null when none changed. */
function checkScenes(
  source: SamplerProject,
  hasScenesFile: boolean,
  scenes: SceneRecord[],
  patterns: NamedRecords<PatternRecord>,
  edits: EditsToSave,
): { file: Uint8Array | null; written: number[] } {
  if (!hasScenesFile) {
    if (scenes.some(playsAnything))
      throw fail('scenes-added', 'A project without scenes never gains them');
    return { file: null, written: [] };
  }
  const count = source.scenes.length;
  if (scenes.length === 0 && count > 0)
    throw fail('scenes-removed', 'The scenes were removed from the working copy');
  let origins = edits.sceneOrigins;
  if (origins === undefined) {
    if (scenes.length !== count)
      throw fail(
        'scenes-changed',
        'Scenes were added or removed with no record of where they came from',
      );
    origins = scenes.map((_, i) => i);
  } else if (origins.length !== scenes.length) {
    throw fail('scenes-changed', "The scene origins don't match the scenes");
  }
  scenes.forEach((s, i) => {
    if (i >= count && playsAnything(s))
      throw fail(
        'too-many-scenes',
        `${sceneLabel(i)} has no room: the project holds ${count} scenes`,
      );
  });
  const edited = new Set(edits.editedScenes);
  const named = new Set<number>();
  let moved = scenes.length !== count;
  origins.forEach((o, i) => {
    const at = typeof o === 'number' ? o : o.copyOf;
    if (!Number.isInteger(at) || at < 0 || at >= count)
      throw fail('scenes-changed', `${sceneLabel(i)} names a scene the project lacks`);
    if (typeof o !== 'number') {
      moved = true;
      return;
    }
    if (named.has(o)) throw fail('scenes-changed', `${sceneLabel(i)} appears twice`);
    named.add(o);
    if (!edited.has(i) && !sameScene(scenes[i], source.scenes[o]))
      throw fail(
        'scenes-changed',
        `${sceneLabel(i)} differs from the saved project with no scene edit naming it`,
      );
    if (o !== i) moved = true;
  });
  if (moved)
    throw fail(
      'scenes-moved',
      "Scenes can't be added, removed or moved yet: the song and scene count would have to change",
    );
  const written = scenes.flatMap((s, i) => (sameScene(s, source.scenes[i]) ? [] : [i]));
  const stated = source.sceneCount ?? count;
  for (const i of written) {
    if (i >= stated)
      throw fail(
        'scene-count-unknown',
        `${sceneLabel(i)} is past the ${stated} scenes this project's count holds`,
      );
    for (const g of GROUP_IDS) {
      const v = scenes[i][SCENE_GROUP_KEYS[g]];
      if (v > 0 && !ownHas(patterns, patternName(g, v)))
        throw fail(
          'missing-pattern',
          `${sceneLabel(i)} plays pattern ${shown(patternName(g, v))}, which isn't in the project`,
        );
    }
  }
  if (written.length === 0) return { file: null, written };
  const file = encodeScenes(
    source.scenes.map((s, i) => (written.includes(i) ? { ...scenes[i], sceneIndex: i } : s)),
    source.scenesRawBytes,
    { song: source.song, sceneCount: source.sceneCount },
  );
  return { file, written };
}

const asInput = (e: TarEntry, buffer: Uint8Array): TarInputEntry => ({
  name: e.name,
  buffer,
  typeflag: e.typeflag,
  mode: headerMode(e.header),
  header: e.header,
});

const newFile = (name: string, buffer: Uint8Array): TarInputEntry => ({
  name,
  buffer,
  typeflag: TAR_FILE,
  mode: 0o644,
});

function writeArchive(
  entries: TarEntry[],
  patterns: NamedRecords<PatternRecord>,
  edited: readonly string[],
  added: readonly string[],
  scenesFile: Uint8Array | null,
): Uint8Array {
  const fresh = added.map((n) => newFile(`patterns/${n}`, encodePattern(ownGet(patterns, n)!)));
  const lastPatternEntry = entries.reduce(
    (last, e, i) => (isPatternEntry(e.name) || isPatternsFolder(e.name) ? i : last),
    -1,
  );
  const out: TarInputEntry[] = [];
  entries.forEach((e, i) => {
    const pattern = isPatternEntry(e.name) ? e.name.slice('patterns/'.length) : null;
    if (
      lastPatternEntry === -1 &&
      fresh.length > 0 &&
      ['scenes', 'settings', 'fx_settings'].includes(e.name) &&
      !out.some((x) => isPatternsFolder(x.name))
    )
      out.push(
        { name: 'patterns', buffer: new Uint8Array(0), typeflag: TAR_DIRECTORY, mode: 0o755 },
        ...fresh,
      );
    if (pattern !== null && e.typeflag !== TAR_DIRECTORY && edited.includes(pattern))
      out.push(asInput(e, encodePattern(ownGet(patterns, pattern)!)));
    else if (e.name === 'scenes' && scenesFile) out.push(asInput(e, scenesFile));
    else out.push(asInput(e, e.buffer));
    if (i === lastPatternEntry) out.push(...fresh);
  });
  if (fresh.length > 0 && !out.includes(fresh[0]))
    out.push(
      { name: 'patterns', buffer: new Uint8Array(0), typeflag: TAR_DIRECTORY, mode: 0o755 },
      ...fresh,
    );
  return createTar(out);
}

/** Builds the archive to save, or throws the `EditedSaveError` of the first step that fails. */
export function buildSavedArchive(sourceTar: Uint8Array, edits: EditsToSave): SavedArchive {
  const { working } = edits;
  const { entries, source } = readSource(sourceTar, working.name);
  const scenes = working.scenes.map((s) => ({ ...s }));
  const patterns = emptyRecords<PatternRecord>();
  for (const name of Object.keys(working.patterns))
    setOwn(patterns, name, ownGet(working.patterns, name)!);
  const silencePatterns = addSilence(source, scenes, patterns, edits);
  checkOnlyPatternsAndScenes(source, working);
  const { edited, added } = checkPatterns(source, patterns);
  const hasScenesFile = entries.some((e) => e.name === 'scenes');
  const { file, written } = checkScenes(source, hasScenesFile, scenes, patterns, edits);
  return {
    archive: writeArchive(entries, patterns, edited, added, file),
    patterns,
    scenes,
    report: { editedPatterns: edited, newPatterns: added, scenesWritten: written, silencePatterns },
  };
}
