// "Save to Library": the working copy becomes a library project beside the one that was opened,
// never over it, and is read back and compared before the save counts. A new copy that fails
// the check is discarded; an updated one is checked before its update is committed.
import { decodeProject, encodePattern } from '../codec';
import { ownGet } from '../codec/records';
import { GROUP_IDS, SCENE_GROUP_KEYS, type SamplerProject, type SceneRecord } from '../codec/types';
import type { SceneOrigin } from '../model/editor';
import { flaggedForMissing, missingSoundsOf } from '../store/missingSounds';
import { metadataOf, type ProjectLibrary } from '../store/projectLibrary';
import type { LibraryProject, ProjectMetadata } from '../store/types';
import {
  buildSavedArchive,
  EditedSaveError,
  sameBytes,
  sceneLabel,
  type SaveReport,
  type SavedArchive,
} from './savedArchive';

export type SaveLibrary = Pick<ProjectLibrary, 'get' | 'add' | 'update' | 'discard' | 'list'>;

export interface SaveEditsRequest {
  sourceId: string;
  working: SamplerProject;
  /** The name of the project as opened; the copy is named after it. */
  name: string;
  editedScenes: readonly number[];
  sceneOrigins?: readonly SceneOrigin[];
  /** The copy an earlier save from the same view made. */
  targetId?: string;
}

export interface SavedEdits {
  project: ProjectMetadata;
  report: SaveReport;
}

const COPY = ' (Copy)';

/** "<name> (Copy)", or the first free "<base> (Copy n)" from 2 on ("<name> n" otherwise). */
export function copyName(name: string, taken: ReadonlySet<string>): string {
  const first = `${name}${COPY}`;
  return uniqueName(first, taken);
}

export function uniqueName(candidate: string, taken: ReadonlySet<string>): string {
  if (!taken.has(candidate)) return candidate;
  const base = candidate.endsWith(COPY) ? candidate.slice(0, -COPY.length) : null;
  for (let n = 2; ; n++) {
    const next = base !== null ? `${base} (Copy ${n})` : `${candidate} ${n}`;
    if (!taken.has(next)) return next;
  }
}

const emptyScene = (s: SceneRecord) => GROUP_IDS.every((g) => s[SCENE_GROUP_KEYS[g]] === 0);
const sameScene = (x: SceneRecord, y: SceneRecord) =>
  GROUP_IDS.every((g) => x[SCENE_GROUP_KEYS[g]] === y[SCENE_GROUP_KEYS[g]]);

/** Why the stored copy does not match what was written, or null when it does. */
export function readBackProblem(
  stored: LibraryProject | undefined,
  written: SavedArchive,
  samples: LibraryProject['samples'],
): string | null {
  if (!stored) return 'the new project could not be read back';
  if (!sameBytes(stored.tarData, written.archive))
    return 'the stored tar differs from the one written';
  const read = decodeProject(stored.tarData, stored.name);
  for (const name of Object.keys(written.patterns)) {
    const back = ownGet(read.patterns, name);
    if (!back || !sameBytes(encodePattern(back), encodePattern(ownGet(written.patterns, name)!)))
      return `pattern ${name} reads back differently`;
  }
  for (const [i, s] of read.scenes.entries()) {
    const w = written.scenes[i];
    if (w ? !sameScene(s, w) : !emptyScene(s))
      return `scene ${sceneLabel(i)} reads back differently`;
  }
  if (stored.samples.length !== samples.length)
    return `${stored.samples.length} samples read back, ${samples.length} expected`;
  for (const [i, s] of samples.entries())
    if (!sameBytes(stored.samples[i].wavData, s.wavData))
      return `sample ${i} (sound ${s.soundId}) reads back differently`;
  return null;
}

const checkFailed = (problem: string, folderLeft = false) =>
  new EditedSaveError('read-back-failed', `The save didn't check out: ${problem}`, folderLeft);

export async function saveEdits(
  library: SaveLibrary,
  request: SaveEditsRequest,
): Promise<SavedEdits> {
  const source = await library.get(request.sourceId);
  if (!source) throw new EditedSaveError('source-missing', 'The saved project is gone');
  const written = buildSavedArchive(source.tarData, {
    working: request.working,
    editedScenes: request.editedScenes,
    sceneOrigins: request.sceneOrigins,
  });
  const samples = source.samples;

  if (request.targetId !== undefined) {
    const project = await library.update(
      request.targetId,
      { tarData: written.archive, missingSounds: missingSoundsOf(written.archive, samples, 0) },
      {
        check: (record) => {
          const problem = readBackProblem(record, written, samples);
          if (problem !== null) throw checkFailed(problem);
        },
      },
    );
    return { project, report: written.report };
  }

  const taken = new Set((await library.list()).map((p) => p.name));
  const added = await library.add(
    flaggedForMissing({
      name: copyName(request.name, taken),
      tags: source.tags,
      bpm: source.bpm,
      groups: source.groups,
      sourceDevice: source.sourceDevice,
      sourceDeviceModel: source.sourceDeviceModel,
      tarData: written.archive,
      samples: samples.map((s) => ({ ...s })),
    }),
  );
  let problem: string | null;
  try {
    problem = readBackProblem(await library.get(added.id), written, samples);
  } catch (e) {
    problem = e instanceof Error ? e.message : String(e);
  }
  if (problem !== null) {
    const { folderLeft } = await library.discard(added.id);
    throw checkFailed(problem, folderLeft);
  }
  return { project: metadataOf(added), report: written.report };
}
