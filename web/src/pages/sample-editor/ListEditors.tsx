// The multisample's zone lane with draggable splits, the kit's pad grid, and the list's bulk
// tools (Fade Out All, Trim Silence All) with an Undo that works only while it is the latest step.
import {
  Badge,
  Button,
  Checkbox,
  Group,
  NumberInput,
  Paper,
  SegmentedControl,
  Select,
  Stack,
  Table,
  Text,
  Tooltip,
} from '@mantine/core';
import { notifications } from '@mantine/notifications';
import {
  Fragment,
  useEffect,
  useMemo,
  useRef,
  useState,
  type KeyboardEvent as ReactKeyboardEvent,
} from 'react';
import { noteName, suggestRootNote } from '../../audio';
import {
  chromaticDistribution,
  chromaticRefusal,
  kitPadNotes,
  nearestRootOfClass,
  PAD_GRID_ROWS,
  PAD_NAMES,
  SCALES,
  scaleNotes,
  scaleOf,
  scaleRefusal,
  startForRoot,
} from '../../sampleEditor/assignments';
import {
  FADE_CURVES,
  FADE_DEFAULT_MS,
  fadeButtonLabel,
  fadeOutSummary,
  parseFadeLength,
  planFadeOutAll,
  planTrimSilenceAll,
  trimSummary,
} from '../../sampleEditor/bulkEdits';
import { WaveformView } from '../../platform/ui/WaveformView';
import type { EditorAction } from '../../sampleEditor/actions';
import { isListMode, LIMITS, type SampleEntry } from '../../sampleEditor/document';
import type { EditorStore } from '../../sampleEditor/editorStore';
import type { HistoryEntry } from '../../sampleEditor/history';
import { useMultisample } from '../../sampleEditor/MultisampleContext';
import { normaliseBadgeText, rowNoteRequest } from '../../sampleEditor/notePlayback';
import { editorPlayer } from '../../sampleEditor/player';
import { ROW_DRAG_TYPE } from '../../sampleEditor/rowDrag';
import { noteDropHandlers } from './noteDrops';
import { NoteSheet } from './NoteSheet';
import { showUndoNotice } from './undoNotice';
import { rowKeyAction } from '../../sampleEditor/rowKeys';
import { splitRange, zoneRanges } from '../../sampleEditor/zones';
import { pageKeyBlocked } from './shortcuts';
import { coarsePointer } from '../../platform/pointer';

const LANE_HEIGHT = 40;

export function ZoneLane() {
  const { state, dispatch } = useMultisample();
  const files = state.multisampleFiles;
  const zones = zoneRanges(files);
  const lane = useRef<HTMLDivElement>(null);
  const [dragging, setDragging] = useState<{ i: number; key: number } | null>(null);
  if (zones.length === 0) return null;
  const roots = zones.map((z) => z.rootNote);
  const keyAt = (clientX: number) => {
    const r = lane.current?.getBoundingClientRect();
    if (!r || r.width <= 0) return 0;
    return Math.round(((clientX - r.left) / r.width) * 128 - 0.5);
  };
  const pct = (k: number) => `${(k / 128) * 100}%`;
  const shownHi = (i: number) => (dragging?.i === i ? dragging.key : zones[i].hikey);
  return (
    <Paper withBorder p="xs" aria-label="Zones" component="section">
      <div ref={lane} style={{ position: 'relative', height: LANE_HEIGHT }} data-testid="zone-lane">
        {zones.map((z, i) => {
          const lo = i > 0 ? shownHi(i - 1) + 1 : 0;
          const hi = i < zones.length - 1 ? shownHi(i) : 127;
          const dup = roots.filter((r) => r === z.rootNote).length > 1;
          const name = files[z.fileIndex]?.name ?? '';
          return (
            <div
              key={`${z.fileIndex}`}
              data-zone={z.fileIndex}
              title={`${name}: ${lo} to ${hi}, root ${z.rootNote}${dup ? ' (duplicate root note)' : ''}`}
              aria-label={`${name}: ${lo} to ${hi}, root ${z.rootNote}${dup ? ' (duplicate root note)' : ''}`}
              style={{
                position: 'absolute',
                left: pct(lo),
                width: pct(Math.max(0, hi - lo + 1)),
                top: 0,
                bottom: 0,
                background: i % 2 ? 'rgba(34,139,230,0.25)' : 'rgba(34,184,207,0.25)',
                borderRight: '1px solid var(--mantine-color-default-border)',
                overflow: 'hidden',
                fontSize: 10,
                whiteSpace: 'nowrap',
              }}
            >
              {name}
            </div>
          );
        })}
        {zones.slice(0, -1).map((z, i) => {
          const range = splitRange(zones, i);
          if (!range) return null;
          const value = shownHi(i);
          const name = files[z.fileIndex]?.name ?? '';
          const set = (k: number) =>
            dispatch({
              type: 'SET_ZONE_BOUNDARY',
              index: z.fileIndex,
              hikey: Math.max(range[0], Math.min(range[1], k)),
            });
          return (
            <div
              key={`split-${z.fileIndex}`}
              role="slider"
              tabIndex={0}
              aria-label={`Split after ${name}`}
              aria-valuemin={range[0]}
              aria-valuemax={range[1]}
              aria-valuenow={value}
              onKeyDown={(e) => {
                const delta =
                  e.key === 'ArrowLeft' || e.key === 'ArrowDown'
                    ? -1
                    : e.key === 'ArrowRight' || e.key === 'ArrowUp'
                      ? 1
                      : 0;
                if (delta) set(value + delta);
                else if (e.key === 'Home') set(range[0]);
                else if (e.key === 'End') set(range[1]);
                else return;
                e.preventDefault();
              }}
              onPointerDown={(e) => {
                (e.currentTarget as Element).setPointerCapture?.(e.pointerId);
                setDragging({ i, key: value });
              }}
              onPointerMove={(e) => {
                if (dragging?.i !== i) return;
                setDragging({ i, key: Math.max(range[0], Math.min(range[1], keyAt(e.clientX))) });
              }}
              onPointerUp={() => {
                if (dragging?.i === i) set(dragging.key);
                setDragging(null);
              }}
              onPointerCancel={() => setDragging(null)}
              style={{
                position: 'absolute',
                left: `calc(${pct(value + 1)} - 5px)`,
                width: 10,
                top: 0,
                bottom: 0,
                cursor: 'ew-resize',
                touchAction: 'none',
                background: 'var(--kn-primary, #0e7490)',
                opacity: 0.7,
              }}
            />
          );
        })}
      </div>
      {files.some((f) => f.hikeyOverride !== undefined) && (
        <Button
          size="compact-xs"
          variant="subtle"
          onClick={() => dispatch({ type: 'RESET_ZONE_RANGES' })}
        >
          Reset Zone Ranges
        </Button>
      )}
    </Paper>
  );
}

const PITCH_CLASSES = ['C', 'C#', 'D', 'D#', 'E', 'F', 'F#', 'G', 'G#', 'A', 'A#', 'B'];

/** How long a struck pad shows as playing: its span plus its share of the release. */
export function padPlayingMs(entry: SampleEntry, release: number): number {
  const out = entry.outPoint > entry.inPoint ? entry.outPoint : entry.duration;
  return Math.max(0, out - entry.inPoint) * 1000 + (release / 255) * 2000;
}

export function KitPadGrid({
  onDropFiles,
}: {
  onDropFiles?: (files: File[], note: number) => void;
}) {
  const { state, dispatch } = useMultisample();
  const [lit, setLit] = useState<ReadonlySet<number>>(new Set());
  const timers = useRef(new Map<number, ReturnType<typeof setTimeout>>());
  useEffect(() => {
    const all = timers.current;
    const off = editorPlayer().onStopAll(() => {
      all.forEach(clearTimeout);
      all.clear();
      setLit(new Set());
    });
    return () => {
      off();
      all.forEach(clearTimeout);
    };
  }, []);
  // An empty pad opens the file picker (a double click, or a tap on touch screens).
  const picker = useRef<HTMLInputElement>(null);
  const pickFor = useRef<number | null>(null);
  const [touchFirst] = useState(coarsePointer);
  const pick = (note: number) => {
    if (!onDropFiles) return;
    pickFor.current = note;
    picker.current?.click();
  };
  const markPlaying = (note: number, ms: number) => {
    clearTimeout(timers.current.get(note));
    setLit((l) => new Set(l).add(note));
    timers.current.set(
      note,
      setTimeout(() => {
        timers.current.delete(note);
        setLit((l) => {
          const next = new Set(l);
          next.delete(note);
          return next;
        });
      }, ms),
    );
  };
  const notes = kitPadNotes(state);
  const byNote = new Map(state.multisampleFiles.map((e) => [e.rootNote, e]));
  const root = state.kitScaleRoot;
  const octave = (delta: number) => {
    const next = root + 12 * delta;
    if (next >= 0 && next <= 127) dispatch({ type: 'SET_KIT_SCALE_ROOT', value: next });
  };
  const filled = state.multisampleFiles.filter((e) => e.isLoaded).length;
  let counter = 0;
  const clearPad = (entry: SampleEntry) => {
    const index = state.multisampleFiles.indexOf(entry);
    if (index < 0) return;
    dispatch({ type: 'CLEAR_FILE', index });
    showUndoNotice(
      'Pad Cleared',
      entry.name ? `Removed "${entry.name}" from the kit.` : 'Removed the sample.',
      () => dispatch({ type: 'RESTORE_FILE', entry }),
    );
  };

  // Escape stops every sounding pad.
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape' && !pageKeyBlocked(e)) editorPlayer().stopAll();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);
  return (
    <Paper withBorder p="xs" aria-label="Pads" component="section">
      <input
        ref={picker}
        type="file"
        hidden
        data-testid="pad-file-picker"
        accept=".wav,.aiff,.aif,.mp3,audio/*"
        onChange={(e) => {
          const file = e.currentTarget.files?.[0];
          const note = pickFor.current;
          e.currentTarget.value = '';
          if (file && note !== null) onDropFiles?.([file], note);
        }}
      />
      <Stack gap={4}>
        <Group gap="xs" align="flex-end">
          <Select
            size="xs"
            w={70}
            label="Root"
            allowDeselect={false}
            value={String(((root % 12) + 12) % 12)}
            data={PITCH_CLASSES.map((l, i) => ({ value: String(i), label: l }))}
            onChange={(v) =>
              v !== null &&
              dispatch({ type: 'SET_KIT_SCALE_ROOT', value: nearestRootOfClass(root, Number(v)) })
            }
          />
          <Select
            size="xs"
            w={160}
            label="Scale"
            allowDeselect={false}
            value={scaleOf(state.kitScaleType).id}
            data={SCALES.map((x) => ({ value: x.id, label: x.label }))}
            onChange={(v) => v && dispatch({ type: 'SET_KIT_SCALE_TYPE', value: v })}
          />
          <Select
            size="xs"
            w={110}
            label="Which pad gets the root note"
            allowDeselect={false}
            value={String(state.kitRootPad)}
            data={PAD_NAMES.map((name, p) => ({ value: String(p), label: `Pad ${name}` }))}
            onChange={(v) => v !== null && dispatch({ type: 'SET_KIT_ROOT_PAD', value: Number(v) })}
          />
          <Button
            size="compact-xs"
            variant="default"
            disabled={root - 12 < 0}
            onClick={() => octave(-1)}
          >
            Octave Down
          </Button>
          <Button
            size="compact-xs"
            variant="default"
            disabled={root + 12 > 127}
            onClick={() => octave(1)}
          >
            Octave Up
          </Button>
        </Group>
        {filled > LIMITS.assigned && (
          <Text size="xs" c="yellow">
            Device limit: Only the first {LIMITS.assigned} samples will be exported. The EP-40
            Riddim can only load {LIMITS.assigned} samples per kit.
          </Text>
        )}
        {PAD_GRID_ROWS.map((row) => (
          <Group key={row.join()} gap={4} grow>
            {row.map((pad) => {
              const note = notes[PAD_NAMES.indexOf(pad)];
              const entry = byNote.get(note);
              return (
                <Stack key={pad} gap={2}>
                  <Button
                    variant={lit.has(note) ? 'filled' : entry ? 'light' : 'default'}
                    aria-label={`Pad ${pad}${entry ? `: ${entry.name}` : ''}`}
                    aria-pressed={lit.has(note)}
                    data-playing={lit.has(note) || undefined}
                    {...noteDropHandlers(
                      note,
                      state.multisampleFiles,
                      dispatch,
                      state.midiNoteMapping,
                      onDropFiles,
                    )}
                    onDoubleClick={() => !entry && !touchFirst && pick(note)}
                    onClick={() => {
                      if (!entry) {
                        if (touchFirst) pick(note);
                        return;
                      }
                      const r = rowNoteRequest(state, entry, `sample-table-${++counter}`, false);
                      if (!r) return;
                      markPlaying(note, padPlayingMs(entry, state.globalParams.release));
                      void editorPlayer().play(r);
                    }}
                  >
                    <Stack gap={0} align="center">
                      <Text size="sm" fw={700}>
                        {pad}
                      </Text>
                      <Text size="xs" c="dimmed">
                        {entry ? entry.name : noteName(note, state.midiNoteMapping)}
                      </Text>
                    </Stack>
                  </Button>
                  {entry && (
                    <Button
                      size="compact-xs"
                      variant="subtle"
                      color="red"
                      aria-label={`Clear Pad ${pad}`}
                      onClick={() => clearPad(entry)}
                    >
                      Clear
                    </Button>
                  )}
                </Stack>
              );
            })}
          </Group>
        ))}
      </Stack>
    </Paper>
  );
}

function undoToast(
  store: EditorStore,
  entry: HistoryEntry | undefined,
  title: string,
  message: string,
  what: string,
) {
  const id = notifications.show({
    title,
    message: (
      <Group justify="space-between" wrap="nowrap">
        <Text size="sm">{message}</Text>
        {entry && (
          <Button
            size="compact-xs"
            variant="subtle"
            onClick={() => {
              notifications.hide(id);
              if (!store.undoIfLatest(entry))
                notifications.show({
                  title: 'Nothing to Undo',
                  message: `The editor has changed since, so the ${what} can no longer be undone here.`,
                });
            }}
          >
            Undo
          </Button>
        )}
      </Group>
    ),
  });
}

export function BulkTools() {
  const { state, store } = useMultisample();
  const files = state.multisampleFiles;
  const [text, setText] = useState(String(FADE_DEFAULT_MS));
  const [curve, setCurve] = useState<string>('linear');
  const parsed = parseFadeLength(text);
  const withAudio = files.filter((f) => f.isLoaded && f.audioBuffer).length;
  if (files.length === 0) return null;
  const inKit = state.mode === 'kit';

  /** Runs a bulk edit: one history step with an Undo, or a note that nothing changed. */
  const bulk = async (
    what: 'fade' | 'trim',
    failure: string,
    plan: () => Promise<{
      action: EditorAction | null;
      summary: { title: string; message: string };
    }>,
  ) => {
    try {
      const { action, summary } = await plan();
      if (!action) {
        notifications.show(summary);
        return;
      }
      const before = store.get().history.past.at(-1);
      store.dispatch(action);
      const after = store.get().history.past.at(-1);
      undoToast(store, after !== before ? after : undefined, summary.title, summary.message, what);
    } catch {
      notifications.show({
        title: failure,
        message: 'Nothing was changed. Try again.',
        color: 'red',
      });
    }
  };

  const fadeAll = () => {
    if (!('ms' in parsed)) return;
    const ms = parsed.ms;
    void bulk('fade', "Couldn't Fade Out", async () => {
      const p = planFadeOutAll(files, ms, curve, inKit);
      return {
        action: p.changes.length > 0 ? { type: 'FADE_OUT_FILES', changes: p.changes } : null,
        summary: fadeOutSummary(p, ms),
      };
    });
  };

  const trimAll = () =>
    bulk('trim', "Couldn't Trim Silence", async () => {
      const p = await planTrimSilenceAll(files, (e) => ({
        loopPlayed: !inKit && e.loopStart >= 0 && e.loopEnd > e.loopStart,
        inKit,
      }));
      return {
        action: p.changes.length > 0 ? { type: 'TRIM_SILENCE_FILES', changes: p.changes } : null,
        summary: trimSummary(p),
      };
    });

  return (
    <Paper withBorder p="xs" aria-label="Bulk edits" component="section">
      <Group align="flex-end" gap="xs">
        <NumberInput
          size="xs"
          w={110}
          label="Length (ms)"
          value={text}
          onChange={(v) => setText(String(v))}
          error={'error' in parsed ? parsed.error : undefined}
          allowDecimal={false}
        />
        {text !== String(FADE_DEFAULT_MS) && (
          <Button
            size="compact-xs"
            variant="subtle"
            onClick={() => setText(String(FADE_DEFAULT_MS))}
          >
            Reset to {FADE_DEFAULT_MS} ms
          </Button>
        )}
        <Select
          size="xs"
          w={140}
          label="Fade Curve"
          data={FADE_CURVES.map((c) => ({ ...c }))}
          value={curve}
          allowDeselect={false}
          onChange={(v) => v && setCurve(v)}
        />
        <Button
          size="compact-sm"
          disabled={withAudio === 0 || !('ms' in parsed)}
          title={withAudio === 0 ? 'Load a sample first.' : undefined}
          onClick={fadeAll}
        >
          {fadeButtonLabel(withAudio, 'ms' in parsed ? parsed.ms : FADE_DEFAULT_MS)}
        </Button>
        <Button
          size="compact-sm"
          variant="default"
          disabled={withAudio === 0}
          onClick={() => void trimAll()}
        >
          Trim Silence All
        </Button>
      </Group>
    </Paper>
  );
}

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

/** Sets every sample's root note over a range of notes or a scale. */
export function DistributePanel() {
  const { state, dispatch } = useMultisample();
  const n = state.multisampleFiles.length;
  const inKit = state.mode === 'kit';
  const naming = state.midiNoteMapping;
  const [mode, setMode] = useState<'chromatic' | 'scale'>('chromatic');
  const [from, setFrom] = useState(51);
  const [to, setTo] = useState(58);
  const [rootClass, setRootClass] = useState(0);
  const [scale, setScale] = useState('chromatic');
  const [start, setStart] = useState(60);
  const kitNotes = kitPadNotes(state);
  const [kitStart, setKitStart] = useState<'1' | '.'>('1');
  const scaleId = inKit ? state.kitScaleType : scale;
  const scaleRoot = inKit ? ((state.kitScaleRoot % 12) + 12) % 12 : rootClass;
  const startNote = inKit ? kitNotes[PAD_NAMES.indexOf(kitStart)] : start;
  const notes =
    mode === 'chromatic'
      ? chromaticDistribution(from, to, n)
      : scaleNotes(startNote, scaleRoot, scaleId, n);
  const refusal =
    mode === 'chromatic' ? chromaticRefusal(from, to, n) : scaleRefusal(notes.length, n);
  const noteData = Array.from({ length: 128 }, (_, k) => ({
    value: String(k),
    label: noteName(k, naming),
  }));
  return (
    <Paper withBorder p="xs" aria-label="Distribute Root Notes" component="section">
      <Stack gap={6}>
        <Group gap="xs">
          <Text size="sm" fw={600}>
            Distribute Root Notes
          </Text>
          <SegmentedControl
            size="xs"
            value={mode}
            onChange={(v) => setMode(v as 'chromatic' | 'scale')}
            data={[
              { label: 'Chromatic', value: 'chromatic' },
              { label: 'Scale', value: 'scale' },
            ]}
          />
        </Group>
        {mode === 'chromatic' ? (
          <Group gap="xs">
            <Select
              size="xs"
              w={90}
              label="From"
              data={noteData}
              value={String(from)}
              allowDeselect={false}
              onChange={(v) => v !== null && setFrom(Number(v))}
            />
            <Select
              size="xs"
              w={90}
              label="To"
              data={noteData}
              value={String(to)}
              allowDeselect={false}
              onChange={(v) => v !== null && setTo(Number(v))}
            />
          </Group>
        ) : inKit ? (
          <Group gap="xs">
            <Text size="xs">Using pad grid scale: {scaleOf(state.kitScaleType).label}</Text>
            <Select
              size="xs"
              w={140}
              label="Start From"
              allowDeselect={false}
              value={kitStart}
              data={[
                { value: '.', label: `Pad . (${noteName(kitNotes[0], naming)})` },
                { value: '1', label: `Pad 1 (${noteName(kitNotes[3], naming)})` },
              ]}
              onChange={(v) => v && setKitStart(v as '1' | '.')}
            />
          </Group>
        ) : (
          <Group gap="xs">
            <Select
              size="xs"
              w={80}
              label="Root"
              allowDeselect={false}
              value={String(rootClass)}
              data={['C', 'C#', 'D', 'D#', 'E', 'F', 'F#', 'G', 'G#', 'A', 'A#', 'B'].map(
                (l, i) => ({ value: String(i), label: l }),
              )}
              onChange={(v) => {
                if (v === null) return;
                setRootClass(Number(v));
                setStart((s) => startForRoot(s, Number(v)));
              }}
            />
            <Select
              size="xs"
              w={160}
              label="Scale"
              allowDeselect={false}
              value={scale}
              data={SCALES.map((s) => ({ value: s.id, label: s.label }))}
              onChange={(v) => v && setScale(v)}
            />
            <Select
              size="xs"
              w={90}
              label="Start From"
              data={noteData}
              value={String(start)}
              allowDeselect={false}
              onChange={(v) => v !== null && setStart(Number(v))}
            />
          </Group>
        )}
        <Group gap="xs">
          <Text size="xs" c={refusal ? 'red' : 'dimmed'}>
            {refusal ??
              (mode === 'chromatic'
                ? `${n} samples from ${noteName(notes[0], naming)} to ${noteName(notes[n - 1], naming)}`
                : `${n} samples across ${scaleOf(scaleId).label}`)}
          </Text>
          <Button
            size="compact-xs"
            disabled={refusal !== null}
            onClick={() => dispatch({ type: 'DISTRIBUTE_ROOT_NOTES', notes })}
          >
            Apply
          </Button>
        </Group>
      </Stack>
    </Paper>
  );
}
