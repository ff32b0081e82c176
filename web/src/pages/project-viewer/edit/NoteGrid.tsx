// The note editor of one pattern: the "Note editing" toolbar (tools, grid, undo and redo), a row
// of cells per pad, and the selected hit's details. Every change goes to the editor reducer as a
// note edit, so undo, drafts and saving see one history.
import {
  Alert,
  Box,
  Button,
  Group,
  NumberInput,
  ScrollArea,
  SegmentedControl,
  Select,
  Stack,
  Text,
} from '@mantine/core';
import { useEffect, useState } from 'react';
import { getPatternBars } from '../../../projects/codec/pattern';
import { ownGet } from '../../../projects/codec/records';
import type { GroupId, NoteEvent, SamplerProject } from '../../../projects/codec/types';
import type { ProjectEditorAction, ProjectEditorState } from '../../../projects/model/editor';
import {
  cellAnnouncement,
  cellName,
  DEFAULT_GRID,
  editorShortcut,
  GRID_VALUES,
  LONGER_NOTES_LATER,
  noteLengthOptions,
  NOTE_TOOLS,
  pitchForNewHits,
  WHOLE_NOTE_HINT,
  type NoteTool,
} from '../../../projects/model/noteGrid';
import { padLabel } from '../../../projects/model/pads';
import { patternReadOnlyReason } from '../../../projects/model/patternRules';
import { refusalMessage } from '../../../projects/model/refusals';
import { TICKS_PER_BAR } from '../../../projects/model/time';
import { applyTool, cellTicks, hitGrid, shiftNote } from '../../../projects/viewer/edit/noteTools';

const DEFAULT_PAD_NOTE = 60;

// Plain buttons: a pattern can hold thousands of cells, each redrawn on every edit.
function cellStyle(hits: readonly NoteEvent[], selected: boolean, barStart: boolean) {
  const fill = selected
    ? 'var(--mantine-color-orange-filled)'
    : hits.length > 0
      ? 'var(--mantine-primary-color-filled)'
      : 'var(--mantine-color-default)';
  return {
    width: 18,
    height: 18,
    padding: 0,
    cursor: 'pointer',
    background: fill,
    border: '1px solid var(--mantine-color-default-border)',
    borderLeftWidth: barStart ? 2 : 1,
    opacity: hits.length > 0 ? Math.max(0.35, hits[0].velocity / 127) : 1,
  };
}

function modalOpen(): boolean {
  return document.querySelector('[role="dialog"][aria-modal="true"]') !== null;
}

export function NoteGrid({
  project,
  patternRef,
  group,
  editor,
  dispatch,
}: {
  project: SamplerProject;
  /** The pattern's name ("a01"). */
  patternRef: string;
  group: GroupId;
  editor: Pick<ProjectEditorState, 'lastEditRefusal' | 'undoStack' | 'redoStack'>;
  dispatch: (action: ProjectEditorAction) => void;
}) {
  const pattern = ownGet(project.patterns, patternRef);
  const [tool, setTool] = useState<NoteTool>('Draw');
  const [gridLabel, setGridLabel] = useState(DEFAULT_GRID);
  const [selected, setSelected] = useState<number | null>(null);
  const [activePad, setActivePad] = useState(0);
  const [pitches, setPitches] = useState<Record<number, number>>({});

  const grid = GRID_VALUES.find((g) => g.label === gridLabel) ?? GRID_VALUES[5];
  const ticks = cellTicks(grid.ticks);
  const bars = (pattern && getPatternBars(pattern)) ?? 1;
  const steps = Math.ceil((bars * TICKS_PER_BAR) / ticks);
  const readOnly = pattern ? patternReadOnlyReason(pattern) : null;
  const pads = project.groups[group];

  const padNote = (index: number) =>
    pads.find((p) => p.padNumber === index + 1)?.midiNote ?? DEFAULT_PAD_NOTE;
  const pitchOf = (index: number) =>
    pitches[index] ?? pitchForNewHits(pattern, index + 1, padNote(index));

  // Undo and redo from the keyboard while this toolbar is shown.
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const action = editorShortcut(e, {
        target: e.target as HTMLElement | null,
        focused: document.activeElement as HTMLElement | null,
        modalOpen: modalOpen(),
      });
      if (!action) return;
      e.preventDefault();
      dispatch({ type: action === 'undo' ? 'UNDO' : 'REDO' });
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [dispatch]);

  if (!pattern) return <Alert color="gray">{refusalMessage({ code: 'no-pattern' })}</Alert>;

  const tap = (pad: number, step: number) => {
    setActivePad(pad);
    const outcome = applyTool(
      tool,
      pattern,
      { pad, step },
      { gridTicks: ticks, pitch: pitchOf(pad), selected },
    );
    if (outcome.kind === 'select') setSelected(outcome.index);
    if (outcome.kind === 'edit') {
      if (outcome.edit.type === 'remove') setSelected(null);
      dispatch({ type: 'NOTE_EDIT', ref: patternRef, edit: outcome.edit });
    }
  };

  const cells = hitGrid(pattern, ticks, steps);
  const hit = selected !== null ? pattern.events[selected] : undefined;
  const selectedHit = hit?.type === 'note' ? (hit as NoteEvent) : null;
  const noteEdit = (
    edit: Parameters<typeof shiftNote>[2] | { velocity: number } | { length: number },
  ) => {
    if (selected === null || !selectedHit) return;
    if (typeof edit === 'number')
      dispatch({
        type: 'NOTE_EDIT',
        ref: patternRef,
        edit: shiftNote(selected, selectedHit.midiNote, edit),
      });
    else if ('velocity' in edit)
      dispatch({
        type: 'NOTE_EDIT',
        ref: patternRef,
        edit: { type: 'velocity', index: selected, velocity: edit.velocity },
      });
    else
      dispatch({
        type: 'NOTE_EDIT',
        ref: patternRef,
        edit: { type: 'length', index: selected, length: edit.length },
      });
  };

  return (
    <Stack gap="xs" data-testid="note-editor">
      <Group role="toolbar" aria-label="Note editing" gap="sm" wrap="wrap">
        <SegmentedControl
          size="xs"
          value={tool}
          onChange={(v) => setTool(v as NoteTool)}
          data={NOTE_TOOLS.map((t) => ({ value: t, label: t }))}
          aria-label="Tool"
        />
        <Select
          size="xs"
          w={90}
          aria-label="Grid"
          value={gridLabel}
          onChange={(v) => v && setGridLabel(v)}
          data={GRID_VALUES.map((g) => g.label)}
          allowDeselect={false}
        />
        <Button
          size="xs"
          variant="default"
          disabled={editor.undoStack.length === 0}
          onClick={() => dispatch({ type: 'UNDO' })}
        >
          Undo
        </Button>
        <Button
          size="xs"
          variant="default"
          disabled={editor.redoStack.length === 0}
          onClick={() => dispatch({ type: 'REDO' })}
        >
          Redo
        </Button>
        <NumberInput
          size="xs"
          w={150}
          label="Pitch for New Hits"
          min={0}
          max={127}
          value={pitchOf(activePad)}
          onChange={(v) => typeof v === 'number' && setPitches((p) => ({ ...p, [activePad]: v }))}
        />
      </Group>
      {grid.ticks === TICKS_PER_BAR && <Text size="xs">{WHOLE_NOTE_HINT}</Text>}
      {readOnly && <Alert color="gray">{refusalMessage({ code: readOnly })}</Alert>}
      {editor.lastEditRefusal && (
        <Alert color="orange" role="status">
          {refusalMessage(editor.lastEditRefusal)}
        </Alert>
      )}
      <ScrollArea type="auto">
        <Box
          component="table"
          style={{ borderCollapse: 'collapse' }}
          aria-label={`Pattern ${patternRef.toUpperCase()}`}
        >
          <tbody>
            {cells.map((row, pad) => (
              <tr key={pad}>
                <Box
                  component="th"
                  scope="row"
                  pr="xs"
                  style={{ whiteSpace: 'nowrap', fontWeight: pad === activePad ? 700 : 400 }}
                >
                  <Text size="xs">{padLabel(pad + 1)}</Text>
                </Box>
                {row.map((at, step) => {
                  const hits = at.map((h) => h.event);
                  const tick = step * ticks;
                  const bar = Math.floor(tick / TICKS_PER_BAR) + 1;
                  const inBar = Math.floor((tick % TICKS_PER_BAR) / ticks) + 1;
                  const isSelected = at.some((h) => h.index === selected);
                  return (
                    <td key={step} style={{ padding: 1 }}>
                      <button
                        type="button"
                        disabled={readOnly !== null}
                        title={cellName(bar, inBar)}
                        data-testid="note-cell"
                        data-pad={pad + 1}
                        data-step={step}
                        data-hits={hits.length}
                        aria-label={cellAnnouncement(padLabel(pad + 1), tick, ticks, hits)}
                        onClick={() => tap(pad, step)}
                        style={cellStyle(hits, isSelected, inBar === 1)}
                      />
                    </td>
                  );
                })}
              </tr>
            ))}
          </tbody>
        </Box>
      </ScrollArea>
      {selectedHit && selected !== null && (
        <Group gap="xs" aria-label="Hit details" role="group">
          <Text size="xs">Note {selectedHit.midiNote}</Text>
          <Button size="compact-xs" variant="default" onClick={() => noteEdit(-12)}>
            Octave Down
          </Button>
          <Button size="compact-xs" variant="default" onClick={() => noteEdit(-1)}>
            Semitone Down
          </Button>
          <Button size="compact-xs" variant="default" onClick={() => noteEdit(1)}>
            Semitone Up
          </Button>
          <Button size="compact-xs" variant="default" onClick={() => noteEdit(12)}>
            Octave Up
          </Button>
          <NumberInput
            size="xs"
            w={110}
            label="Velocity"
            min={1}
            max={127}
            value={selectedHit.velocity}
            onChange={(v) => typeof v === 'number' && noteEdit({ velocity: v })}
          />
          <Select
            size="xs"
            w={100}
            label="Length"
            value={noteLengthOptions().find((g) => g.ticks === selectedHit.duration)?.label ?? null}
            placeholder={`${selectedHit.duration} ticks`}
            data={noteLengthOptions().map((g) => g.label)}
            onChange={(v) => {
              const length = noteLengthOptions().find((g) => g.label === v)?.ticks;
              if (length) noteEdit({ length });
            }}
          />
          <Text size="xs" c="dimmed">
            {LONGER_NOTES_LATER}
          </Text>
        </Group>
      )}
    </Stack>
  );
}
