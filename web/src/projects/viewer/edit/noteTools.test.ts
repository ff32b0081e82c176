// @vitest-environment node
// The note editor's tools applied through the editor reducer: what a tap on a cell adds, removes,
// selects or copies, and that undo and redo bring the pattern back.
import { projectWith } from '../../../../test-support/projects/projectFixture';
import type { NoteEvent, PatternRecord } from '../../codec/types';
import {
  initialEditorState,
  projectEditorReducer,
  type ProjectEditorState,
} from '../../model/editor';
import type { NoteTool } from '../../model/noteGrid';
import { applyTool, hitsInCell, shiftNote, type GridCell } from './noteTools';

// Pad 1 hits at step 0 (tick 0) and pad 2 at step 4 (tick 96), in a 1-bar pattern.
const start = (): ProjectEditorState =>
  projectEditorReducer(initialEditorState, {
    type: 'SET_PROJECT',
    project: projectWith({
      patterns: {
        a01: {
          notes: [
            [0, 1, 60, 100, 24],
            [96, 2, 64, 80, 200],
          ],
        },
      },
      scenes: [[1, 0, 0, 0]],
    }),
  });

const pattern = (s: ProjectEditorState): PatternRecord => s.project!.patterns.a01;
const notes = (s: ProjectEditorState) =>
  (pattern(s).events as NoteEvent[]).map((e) => [
    e.tick,
    e.padAddress / 8,
    e.midiNote,
    e.velocity,
    e.duration,
  ]);

function tap(
  s: ProjectEditorState,
  tool: NoteTool,
  cell: GridCell,
  context: { gridTicks?: number; selected?: number | null } = {},
) {
  const outcome = applyTool(tool, pattern(s), cell, {
    gridTicks: context.gridTicks ?? 24,
    pitch: 62,
    selected: context.selected ?? null,
  });
  const next =
    outcome.kind === 'edit'
      ? projectEditorReducer(s, { type: 'NOTE_EDIT', ref: 'a01', edit: outcome.edit })
      : s;
  return { outcome, next };
}

describe('note tools', () => {
  it.each([
    [
      'Draw on an empty cell adds a hit one step long',
      'Draw',
      { pad: 0, step: 2 },
      24,
      [48, 0, 62, 100, 24],
    ],
    ['Draw at 1/1 adds a quarter-note hit', 'Draw', { pad: 3, step: 0 }, 384, [0, 3, 62, 100, 96]],
    [
      'Draw at 1/8T starts the hit on the triplet',
      'Draw',
      { pad: 0, step: 5 },
      32,
      [160, 0, 62, 100, 32],
    ],
  ] as const)('%s', (_name, tool, cell, gridTicks, added) => {
    const { next } = tap(start(), tool, cell, { gridTicks });
    expect(notes(next)).toContainEqual(added);
    expect(notes(next)).toHaveLength(3);
    expect(next.editCount).toBe(1);
  });

  it('Erase removes the hit in the cell, and undo and redo replay it', () => {
    const s = start();
    const { next } = tap(s, 'Erase', { pad: 1, step: 4 });
    expect(notes(next)).toEqual([[0, 0, 60, 100, 24]]);
    const undone = projectEditorReducer(next, { type: 'UNDO' });
    expect(notes(undone)).toEqual(notes(s));
    expect(notes(projectEditorReducer(undone, { type: 'REDO' }))).toEqual(notes(next));
  });

  it('Erase and Draw on the other kind of cell', () => {
    expect(tap(start(), 'Erase', { pad: 5, step: 0 }).outcome).toEqual({ kind: 'none' });
    expect(tap(start(), 'Draw', { pad: 1, step: 4 }).outcome).toEqual({ kind: 'select', index: 1 });
  });

  it('Select picks a hit and copies it to a later step only', () => {
    const s = start();
    expect(tap(s, 'Select', { pad: 1, step: 4 }).outcome).toEqual({ kind: 'select', index: 1 });
    const copied = tap(s, 'Select', { pad: 1, step: 12 }, { selected: 1 }).next;
    expect(notes(copied)).toContainEqual([288, 1, 64, 80, 200]);
    expect(tap(s, 'Select', { pad: 1, step: 2 }, { selected: 1 }).outcome).toEqual({
      kind: 'select',
      index: null,
    });
  });

  it('moves the selected hit by a semitone or an octave, refused past the MIDI range', () => {
    const s = start();
    const up = projectEditorReducer(s, {
      type: 'NOTE_EDIT',
      ref: 'a01',
      edit: shiftNote(0, 60, 12),
    });
    expect(notes(up)[0][2]).toBe(72);
    const high = projectEditorReducer(s, {
      type: 'NOTE_EDIT',
      ref: 'a01',
      edit: shiftNote(0, 120, 12),
    });
    expect(high.lastEditRefusal).toEqual({ code: 'out-of-range', field: 'note' });
    expect(notes(high)).toEqual(notes(s));
  });

  it('finds the hits that start inside a cell', () => {
    expect(hitsInCell(pattern(start()), { pad: 1, step: 1 }, 96).map((h) => h.index)).toEqual([1]);
    expect(hitsInCell(pattern(start()), { pad: 1, step: 0 }, 96)).toEqual([]);
  });
});
