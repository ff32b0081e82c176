// @vitest-environment node
// Saving edits as a copy: the archive rebuilt from the saved project's own bytes, each reason a
// save is refused for, the "(Copy)" naming, a second save updating the same copy, and a copy
// that fails its read-back check taken back out of the library.
import 'fake-indexeddb/auto';
import { IDBFactory } from 'fake-indexeddb';
import { createMemoryDisk } from '../../../test-support/folderStore';
import { buildArchive, settingsBytes } from '../../../test-support/projects/archiveFixture';
import { projectArchive, type ProjectSpec } from '../../../test-support/projects/projectFixture';
import { createSerialQueue } from '../../library/binServices';
import { extractTar } from '../../platform/tar';
import { decodeProject, type PadRecord, type SamplerProject } from '../codec';
import { setOwn } from '../codec/records';
import {
  freshSceneTracks,
  initialEditorState,
  projectEditorReducer,
  type ProjectEditorAction,
  type ProjectEditorState,
} from '../model/editor';
import { emptyPattern } from '../model/newPattern';
import { createProjectsDbOpener } from '../store/db';
import { createProjectLibrary, type ProjectLibrary } from '../store/projectLibrary';
import { missingSoundsValid } from '../store/types';
import { saveCopyToEdit } from './draftWords';
import { buildSavedArchive, EditedSaveError } from './savedArchive';
import { copyName, saveEdits } from './saveEdits';

const SPEC: ProjectSpec = {
  patterns: { a01: { notes: [[0, 1, 60, 100, 24]] }, b01: {} },
  scenes: [
    [1, 1, 0, 0],
    [1, 0, 0, 0],
  ],
  pads: { a: [[1, 5]] },
};
const SOURCE = projectArchive(SPEC);

function editOf(source: Uint8Array, ...actions: ProjectEditorAction[]): ProjectEditorState {
  return [
    { type: 'SET_PROJECT', project: decodeProject(source, 'Beat') } as ProjectEditorAction,
    ...actions,
  ].reduce(projectEditorReducer, initialEditorState);
}
const edit = (...actions: ProjectEditorAction[]) => editOf(SOURCE, ...actions);

const addHit = (tick: number): ProjectEditorAction => ({
  type: 'NOTE_EDIT',
  ref: 'a01',
  edit: { type: 'add', tick, pad: 1, note: 62, velocity: 90, length: 24 },
});

function build(state: {
  project: SamplerProject | null;
  sceneTracks: ProjectEditorState['sceneTracks'];
}) {
  return buildSavedArchive(SOURCE, {
    working: state.project!,
    editedScenes: state.sceneTracks.flatMap((t, i) => (t.edited ? [i] : [])),
    sceneOrigins: state.sceneTracks.map((t) => t.origin),
  });
}

function refusal(run: () => unknown): { reason: string; message: string } {
  try {
    run();
  } catch (e) {
    if (e instanceof EditedSaveError) return { reason: e.reason, message: e.message };
    throw e;
  }
  throw new Error('the save was not refused');
}

/** A working copy changed by hand, with tracks as the editor would keep them. */
function changed(change: (p: SamplerProject) => void, editedScenes: number[] = []) {
  const project = structuredClone(decodeProject(SOURCE, 'Beat'));
  change(project);
  const sceneTracks = freshSceneTracks(project).map((t, i) => ({
    ...t,
    edited: editedScenes.includes(i),
  }));
  return { project, sceneTracks };
}

describe('building the saved archive', () => {
  it('writes only the edited pattern, every other entry as it was', () => {
    const { archive, report } = build(edit(addHit(48)));
    expect(report).toEqual({
      editedPatterns: ['a01'],
      newPatterns: [],
      scenesWritten: [],
      silencePatterns: [],
    });
    const before = extractTar(SOURCE);
    const after = extractTar(archive);
    expect(after.map((e) => e.name)).toEqual(before.map((e) => e.name));
    after.forEach((e, i) => {
      if (e.name === 'patterns/a01') expect(e.buffer).not.toEqual(before[i].buffer);
      else {
        expect(e.buffer).toEqual(before[i].buffer);
        expect(e.header).toEqual(before[i].header);
      }
    });
  });

  it('saves a change of a sound name alone', () => {
    const state = changed((p) => (p.groups.a[0].soundName = 'Kick 2'));
    expect(build(state).archive).toEqual(SOURCE);
  });

  it('puts a new pattern after the existing ones and writes the scene that plays it', () => {
    const state = edit({ type: 'NEW_PATTERN', groupId: 'c', sceneIndex: 1 });
    const { archive, report } = build(state);
    expect(report.newPatterns).toEqual(['c01']);
    expect(report.scenesWritten).toEqual([1]);
    const names = extractTar(archive).map((e) => e.name);
    expect(names.indexOf('patterns/c01')).toBe(names.indexOf('patterns/b01') + 1);
    expect(decodeProject(archive, 'x').scenes[1]).toMatchObject({ groupA: 1, groupC: 1 });
  });

  it('gives a group an edited scene now leaves silent an empty pattern', () => {
    const state = edit({ type: 'DELETE_PATTERN', sceneIndex: 0, groupId: 'b' });
    const { archive, report } = build(state);
    expect(report.silencePatterns).toEqual(['b02']);
    const saved = decodeProject(archive, 'x');
    expect(saved.scenes[0]).toMatchObject({ groupA: 1, groupB: 2 });
    expect(saved.patterns.b02.events).toEqual([]);
  });

  const pad = (p: SamplerProject): PadRecord => p.groups.a[0];
  it.each([
    [
      'a pad given another sound',
      () => build(edit({ type: 'ASSIGN_SOUND', groupId: 'a', padNumber: 1, soundId: 9 })),
      'unsupported-edit',
      'Only pattern and scene edits can be saved; pads/a/p01, pads changed',
    ],
    [
      'a changed tempo',
      () => build(changed((p) => (p.settings.bpm = 99))),
      'unsupported-edit',
      'Only pattern and scene edits can be saved; settings changed',
    ],
    [
      'a removed pattern',
      () => build(changed((p) => delete (p.patterns as Record<string, unknown>).b01)),
      'pattern-deleted',
      'Pattern B01 was removed',
    ],
    [
      'too many events',
      () =>
        build(
          changed((p) => {
            const hit = p.patterns.a01.events[0];
            p.patterns.a01.events = Array.from({ length: 256 }, () => ({ ...hit }));
            p.patterns.a01.eventCount = 256;
          }),
        ),
      'too-many-events',
      'Pattern A01 holds 256 events; it can hold 255',
    ],
    [
      'a new pattern that is not blank',
      () =>
        build(
          changed((p) =>
            setOwn(p.patterns, 'd05', { ...emptyPattern(4), rawBytes: new Uint8Array(4) }),
          ),
        ),
      'new-pattern-not-blank',
      "Pattern D05 isn't in the saved project",
    ],
    [
      'moved scenes',
      () => {
        const s = changed((p) => p.scenes.splice(0, 2, p.scenes[1], p.scenes[0]), [0, 1]);
        s.sceneTracks[0].origin = 1;
        s.sceneTracks[1].origin = 0;
        return build(s);
      },
      'scenes-moved',
      "Scenes can't be added, removed or moved yet: the song and scene count would have to change",
    ],
    [
      'a scene changed with no edit naming it',
      () => build(changed((p) => (p.scenes[1].groupB = 1))),
      'scenes-changed',
      'S.02 differs from the saved project with no scene edit naming it',
    ],
    [
      'a scene playing a pattern the project lacks',
      () => build(changed((p) => (p.scenes[1].groupD = 7), [1])),
      'missing-pattern',
      "S.02 plays pattern D07, which isn't in the project",
    ],
    [
      'a changed pad volume',
      () => build(changed((p) => (pad(p).volume = 20))),
      'unsupported-edit',
      'Only pattern and scene edits can be saved; pads/a/p01, pads changed',
    ],
  ])('refuses %s', (_name, run, reason, message) => {
    expect(refusal(run)).toEqual({ reason, message });
  });

  it('saves a pattern edit when a value it carries unread is NaN', () => {
    // The last mixer parameter of the settings file reads as NaN.
    const source = buildArchive(
      extractTar(SOURCE).map((e) => {
        const data = e.buffer.slice();
        if (e.name === 'settings') new DataView(data.buffer).setFloat32(24 + 4 * 47, NaN, true);
        return { name: e.name, data, type: e.typeflag };
      }),
    );
    const working = structuredClone(decodeProject(source, 'Beat'));
    expect(working.settings.params[47]).toBeNaN();
    working.patterns.a01.events.push({ ...working.patterns.a01.events[0], tick: 48 });
    working.patterns.a01.eventCount++;
    const saved = buildSavedArchive(source, { working, editedScenes: [] });
    expect(decodeProject(saved.archive, 'x').patterns.a01.events).toHaveLength(2);
  });

  it.each([
    ['cut short in a member', buildArchive([{ name: 'settings', data: new Uint8Array(3) }])],
    [
      'listing an entry twice',
      buildArchive([
        { name: 'settings', data: settingsBytes(120) },
        { name: 'settings', data: settingsBytes(120) },
      ]),
    ],
  ])('refuses a saved project that is %s', (_name, bytes) => {
    const e = refusal(() =>
      buildSavedArchive(bytes, { working: edit().project!, editedScenes: [] }),
    );
    expect(e.reason).toBe('source-unreadable');
  });
});

describe('saving to the library', () => {
  let library: ProjectLibrary;
  let sourceId: string;

  beforeEach(async () => {
    globalThis.indexedDB = new IDBFactory();
    const opener = createProjectsDbOpener();
    let n = 0;
    library = createProjectLibrary({
      db: () => opener.open(),
      folders: createMemoryDisk().store('project-library'),
      queue: createSerialQueue(),
      uuid: () => `00000000-0000-4000-8000-${String(++n).padStart(12, '0')}`,
    });
    const source = await library.add({
      name: 'Beat',
      tags: ['pulled'],
      bpm: 120,
      groups: [],
      sourceDeviceModel: 'EP-133',
      tarData: SOURCE,
      samples: [{ soundId: 5, wavData: new Uint8Array([1, 2, 3]) }],
    });
    sourceId = source.id;
  });

  const request = (state: ProjectEditorState, targetId?: string) => ({
    sourceId,
    working: state.project!,
    name: 'Beat',
    editedScenes: [],
    sceneOrigins: state.sceneTracks.map((t) => t.origin),
    targetId,
  });

  it('adds "<name> (Copy)" once, then updates that same copy', async () => {
    const first = await saveEdits(library, request(edit(addHit(48))));
    expect(first.project).toMatchObject({ name: 'Beat (Copy)', tags: ['pulled'], bpm: 120 });
    const second = await saveEdits(
      library,
      request(edit(addHit(48), addHit(96)), first.project.id),
    );
    expect(second.project).toMatchObject({ id: first.project.id, name: 'Beat (Copy)' });
    const names = (await library.list()).map((p) => p.name).sort();
    expect(names).toEqual(['Beat', 'Beat (Copy)']);
    const stored = await library.get(first.project.id);
    expect(decodeProject(stored!.tarData, 'x').patterns.a01.events).toHaveLength(3);
    expect(stored!.samples[0].wavData).toEqual(new Uint8Array([1, 2, 3]));
    expect((await library.get(sourceId))!.tarData).toEqual(SOURCE);
  });

  it('keeps a copy of a project that lacks a sound flagged as lacking it', async () => {
    const half = await library.add({
      name: 'Half',
      tags: [],
      groups: [],
      tarData: projectArchive({
        ...SPEC,
        pads: {
          a: [
            [1, 5],
            [2, 6],
          ],
        },
      }),
      samples: [{ soundId: 5, wavData: new Uint8Array([1, 2, 3]) }],
      missingSounds: { sounds: [{ soundId: 6 }], soundCount: 2, asOf: 0 },
    });
    const flagOf = async (id: string) => {
      const record = (await library.get(id))!;
      return { valid: missingSoundsValid(record), ...record.missingSounds, asOf: undefined };
    };
    const state = editOf((await library.get(half.id))!.tarData, addHit(48));
    const save = (targetId?: string) =>
      saveEdits(library, { ...request(state, targetId), sourceId: half.id, name: 'Half' });
    const copy = await save();
    const flagged = { valid: true, sounds: [{ soundId: 6 }], soundCount: 2, asOf: undefined };
    expect(await flagOf(copy.project.id)).toEqual(flagged);
    await save(copy.project.id);
    expect(await flagOf(copy.project.id)).toEqual(flagged);

    const fromDevice = await saveCopyToEdit(library, {
      name: 'P03',
      tarData: projectArchive({
        ...SPEC,
        pads: {
          a: [
            [1, 5],
            [2, 6],
          ],
        },
      }),
      samples: [{ soundId: 6, wavData: new Uint8Array([4]) }],
      groups: [],
    });
    expect(await flagOf(fromDevice.id)).toEqual({ ...flagged, sounds: [{ soundId: 5 }] });
  });

  it('discards a new copy that reads back differently', async () => {
    const get = library.get.bind(library);
    const discard = vi.spyOn(library, 'discard');
    let calls = 0;
    vi.spyOn(library, 'get').mockImplementation(async (id) => {
      const r = await get(id);
      // The second read is the read-back: hand back a copy cut short.
      return ++calls === 2 && r ? { ...r, tarData: r.tarData.slice(0, 512) } : r;
    });
    const e = await saveEdits(library, request(edit(addHit(48)))).catch((x: unknown) => x);
    expect(e).toMatchObject({
      reason: 'read-back-failed',
      message: "The save didn't check out: the stored tar differs from the one written",
    });
    expect(discard).toHaveBeenCalledTimes(1);
    expect((await library.list()).map((p) => p.name)).toEqual(['Beat']);
  });

  it('says when the saved project is gone', async () => {
    await library.delete(sourceId);
    await expect(saveEdits(library, request(edit(addHit(48))))).rejects.toMatchObject({
      reason: 'source-missing',
      message: 'The saved project is gone',
    });
  });

  it.each([
    ['Beat', [], 'Beat (Copy)'],
    ['Beat', ['Beat (Copy)'], 'Beat (Copy 2)'],
    ['Beat', ['Beat (Copy)', 'Beat (Copy 2)'], 'Beat (Copy 3)'],
  ])('names the copy of %j beside %j %j', (name, taken, expected) => {
    expect(copyName(name, new Set(taken))).toBe(expected);
  });
});
