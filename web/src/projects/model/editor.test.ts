// @vitest-environment node
import { projectWith, type ProjectSpec } from '../../../test-support/projects/projectFixture';
import { decodeProject, encodeProject, type SamplerProject } from '../codec';
import { ownGet } from '../codec/records';
import {
  initialEditorState,
  projectEditorReducer as reduce,
  type ProjectEditorAction,
  type ProjectEditorState,
} from './editor';
import type { NoteEdit } from './noteEdits';
import { refusalMessage, type EditRefusal } from './refusals';

function editing(spec: ProjectSpec | SamplerProject): ProjectEditorState {
  const project = 'groups' in spec ? spec : projectWith(spec);
  return reduce(initialEditorState, { type: 'SET_PROJECT', project });
}

function run(state: ProjectEditorState, ...actions: ProjectEditorAction[]): ProjectEditorState {
  return actions.reduce(reduce, state);
}

const scene = (s: ProjectEditorState, i: number) => {
  const r = s.project!.scenes[i];
  return [r.groupA, r.groupB, r.groupC, r.groupD];
};

const addNote = (
  tick: number,
  extra: Partial<Extract<NoteEdit, { type: 'add' }>> = {},
): NoteEdit => ({
  type: 'add',
  tick,
  pad: 0,
  note: 60,
  velocity: 100,
  length: 24,
  ...extra,
});

describe('undo history', () => {
  it('keeps 50 entries: undoing 51 edits leaves the project dirty', () => {
    let s = editing({ patterns: { a01: { bars: 4 } } });
    for (let i = 0; i < 51; i++) s = reduce(s, { type: 'NOTE_EDIT', ref: 'a01', edit: addNote(i) });
    expect(s.undoStack).toHaveLength(50);
    expect(s.undoTrimmed).toBe(true);
    expect(s.editCount).toBe(51);
    for (let i = 0; i < 51; i++) s = reduce(s, { type: 'UNDO' });
    expect(s.isDirty).toBe(true);
    expect(s.editCount).toBe(1);
    expect(ownGet(s.project!.patterns, 'a01')!.events.map((e) => e.tick)).toEqual([0]);
  });

  it('counts edits up with every change and redo, down with undo, and clean at the start', () => {
    let s = editing({
      patterns: { a01: {} },
      scenes: [
        [1, 0, 0, 0],
        [0, 0, 0, 0],
      ],
    });
    s = run(
      s,
      { type: 'NOTE_EDIT', ref: 'a01', edit: addNote(0) },
      { type: 'DELETE_PATTERN', sceneIndex: 0, groupId: 'a' },
    );
    expect([s.editCount, s.isDirty]).toEqual([2, true]);
    s = run(s, { type: 'UNDO' }, { type: 'UNDO' });
    expect([s.editCount, s.isDirty, s.redoStack.length]).toEqual([0, false, 2]);
    s = run(s, { type: 'UNDO' });
    expect(s.editCount).toBe(0);
    s = run(s, { type: 'REDO' });
    expect([s.editCount, s.isDirty, s.redoStack.length]).toEqual([1, true, 1]);
    s = run(s, { type: 'PASTE_PATTERN', sceneIndex: 1, groupId: 'a' }); // empty clipboard: nothing
    expect(s.redoStack).toHaveLength(1);
    s = run(
      s,
      { type: 'COPY_PATTERN', sceneIndex: 0, groupId: 'a', patternVariant: 1 },
      { type: 'PASTE_PATTERN', sceneIndex: 1, groupId: 'b' },
    );
    expect([s.editCount, s.redoStack.length, scene(s, 1)]).toEqual([2, 0, [0, 1, 0, 0]]);
  });

  it('resumes a draft dirty, with its count and tracks, and no history', () => {
    const project = projectWith({ scenes: [[1, 0, 0, 0]] });
    const tracks = project.scenes.map((_, i) => ({ origin: i, edited: i === 0 }));
    const s = reduce(editing({}), {
      type: 'RESUME_DRAFT',
      project,
      sceneTracks: tracks,
      editCount: 4,
    });
    expect(s).toMatchObject({
      isDirty: true,
      editCount: 4,
      undoStack: [],
      undoTrimmed: true,
      sceneTracks: tracks,
    });
    expect(reduce(s, { type: 'UNDO' })).toBe(s);
  });
});

describe('scene actions', () => {
  const spec: ProjectSpec = {
    patterns: { a01: {}, a02: {}, b01: {} },
    scenes: [
      [1, 1, 0, 0],
      [2, 0, 0, 0],
    ],
  };

  it('moves a dropped pattern, and undo and redo replay it', () => {
    let s = run(
      editing(spec),
      { type: 'DRAG_START', sceneIndex: 0, groupId: 'a', patternVariant: 1 },
      { type: 'DRAG_OVER', sceneIndex: 1, groupId: 'a' },
      { type: 'DROP_PATTERN' },
    );
    expect([scene(s, 0), scene(s, 1), s.drag.isDragging]).toEqual([
      [0, 1, 0, 0],
      [1, 0, 0, 0],
      false,
    ]);
    expect(s.sceneTracks.slice(0, 3).map((t) => t.edited)).toEqual([true, true, false]);
    s = reduce(s, { type: 'UNDO' });
    expect([scene(s, 0), scene(s, 1)]).toEqual([
      [1, 1, 0, 0],
      [2, 0, 0, 0],
    ]);
    s = reduce(s, { type: 'REDO' });
    expect([scene(s, 0), scene(s, 1)]).toEqual([
      [0, 1, 0, 0],
      [1, 0, 0, 0],
    ]);
  });

  it.each<[string, ProjectEditorAction[]]>([
    [
      'on its source',
      [
        { type: 'DRAG_START', sceneIndex: 0, groupId: 'a', patternVariant: 1 },
        { type: 'DROP_PATTERN', sceneIndex: 0, groupId: 'a' },
      ],
    ],
    ['without a drag', [{ type: 'DROP_PATTERN', sceneIndex: 1, groupId: 'a' }]],
    [
      'on a missing scene',
      [
        { type: 'DRAG_START', sceneIndex: 0, groupId: 'a', patternVariant: 1 },
        { type: 'DROP_PATTERN', sceneIndex: 120, groupId: 'a' },
      ],
    ],
  ])('only ends the drag when dropped %s', (_, actions) => {
    const s = run(editing(spec), ...actions);
    expect([s.undoStack.length, s.drag.isDragging, scene(s, 0)]).toEqual([0, false, [1, 1, 0, 0]]);
  });

  it('duplicates a scene after itself as a copy of its origin, and undo takes it out', () => {
    let s = run(
      editing(spec),
      { type: 'DUPLICATE_SCENE', sceneIndex: 1 },
      { type: 'DUPLICATE_SCENE', sceneIndex: 2 },
    );
    expect(s.project!.scenes).toHaveLength(99); // at most 99: the second copy does not fit
    const few = { ...projectWith(spec), scenes: projectWith(spec).scenes.slice(0, 2) };
    s = run(
      editing(few),
      { type: 'DUPLICATE_SCENE', sceneIndex: 0 },
      { type: 'DUPLICATE_SCENE', sceneIndex: 1 },
    );
    expect(s.project!.scenes.map((x) => [x.sceneIndex, x.groupA])).toEqual([
      [0, 1],
      [1, 1],
      [2, 1],
      [3, 2],
    ]);
    expect(s.sceneTracks.map((t) => t.origin)).toEqual([0, { copyOf: 0 }, { copyOf: 0 }, 1]);
    s = run(s, { type: 'UNDO' }, { type: 'UNDO' });
    expect(s.sceneTracks).toEqual([
      { origin: 0, edited: false },
      { origin: 1, edited: false },
    ]);
  });

  it('deletes a scene with its track, never the last one, and undo puts both back', () => {
    const two = { ...projectWith(spec), scenes: projectWith(spec).scenes.slice(0, 2) };
    let s = run(editing(two), { type: 'DELETE_SCENE', sceneIndex: 0 });
    expect(s.project!.scenes).toEqual([
      { sceneIndex: 0, groupA: 2, groupB: 0, groupC: 0, groupD: 0 },
    ]);
    expect(s.sceneTracks).toEqual([{ origin: 1, edited: false }]);
    const last = reduce(s, { type: 'DELETE_SCENE', sceneIndex: 0 });
    expect(last).toBe(s);
    s = reduce(s, { type: 'UNDO' });
    expect(s.project!.scenes.map((x) => x.groupA)).toEqual([1, 2]);
    expect(s.sceneTracks.map((t) => t.origin)).toEqual([0, 1]);
  });

  it('clears a group across every scene, and does nothing when nothing is set', () => {
    let s = reduce(editing(spec), { type: 'CLEAR_ALL_GROUP_PATTERNS', groupId: 'a' });
    expect([scene(s, 0), scene(s, 1)]).toEqual([
      [0, 1, 0, 0],
      [0, 0, 0, 0],
    ]);
    expect(reduce(s, { type: 'CLEAR_ALL_GROUP_PATTERNS', groupId: 'a' })).toBe(s);
    expect(reduce(s, { type: 'DELETE_PATTERN', sceneIndex: 1, groupId: 'a' })).toBe(s);
    s = reduce(s, { type: 'UNDO' });
    expect([scene(s, 0), scene(s, 1)]).toEqual([
      [1, 1, 0, 0],
      [2, 0, 0, 0],
    ]);
  });
});

describe('pad actions', () => {
  const spec: ProjectSpec = { pads: { a: [[3, 120]] } };

  it('clears a pad to an empty sample pad and assigns sounds by id', () => {
    let s = reduce(editing(spec), { type: 'CLEAR_PAD', groupId: 'a', padNumber: 3 });
    expect(s.project!.groups.a[0]).toMatchObject({
      soundId: 0,
      padType: 'sample',
      volume: 100,
      envelopeRelease: 255,
      bpm: null,
      timeMode: 0,
    });
    expect(s.project!.groups.a[0].soundName).toBeUndefined();
    expect(s.project!.groupSummaries[0].assignedPads).toBe(0);
    s = run(
      s,
      { type: 'ASSIGN_SOUND', groupId: 'a', padNumber: 3, soundId: 77 },
      { type: 'ASSIGN_SOUND', groupId: 'b', padNumber: 5, soundId: 1002, name: 'Pad' },
    );
    expect(s.project!.groups.a[0]).toMatchObject({
      soundId: 77,
      soundName: 'Sound 77',
      padType: 'sample',
    });
    expect(s.project!.groups.b[0]).toMatchObject({ padNumber: 5, soundId: 1002, soundName: 'Pad' });
    s = run(s, { type: 'UNDO' }, { type: 'UNDO' }, { type: 'UNDO' });
    expect(s.project!.groups.a[0]).toMatchObject({ soundId: 120 });
    expect(s.project!.groups.b).toEqual([]);
  });

  it('writes a cleared pad over the bytes it was read from', () => {
    const s = reduce(editing(spec), { type: 'CLEAR_PAD', groupId: 'a', padNumber: 3 });
    const pad = decodeProject(encodeProject(s.project!), 'x').groups.a[0];
    expect(pad).toMatchObject({ soundId: 0, volume: 100, envelopeRelease: 255 });
    expect(pad.rawBytes![0]).toBe(0xa5); // carried byte
  });
});

describe('note edits', () => {
  const refusalOf = (s: ProjectEditorState, ref: string, edit: NoteEdit): EditRefusal | null => {
    const after = reduce(s, { type: 'NOTE_EDIT', ref, edit });
    if (after.lastEditRefusal) expect(after.project).toBe(s.project);
    return after.lastEditRefusal;
  };

  it('adds a note at the last tick of a bar but not past it', () => {
    const s = editing({ patterns: { a01: { bars: 1 } } });
    expect(refusalOf(s, 'a01', addNote(383))).toBeNull();
    expect(refusalOf(s, 'a01', addNote(384))).toEqual({ code: 'out-of-range', field: 'tick' });
  });

  it.each<[Partial<Extract<NoteEdit, { type: 'add' }>>, string]>([
    [{ tick: -1 }, 'tick'],
    [{ tick: 1.5 }, 'tick'],
    [{ pad: 12 }, 'pad'],
    [{ note: 128 }, 'note'],
    [{ velocity: 0 }, 'velocity'],
    [{ length: 256 }, 'length'],
    [{ length: 0 }, 'length'],
  ])('refuses a hit with %j out of range, naming %s', (values, field) => {
    const s = editing({ patterns: { a01: { bars: 1 } } });
    expect(refusalOf(s, 'a01', addNote(0, values))).toEqual({ code: 'out-of-range', field });
  });

  it('refuses the 256th event of a 4-byte pattern as full, and the 65,535th of a 6-byte one', () => {
    const notes = Array.from(
      { length: 255 },
      (_, i) => [i, 1, 60, 100, 1] as [number, number, number, number, number],
    );
    const s = editing({
      patterns: { a01: { bars: 1, notes }, b01: { bars: 1, notes, headerSize: 6 } },
    });
    expect(refusalOf(s, 'a01', addNote(300))).toEqual({ code: 'pattern-full' });
    expect(refusalOf(s, 'b01', addNote(300))).toBeNull();
  });

  it.each<[string, ProjectSpec['patterns'], (p: SamplerProject) => void]>([
    ['long-notes', { a01: { notes: [[0, 1, 60, 100, 300]] } }, () => {}],
    ['notes-past-end', { a01: { bars: 1, notes: [[384, 1, 60, 100, 24]] } }, () => {}],
    ['unknown-header', { a01: { bars: 0 } }, () => {}],
    ['unknown-header', { a01: {} }, (p) => (ownGet(p.patterns, 'a01')!.version |= 1)],
    [
      'unknown-events',
      { a01: { notes: [[0, 1, 60, 100, 24]] } },
      (p) => (ownGet(p.patterns, 'a01')!.eventCount = 3),
    ],
    [
      'unknown-events',
      { a01: {} },
      (p) => (ownGet(p.patterns, 'a01')!.trailingBytes = new Uint8Array(1)),
    ],
    [
      'unknown-events',
      { a01: {} },
      (p) =>
        ownGet(p.patterns, 'a01')!.events.push({
          type: 'note',
          tick: 0,
          padAddress: 95,
          midiNote: 1,
          velocity: 1,
          duration: 1,
          flags: 0,
        }),
    ],
  ])('keeps a pattern read-only for %s', (code, patterns, damage) => {
    const project = projectWith({ patterns });
    damage(project);
    const refusal = refusalOf(editing(project), 'a01', addNote(10));
    expect(refusal).toEqual({ code });
  });

  it('tells the user why in the words of the editor', () => {
    const s = editing({ patterns: { a01: { notes: [[0, 1, 60, 100, 300]] } } });
    const after = reduce(s, { type: 'NOTE_EDIT', ref: 'a01', edit: addNote(1) });
    expect(refusalMessage(after.lastEditRefusal!)).toBe(
      "This pattern has long notes the editor can't save yet.",
    );
    const gone = reduce(s, { type: 'NOTE_EDIT', ref: 'a09', edit: addNote(1) });
    expect(refusalMessage(gone.lastEditRefusal!)).toBe(
      "This pattern isn't in the project any more.",
    );
  });

  it('edits notes only, keeps events in tick order and drops the remembered length', () => {
    const project = projectWith({
      patterns: {
        a01: {
          bars: 2,
          notes: [
            [0, 1, 60, 100, 24],
            [96, 2, 62, 90, 24],
            [96, 3, 64, 80, 24],
          ],
        },
      },
    });
    ownGet(project.patterns, 'a01')!.events.push({
      type: 'automation',
      tick: 200,
      target: 3,
      value: 9,
    });
    ownGet(project.patterns, 'a01')!.eventCount = 4;
    ownGet(project.patterns, 'a01')!.rawBytes = undefined;
    let s = editing(project);
    expect(refusalOf(s, 'a01', { type: 'velocity', index: 3, velocity: 5 })).toEqual({
      code: 'not-a-note',
    });
    expect(refusalOf(s, 'a01', { type: 'remove', index: 9 })).toEqual({ code: 'not-a-note' });
    expect(refusalOf(s, 'a01', { type: 'move', index: 0, pad: 12 })).toEqual({
      code: 'out-of-range',
      field: 'pad',
    });
    s = run(
      s,
      { type: 'NOTE_EDIT', ref: 'a01', edit: addNote(96, { pad: 5 }) },
      { type: 'NOTE_EDIT', ref: 'a01', edit: { type: 'move', index: 0, tick: 300 } },
      { type: 'NOTE_EDIT', ref: 'a01', edit: { type: 'velocity', index: 0, velocity: 1 } },
      { type: 'NOTE_EDIT', ref: 'a01', edit: { type: 'length', index: 1, length: 255 } },
      { type: 'NOTE_EDIT', ref: 'a01', edit: { type: 'remove', index: 2 } },
    );
    const a01 = ownGet(s.project!.patterns, 'a01')!;
    expect(
      a01.events.map((e) => [
        e.tick,
        e.type === 'note' ? [e.padAddress, e.velocity, e.duration] : e.type,
      ]),
    ).toEqual([
      [96, [8, 1, 24]],
      [96, [16, 80, 255]],
      [200, 'automation'],
      [300, [0, 100, 24]],
    ]);
    expect([a01.eventCount, a01.rawBytes]).toEqual([4, undefined]);
    const reread = ownGet(decodeProject(encodeProject(s.project!), 'x').patterns, 'a01')!;
    expect(reread.events.map((e) => e.tick)).toEqual([96, 96, 200, 300]);
  });
});

describe('new patterns', () => {
  it('take the lowest number no scene and no pattern of the group uses, in the project layout', () => {
    let s = editing({
      patterns: { a01: { headerSize: 6 }, b02: {} },
      scenes: [
        [0, 2, 0, 0],
        [0, 3, 0, 0],
      ],
    });
    s = reduce(s, { type: 'NEW_PATTERN', groupId: 'b', headerSize: 4 });
    expect(s.lastCreatedPattern).toBe('b01');
    s = reduce(s, { type: 'NEW_PATTERN', groupId: 'b' });
    expect(s.lastCreatedPattern).toBe('b04');
    expect(ownGet(s.project!.patterns, 'b04')).toEqual({
      version: 0x101,
      headerSize: 6,
      eventCount: 0,
      events: [],
      trailingBytes: new Uint8Array(0),
    });
    s = reduce(s, { type: 'UNDO' });
    expect(ownGet(s.project!.patterns, 'b04')).toBeUndefined();
  });

  it('go into a scene that plays patterns, and only where its group is free', () => {
    let s = editing({
      patterns: { a01: {} },
      scenes: [
        [1, 0, 0, 0],
        [1, 0, 0, 0],
      ],
    });
    s = reduce(s, { type: 'NEW_PATTERN', groupId: 'c', sceneIndex: 1 });
    expect([s.lastCreatedPattern, scene(s, 1), scene(s, 0)]).toEqual([
      'c01',
      [1, 0, 1, 0],
      [1, 0, 0, 0],
    ]);
    expect(s.sceneTracks[1].edited).toBe(true);
    s = reduce(s, { type: 'UNDO' });
    expect(scene(s, 1)).toEqual([1, 0, 0, 0]);
    expect(reduce(s, { type: 'NEW_PATTERN', groupId: 'a', sceneIndex: 0 }).lastEditRefusal).toEqual(
      { code: 'slot-taken' },
    );
    expect(
      reduce(s, { type: 'NEW_PATTERN', groupId: 'b', sceneIndex: 99 }).lastEditRefusal,
    ).toEqual({ code: 'no-scene' });
  });

  it('join a derived scene only under the number the scene stands for', () => {
    const s = editing({ patterns: { a01: {}, a02: {}, b02: {} }, scenes: [[0, 0, 0, 0]] });
    const made = reduce(s, { type: 'NEW_PATTERN', groupId: 'b', sceneIndex: 0 });
    expect(made.lastCreatedPattern).toBe('b01');
    expect(made.project!.scenes).toBe(s.project!.scenes);
    const blocked = editing({
      patterns: { a01: {} },
      scenes: [
        [0, 0, 0, 0],
        [0, 1, 0, 0],
      ],
    });
    expect(
      reduce(blocked, { type: 'NEW_PATTERN', groupId: 'b', sceneIndex: 0 }).lastEditRefusal,
    ).toEqual({ code: 'not-in-scene' });
    const empty = editing({ scenes: [[0, 0, 0, 0]] });
    expect(
      reduce(empty, { type: 'NEW_PATTERN', groupId: 'a', sceneIndex: 0, headerSize: 4 })
        .lastEditRefusal,
    ).toEqual({
      code: 'not-in-scene',
    });
  });

  it('are refused without a layout to copy, or with every number taken', () => {
    expect(reduce(editing({}), { type: 'NEW_PATTERN', groupId: 'a' }).lastEditRefusal).toEqual({
      code: 'unknown-layout',
    });
    const all = Object.fromEntries(
      Array.from({ length: 99 }, (_, i) => [`d${String(i + 1).padStart(2, '0')}`, {}]),
    );
    expect(
      reduce(editing({ patterns: all }), { type: 'NEW_PATTERN', groupId: 'd' }).lastEditRefusal,
    ).toEqual({
      code: 'no-free-pattern',
    });
  });
});
