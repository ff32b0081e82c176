// The list's samples as a table: assigned first, then the unassigned ones, each with its
// controls.
import { Badge, Button, Checkbox, Group, Select, Stack, Table, Text, Tooltip } from '@mantine/core';
import { Fragment, useMemo, useState, type KeyboardEvent as ReactKeyboardEvent } from 'react';
import { noteName, suggestRootNote } from '../../audio';
import { WaveformView } from '../../platform/ui/WaveformView';
import { isListMode, LIMITS } from '../../sampleEditor/document';
import { useMultisample } from '../../sampleEditor/MultisampleContext';
import { normaliseBadgeText, rowNoteRequest } from '../../sampleEditor/notePlayback';
import { editorPlayer } from '../../sampleEditor/player';
import { ROW_DRAG_TYPE } from '../../sampleEditor/rowDrag';
import { NoteSheet } from './NoteSheet';
import { rowKeyAction } from '../../sampleEditor/rowKeys';
import { coarsePointer } from '../../platform/pointer';

let rowCounter = 0;

/** The list's samples: assigned first, then the unassigned ones, each with its controls. */
export function SampleTable({ onEdit }: { onEdit: (index: number) => void }) {
  const m = useMultisample();
  const { state, dispatch } = m;
  const [playing, setPlaying] = useState<{ index: number; id: string } | null>(null);
  const files = m.activeFiles;
  const list = isListMode(state.mode);
  const naming = state.midiNoteMapping;
  const noteOptions = useMemo(
    () => Array.from({ length: 128 }, (_, n) => ({ value: String(n), label: noteName(n, naming) })),
    [naming],
  );
  const rows = files.map((f, index) => ({ f, index }));
  const ordered = list
    ? [...rows.filter((r) => r.f.assigned), ...rows.filter((r) => !r.f.assigned)]
    : rows;
  const firstUnassigned = ordered.findIndex((r) => list && !r.f.assigned);
  const assignedRoots = files.filter((f) => f.isLoaded && f.assigned).map((f) => f.rootNote);
  const duplicate = (root: number) =>
    state.mode === 'multisample' && assignedRoots.filter((r) => r === root).length > 1;

  const [autoPreview, setAutoPreview] = useState(true);
  // Touch screens pick a root note in the note sheet rather than a long list.
  const [coarse] = useState(coarsePointer);
  const [sheetFor, setSheetFor] = useState<number | null>(null);
  const setRoot = (index: number, root: number) =>
    dispatch({
      type: 'UPDATE_FILE',
      index,
      updates: { rootNote: root, note: noteName(root, naming) },
      undoLabel: 'Set Root Note',
    });
  const selected = state.selectedMultisampleIndex;

  const play = (index: number, loop: boolean, restart = false) => {
    const player = editorPlayer();
    if (playing) {
      player.stopNote(playing.id);
      setPlaying(null);
      if (playing.index === index && !restart) return;
    }
    const id = `sample-table-${++rowCounter}`;
    const r = rowNoteRequest(state, files[index], id, loop);
    if (!r) return;
    setPlaying({ index, id });
    void player.play({ ...r, onEnded: () => setPlaying((p) => (p?.id === id ? null : p)) });
  };

  const select = (index: number) => {
    if (index === selected) return;
    dispatch({ type: 'SELECT_FILE', index });
    if (autoPreview && files[index]?.isLoaded && files[index]?.audioBuffer)
      play(index, false, true);
  };

  const onTableKey = (e: ReactKeyboardEvent) => {
    // Keys typed into a row's note list or buttons are theirs.
    const target = e.target as HTMLElement;
    if (target.closest('input, textarea, [role="combobox"], [role="listbox"]')) return;
    const action = rowKeyAction(
      e.key,
      e.altKey,
      ordered.map((r) => r.index),
      selected,
    );
    if (!action) return;
    e.preventDefault();
    if (action.kind === 'select') select(action.index);
    else if (list) dispatch({ type: 'REORDER_SAMPLES', ...action });
  };

  if (files.length === 0) return null;
  return (
    <Stack gap={4}>
      {list && (
        <Group gap="xs">
          <Badge variant="light">
            Samples: {m.assignedCount}/{LIMITS.assigned}
          </Badge>
          {m.assignedCount < files.length && (
            <Badge variant="light" color="gray">
              {m.assignedCount} assigned / {files.filter((f) => f.isLoaded).length} loaded
            </Badge>
          )}
          <Badge variant="light" color={m.isOverDurationLimit ? 'red' : 'gray'}>
            {m.effectiveDuration.toFixed(1)}s / {m.maxDuration}s
            {m.isOverDurationLimit ? ' - limit exceeded' : ''}
          </Badge>
          {state.outputSettings.pitchShiftOctaves > 0 && (
            <Badge variant="light">Double Speed</Badge>
          )}
          {state.outputSettings.normalize && (
            <Tooltip label={normaliseBadgeText(state.outputSettings.normalizeLevel)}>
              <Badge variant="light">Normalise</Badge>
            </Tooltip>
          )}
        </Group>
      )}
      {m.isOverDurationLimit && (
        <Text size="sm" c="red">
          Duration limit exceeded!
        </Text>
      )}
      <Checkbox
        size="xs"
        label="Auto-Preview"
        checked={autoPreview}
        onChange={(e) => setAutoPreview(e.currentTarget.checked)}
      />
      <Table aria-label="Samples" tabIndex={0} onKeyDown={onTableKey}>
        <Table.Tbody>
          {ordered.map(({ f, index }, k) => (
            <Fragment key={f.id}>
              {k === firstUnassigned && (
                <Table.Tr>
                  <Table.Td colSpan={7}>
                    <Text size="xs" c="dimmed">
                      Unassigned
                    </Text>
                  </Table.Td>
                </Table.Tr>
              )}
              <Table.Tr
                data-sample-name={f.name}
                aria-selected={index === selected}
                bg={index === selected ? 'var(--mantine-primary-color-light)' : undefined}
                draggable={list}
                onDragStart={(e) => {
                  e.dataTransfer.setData(ROW_DRAG_TYPE, f.id);
                  e.dataTransfer.effectAllowed = 'link';
                }}
                onClick={(e) => {
                  if (!(e.target as HTMLElement).closest('button, input')) select(index);
                }}
                onMouseEnter={() => list && dispatch({ type: 'SET_HOVERED_FILE', index })}
                onMouseLeave={() => list && dispatch({ type: 'SET_HOVERED_FILE', index: null })}
              >
                <Table.Td>
                  {f.name}
                  {f.isLoaded && f.assigned && duplicate(f.rootNote) && (
                    <Badge
                      ml={4}
                      size="xs"
                      color="yellow"
                      title="Two samples share the same root note. The device cannot map overlapping zones, so playback may not reach the sample you expect. Give each sample its own root note or unassign one of them."
                    >
                      Duplicate root note
                    </Badge>
                  )}
                </Table.Td>
                <Table.Td>
                  {list && coarse ? (
                    <Button
                      size="compact-xs"
                      variant="default"
                      aria-label={`Root note of ${f.name}`}
                      onClick={() => setSheetFor(index)}
                    >
                      {f.rootNote >= 0 ? noteName(f.rootNote, naming) : '—'}
                    </Button>
                  ) : list ? (
                    <Select
                      size="xs"
                      w={90}
                      searchable
                      aria-label={`Root note of ${f.name}`}
                      data={noteOptions}
                      value={f.rootNote >= 0 ? String(f.rootNote) : null}
                      allowDeselect={false}
                      filter={({ options, search }) => {
                        const q = search.trim().toLowerCase();
                        return options.filter(
                          (o) =>
                            !q ||
                            ('label' in o && o.label.toLowerCase().startsWith(q)) ||
                            ('value' in o && o.value === q),
                        );
                      }}
                      onChange={(v) => v !== null && setRoot(index, Number(v))}
                    />
                  ) : (
                    f.note || '—'
                  )}
                </Table.Td>
                <Table.Td>
                  <WaveformView
                    audio={f.audioBuffer}
                    width={120}
                    height={32}
                    showRuler={false}
                    inPoint={f.inPoint}
                    outPoint={f.outPoint > f.inPoint ? f.outPoint : f.duration}
                    loopStart={f.loopStart}
                    loopEnd={f.loopEnd}
                  />
                </Table.Td>
                <Table.Td>{f.duration.toFixed(2)}s</Table.Td>
                <Table.Td>{f.originalChannels > 1 ? 'Stereo' : 'Mono'}</Table.Td>
                <Table.Td>
                  <Group gap={2} wrap="nowrap">
                    {f.audioBuffer && (
                      <>
                        <Button
                          size="compact-xs"
                          variant="subtle"
                          onClick={() => play(index, false)}
                        >
                          {playing?.index === index ? 'Stop' : 'Play Sample'}
                        </Button>
                        <Button
                          size="compact-xs"
                          variant="subtle"
                          onClick={() => play(index, true)}
                        >
                          Play Loop
                        </Button>
                        <Button size="compact-xs" variant="subtle" onClick={() => onEdit(index)}>
                          Edit Sample
                        </Button>
                      </>
                    )}
                    {list &&
                      (f.assigned ? (
                        <Button
                          size="compact-xs"
                          variant="subtle"
                          onClick={() => dispatch({ type: 'UNASSIGN_SAMPLE', index })}
                        >
                          Unassign from patch
                        </Button>
                      ) : (
                        <Button
                          size="compact-xs"
                          variant="subtle"
                          disabled={!m.canAssignMore}
                          onClick={() => dispatch({ type: 'ASSIGN_SAMPLE', index })}
                        >
                          Assign to patch
                        </Button>
                      ))}
                    <Button
                      size="compact-xs"
                      variant="subtle"
                      onClick={() => dispatch({ type: 'CLEAR_FILE', index })}
                    >
                      Remove
                    </Button>
                  </Group>
                </Table.Td>
              </Table.Tr>
            </Fragment>
          ))}
        </Table.Tbody>
      </Table>
      {sheetFor !== null && files[sheetFor] && (
        <NoteSheet
          name={files[sheetFor].name}
          note={files[sheetFor].rootNote}
          naming={naming}
          onDone={(root) => setRoot(sheetFor, root)}
          detect={(() => {
            const buffer = files[sheetFor].audioBuffer;
            if (!buffer) return undefined;
            return () => {
              const s = suggestRootNote(buffer);
              return s.confidence > 0 ? s.midiNote : null;
            };
          })()}
          onClose={() => setSheetFor(null)}
        />
      )}
    </Stack>
  );
}
