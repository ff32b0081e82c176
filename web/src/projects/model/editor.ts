// The Project Viewer's editor: a working copy of a project with undo and redo. Every action
// works on copies, so a state handed to a view or a draft writer never changes under it.
import { summarizeGroups } from '../codec/project';
import { ownGet, withOwn } from '../codec/records';
import {
  SCENE_GROUP_KEYS,
  type GroupId,
  type PadRecord,
  type PatternRecord,
  type SamplerProject,
  type SceneRecord,
} from '../codec/types';
import { createPattern } from './newPattern';
import { applyNoteEdit, type NoteEdit } from './noteEdits';
import type { EditRefusal } from './refusals';

export const UNDO_LIMIT = 50;

/** Where a working scene came from: a stored scene's index, or a copy of one. */
export type SceneOrigin = number | { copyOf: number };

export interface SceneTrack {
  origin: SceneOrigin;
  edited: boolean;
}

export interface DragState {
  isDragging: boolean;
  sourceSceneIndex: number | null;
  sourceGroupId: GroupId | null;
  patternVariant: number | null;
  targetSceneIndex: number | null;
  targetGroupId: GroupId | null;
}

export interface PatternClipboard {
  patternVariant: number;
  sourceGroupId: GroupId;
  sourceSceneIndex: number;
}

export type UndoEntry =
  | {
      type: 'MOVE_PATTERN';
      sourceSceneIndex: number;
      sourceGroupId: GroupId;
      targetSceneIndex: number;
      targetGroupId: GroupId;
      value: number;
      previousSource: number;
      previousTarget: number;
    }
  | { type: 'PASTE_PATTERN'; sceneIndex: number; groupId: GroupId; value: number; previous: number }
  | { type: 'DUPLICATE_SCENE'; sceneIndex: number }
  | { type: 'DELETE_SCENE'; sceneIndex: number; scene: SceneRecord; track: SceneTrack }
  | { type: 'DELETE_PATTERN'; sceneIndex: number; groupId: GroupId; previous: number }
  | {
      type: 'CLEAR_PAD' | 'ASSIGN_SOUND';
      groupId: GroupId;
      before: PadRecord | null;
      after: PadRecord;
    }
  | { type: 'CLEAR_ALL_GROUP_PATTERNS'; groupId: GroupId; previous: number[] }
  | {
      type: 'PATTERN_EDIT';
      ref: string;
      before: PatternRecord | undefined;
      after: PatternRecord;
      scenesBefore?: SceneRecord[];
      scenesAfter?: SceneRecord[];
    };

export interface ProjectEditorState {
  project: SamplerProject | null;
  isDirty: boolean;
  editCount: number;
  sceneTracks: SceneTrack[];
  drag: DragState;
  clipboard: PatternClipboard | null;
  undoStack: UndoEntry[];
  redoStack: UndoEntry[];
  undoTrimmed: boolean;
  lastEditRefusal: EditRefusal | null;
  lastCreatedPattern: string | null;
}

export type ProjectEditorAction =
  | { type: 'SET_PROJECT'; project: SamplerProject }
  | { type: 'RESUME_DRAFT'; project: SamplerProject; sceneTracks: SceneTrack[]; editCount: number }
  | { type: 'DRAG_START'; sceneIndex: number; groupId: GroupId; patternVariant: number }
  | { type: 'DRAG_OVER'; sceneIndex: number; groupId: GroupId }
  | { type: 'DRAG_END' }
  | { type: 'DROP_PATTERN'; sceneIndex?: number; groupId?: GroupId }
  | { type: 'COPY_PATTERN'; sceneIndex: number; groupId: GroupId; patternVariant: number }
  | { type: 'PASTE_PATTERN'; sceneIndex: number; groupId: GroupId }
  | { type: 'DUPLICATE_SCENE'; sceneIndex: number }
  | { type: 'DELETE_SCENE'; sceneIndex: number }
  | { type: 'DELETE_PATTERN'; sceneIndex: number; groupId: GroupId }
  | { type: 'CLEAR_PAD'; groupId: GroupId; padNumber: number }
  | { type: 'ASSIGN_SOUND'; groupId: GroupId; padNumber: number; soundId: number; name?: string }
  | { type: 'CLEAR_ALL_GROUP_PATTERNS'; groupId: GroupId }
  | { type: 'NOTE_EDIT'; ref: string; edit: NoteEdit }
  | { type: 'NEW_PATTERN'; groupId: GroupId; headerSize?: 4 | 6; sceneIndex?: number }
  | { type: 'UNDO' }
  | { type: 'REDO' };

const MAX_SCENES = 99;

const idleDrag: DragState = {
  isDragging: false,
  sourceSceneIndex: null,
  sourceGroupId: null,
  patternVariant: null,
  targetSceneIndex: null,
  targetGroupId: null,
};

export const initialEditorState: ProjectEditorState = {
  project: null,
  isDirty: false,
  editCount: 0,
  sceneTracks: [],
  drag: idleDrag,
  clipboard: null,
  undoStack: [],
  redoStack: [],
  undoTrimmed: false,
  lastEditRefusal: null,
  lastCreatedPattern: null,
};

/** One track per stored scene, each its own origin. */
export function freshSceneTracks(project: SamplerProject): SceneTrack[] {
  return project.scenes.map((_, i) => ({ origin: i, edited: false }));
}

// ---- scene and pad changes, shared by actions, undo and redo -------------------------------

function renumber(scenes: SceneRecord[]): SceneRecord[] {
  return scenes.map((s, i) => (s.sceneIndex === i ? s : { ...s, sceneIndex: i }));
}

function sceneValue(project: SamplerProject, sceneIndex: number, group: GroupId): number {
  return project.scenes[sceneIndex][SCENE_GROUP_KEYS[group]];
}

function setSceneValue(
  project: SamplerProject,
  sceneIndex: number,
  group: GroupId,
  value: number,
): SamplerProject {
  const key = SCENE_GROUP_KEYS[group];
  const scenes = project.scenes.map((s, i) => (i === sceneIndex ? { ...s, [key]: value } : s));
  return { ...project, scenes };
}

function findPad(project: SamplerProject, group: GroupId, padNumber: number): PadRecord | null {
  return project.groups[group].find((p) => p.padNumber === padNumber) ?? null;
}

/** Puts the pad in place (or, with null, removes it), keeping the group sorted. */
function setPad(
  project: SamplerProject,
  group: GroupId,
  padNumber: number,
  pad: PadRecord | null,
): SamplerProject {
  const others = project.groups[group].filter((p) => p.padNumber !== padNumber);
  const pads = pad ? [...others, pad].sort((a, b) => a.padNumber - b.padNumber) : others;
  const groups = { ...project.groups, [group]: pads };
  return { ...project, groups, groupSummaries: summarizeGroups(groups) };
}

function clearedPad(pad: PadRecord): PadRecord {
  const { soundName: _name, ...rest } = pad;
  return {
    ...rest,
    soundId: 0,
    padType: 'sample',
    startOffset: 0,
    endOffset: 0,
    bpm: null,
    volume: 100,
    pitchFine: 0,
    envelopeRelease: 255,
    timeMode: 0,
    playMode: 0,
    chokeGroup: 0,
  };
}

function newPad(padNumber: number): PadRecord {
  return clearedPad({
    padNumber,
    soundId: 0,
    startOffset: 0,
    endOffset: 0,
    bpm: null,
    volume: 100,
    pitchFine: 0,
    unknown1: [0, 0],
    envelopeRelease: 255,
    timeMode: 0,
    chokeGroup: 0,
    playMode: 0,
    midiNote: 60,
    barsExponent: 0,
    unknown2: 0,
    unknown3: 0,
    unknown4: 0,
    padType: 'sample',
  });
}

function samePad(a: PadRecord, b: PadRecord): boolean {
  const keys = new Set([...Object.keys(a), ...Object.keys(b)]) as Set<keyof PadRecord>;
  keys.delete('rawBytes');
  return [...keys].every((k) => JSON.stringify(a[k]) === JSON.stringify(b[k]));
}

function setPattern(
  project: SamplerProject,
  ref: string,
  pattern: PatternRecord | undefined,
  scenes?: SceneRecord[],
): SamplerProject {
  return {
    ...project,
    patterns: withOwn(project.patterns, ref, pattern),
    ...(scenes ? { scenes } : {}),
  };
}

interface Working {
  project: SamplerProject;
  tracks: SceneTrack[];
}

function duplicateScene({ project, tracks }: Working, i: number): Working {
  const scenes = [...project.scenes];
  scenes.splice(i + 1, 0, { ...scenes[i] });
  const origin = tracks[i]?.origin ?? i;
  const copy: SceneTrack = {
    origin: { copyOf: typeof origin === 'number' ? origin : origin.copyOf },
    edited: false,
  };
  const nextTracks = [...tracks];
  nextTracks.splice(i + 1, 0, copy);
  return { project: { ...project, scenes: renumber(scenes) }, tracks: nextTracks };
}

function removeScene({ project, tracks }: Working, i: number): Working {
  return {
    project: { ...project, scenes: renumber(project.scenes.filter((_, k) => k !== i)) },
    tracks: tracks.filter((_, k) => k !== i),
  };
}

function insertScene(
  { project, tracks }: Working,
  i: number,
  scene: SceneRecord,
  track: SceneTrack,
): Working {
  const scenes = [...project.scenes];
  scenes.splice(i, 0, scene);
  const nextTracks = [...tracks];
  nextTracks.splice(i, 0, track);
  return { project: { ...project, scenes: renumber(scenes) }, tracks: nextTracks };
}

function setGroupColumn(
  project: SamplerProject,
  group: GroupId,
  values: (i: number) => number,
): SamplerProject {
  const key = SCENE_GROUP_KEYS[group];
  return { ...project, scenes: project.scenes.map((s, i) => ({ ...s, [key]: values(i) })) };
}

/** Replays an undo entry forwards (redo) or backwards (undo). */
function replay(w: Working, entry: UndoEntry, forward: boolean): Working {
  const p = w.project;
  switch (entry.type) {
    case 'MOVE_PATTERN': {
      const source = forward ? 0 : entry.previousSource;
      const target = forward ? entry.value : entry.previousTarget;
      const moved = setSceneValue(p, entry.sourceSceneIndex, entry.sourceGroupId, source);
      return {
        ...w,
        project: setSceneValue(moved, entry.targetSceneIndex, entry.targetGroupId, target),
      };
    }
    case 'PASTE_PATTERN':
    case 'DELETE_PATTERN': {
      const value = entry.type === 'PASTE_PATTERN' ? entry.value : 0;
      return {
        ...w,
        project: setSceneValue(
          p,
          entry.sceneIndex,
          entry.groupId,
          forward ? value : entry.previous,
        ),
      };
    }
    case 'DUPLICATE_SCENE':
      return forward ? duplicateScene(w, entry.sceneIndex) : removeScene(w, entry.sceneIndex + 1);
    case 'DELETE_SCENE':
      return forward
        ? removeScene(w, entry.sceneIndex)
        : insertScene(w, entry.sceneIndex, entry.scene, entry.track);
    case 'CLEAR_PAD':
    case 'ASSIGN_SOUND': {
      const pad = forward ? entry.after : entry.before;
      return { ...w, project: setPad(p, entry.groupId, entry.after.padNumber, pad) };
    }
    case 'CLEAR_ALL_GROUP_PATTERNS':
      return {
        ...w,
        project: setGroupColumn(p, entry.groupId, (i) => (forward ? 0 : (entry.previous[i] ?? 0))),
      };
    case 'PATTERN_EDIT': {
      const pattern = forward ? entry.after : entry.before;
      const scenes = forward ? entry.scenesAfter : entry.scenesBefore;
      return { ...w, project: setPattern(p, entry.ref, pattern, scenes) };
    }
  }
}

/** Marks scenes whose group values changed while the number of scenes stayed the same. */
function markEdited(
  before: SceneRecord[],
  after: SceneRecord[],
  tracks: SceneTrack[],
): SceneTrack[] {
  if (before.length !== after.length) return tracks;
  return tracks.map((track, i) => {
    const a = before[i];
    const b = after[i];
    if (!a || !b || track.edited) return track;
    const changed =
      a.groupA !== b.groupA ||
      a.groupB !== b.groupB ||
      a.groupC !== b.groupC ||
      a.groupD !== b.groupD;
    return changed ? { ...track, edited: true } : track;
  });
}

function pushUndo(
  state: ProjectEditorState,
  entry: UndoEntry,
): Pick<ProjectEditorState, 'undoStack' | 'undoTrimmed'> {
  const undoStack = [...state.undoStack, entry];
  if (undoStack.length <= UNDO_LIMIT) return { undoStack, undoTrimmed: state.undoTrimmed };
  return { undoStack: undoStack.slice(undoStack.length - UNDO_LIMIT), undoTrimmed: true };
}

/** The state after a successful edit: the entry applied, recorded, and counted. */
function commit(
  state: ProjectEditorState,
  entry: UndoEntry,
  extra: Partial<ProjectEditorState> = {},
): ProjectEditorState {
  const project = state.project!;
  const w = replay({ project, tracks: state.sceneTracks }, entry, true);
  return {
    ...state,
    ...pushUndo(state, entry),
    project: w.project,
    sceneTracks: markEdited(project.scenes, w.project.scenes, w.tracks),
    redoStack: [],
    isDirty: true,
    editCount: state.editCount + 1,
    lastEditRefusal: null,
    drag: idleDrag,
    ...extra,
  };
}

function refuse(state: ProjectEditorState, refusal: EditRefusal): ProjectEditorState {
  return { ...state, lastEditRefusal: refusal };
}

function hasScene(project: SamplerProject, i: number | null | undefined): i is number {
  return typeof i === 'number' && Number.isInteger(i) && i >= 0 && i < project.scenes.length;
}

function isGroup(g: unknown): g is GroupId {
  return g === 'a' || g === 'b' || g === 'c' || g === 'd';
}

export function projectEditorReducer(
  state: ProjectEditorState,
  action: ProjectEditorAction,
): ProjectEditorState {
  switch (action.type) {
    case 'SET_PROJECT':
      return {
        ...initialEditorState,
        project: action.project,
        sceneTracks: freshSceneTracks(action.project),
      };
    case 'RESUME_DRAFT':
      return {
        ...initialEditorState,
        project: action.project,
        sceneTracks: action.sceneTracks,
        editCount: action.editCount,
        isDirty: true,
        undoTrimmed: true,
      };
  }

  const project = state.project;
  if (!project) return state;

  switch (action.type) {
    case 'DRAG_START':
      return {
        ...state,
        drag: {
          ...idleDrag,
          isDragging: true,
          sourceSceneIndex: action.sceneIndex,
          sourceGroupId: action.groupId,
          patternVariant: action.patternVariant,
        },
      };
    case 'DRAG_OVER':
      if (!state.drag.isDragging) return state;
      return {
        ...state,
        drag: { ...state.drag, targetSceneIndex: action.sceneIndex, targetGroupId: action.groupId },
      };
    case 'DRAG_END':
      return { ...state, drag: idleDrag };

    case 'DROP_PATTERN': {
      const { drag } = state;
      const targetSceneIndex = action.sceneIndex ?? drag.targetSceneIndex;
      const targetGroupId = action.groupId ?? drag.targetGroupId;
      const ended = { ...state, drag: idleDrag };
      if (
        !drag.isDragging ||
        !hasScene(project, drag.sourceSceneIndex) ||
        !hasScene(project, targetSceneIndex) ||
        !isGroup(drag.sourceGroupId) ||
        !isGroup(targetGroupId) ||
        !drag.patternVariant
      )
        return ended;
      if (targetSceneIndex === drag.sourceSceneIndex && targetGroupId === drag.sourceGroupId)
        return ended;
      return commit(state, {
        type: 'MOVE_PATTERN',
        sourceSceneIndex: drag.sourceSceneIndex,
        sourceGroupId: drag.sourceGroupId,
        targetSceneIndex,
        targetGroupId,
        value: drag.patternVariant,
        previousSource: sceneValue(project, drag.sourceSceneIndex, drag.sourceGroupId),
        previousTarget: sceneValue(project, targetSceneIndex, targetGroupId),
      });
    }

    case 'COPY_PATTERN':
      return {
        ...state,
        clipboard: {
          patternVariant: action.patternVariant,
          sourceGroupId: action.groupId,
          sourceSceneIndex: action.sceneIndex,
        },
      };

    case 'PASTE_PATTERN': {
      const value = state.clipboard?.patternVariant ?? 0;
      if (value === 0 || !hasScene(project, action.sceneIndex)) return state;
      const previous = sceneValue(project, action.sceneIndex, action.groupId);
      if (previous === value) return state;
      return commit(state, {
        type: 'PASTE_PATTERN',
        sceneIndex: action.sceneIndex,
        groupId: action.groupId,
        value,
        previous,
      });
    }

    case 'DUPLICATE_SCENE':
      if (!hasScene(project, action.sceneIndex) || project.scenes.length >= MAX_SCENES)
        return state;
      return commit(state, { type: 'DUPLICATE_SCENE', sceneIndex: action.sceneIndex });

    case 'DELETE_SCENE': {
      if (!hasScene(project, action.sceneIndex) || project.scenes.length <= 1) return state;
      const track = state.sceneTracks[action.sceneIndex] ?? {
        origin: action.sceneIndex,
        edited: false,
      };
      return commit(state, {
        type: 'DELETE_SCENE',
        sceneIndex: action.sceneIndex,
        scene: project.scenes[action.sceneIndex],
        track,
      });
    }

    case 'DELETE_PATTERN': {
      if (!hasScene(project, action.sceneIndex)) return state;
      const previous = sceneValue(project, action.sceneIndex, action.groupId);
      if (previous === 0) return state;
      return commit(state, {
        type: 'DELETE_PATTERN',
        sceneIndex: action.sceneIndex,
        groupId: action.groupId,
        previous,
      });
    }

    case 'CLEAR_ALL_GROUP_PATTERNS': {
      const previous = project.scenes.map((s) => s[SCENE_GROUP_KEYS[action.groupId]]);
      if (previous.every((v) => v === 0)) return state;
      return commit(state, { type: 'CLEAR_ALL_GROUP_PATTERNS', groupId: action.groupId, previous });
    }

    case 'CLEAR_PAD': {
      const before = findPad(project, action.groupId, action.padNumber);
      if (!before) return state;
      const after = clearedPad(before);
      if (samePad(before, after)) return state;
      return commit(state, { type: 'CLEAR_PAD', groupId: action.groupId, before, after });
    }

    case 'ASSIGN_SOUND': {
      const { soundId, padNumber } = action;
      if (!Number.isInteger(soundId) || soundId < 1 || soundId > 0xffff) return state;
      if (!Number.isInteger(padNumber) || padNumber < 1 || padNumber > 12) return state;
      const before = findPad(project, action.groupId, padNumber);
      const after: PadRecord = {
        ...(before ?? newPad(padNumber)),
        soundId,
        soundName: action.name ?? `Sound ${soundId}`,
        padType: 'sample',
      };
      if (before && samePad(before, after)) return state;
      return commit(state, { type: 'ASSIGN_SOUND', groupId: action.groupId, before, after });
    }

    case 'NOTE_EDIT': {
      const before = ownGet(project.patterns, action.ref);
      const result = applyNoteEdit(before, action.edit);
      if (!result.ok) return refuse(state, result.refusal);
      return commit(state, {
        type: 'PATTERN_EDIT',
        ref: action.ref,
        before,
        after: result.pattern,
      });
    }

    case 'NEW_PATTERN': {
      const result = createPattern(project, {
        group: action.groupId,
        headerSize: action.headerSize,
        sceneIndex: action.sceneIndex,
      });
      if (!result.ok) return refuse(state, result.refusal);
      return commit(
        state,
        {
          type: 'PATTERN_EDIT',
          ref: result.name,
          before: undefined,
          after: result.pattern,
          ...(result.scenes ? { scenesBefore: project.scenes, scenesAfter: result.scenes } : {}),
        },
        { lastCreatedPattern: result.name },
      );
    }

    case 'UNDO': {
      const entry = state.undoStack.at(-1);
      if (!entry) return state;
      const w = replay({ project, tracks: state.sceneTracks }, entry, false);
      const undoStack = state.undoStack.slice(0, -1);
      return {
        ...state,
        project: w.project,
        sceneTracks: markEdited(project.scenes, w.project.scenes, w.tracks),
        undoStack,
        redoStack: [...state.redoStack, entry],
        isDirty: undoStack.length > 0 || state.undoTrimmed,
        editCount: Math.max(0, state.editCount - 1),
        lastEditRefusal: null,
      };
    }

    case 'REDO': {
      const entry = state.redoStack.at(-1);
      if (!entry) return state;
      const redone = commit(state, entry);
      return { ...redone, redoStack: state.redoStack.slice(0, -1) };
    }
  }
  return state;
}
