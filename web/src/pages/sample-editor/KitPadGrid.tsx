// The kit's pad grid: each pad's sample, struck to hear it and dropped on to assign it, with
// the kit's layout and root choices above it.
import { Button, Group, Paper, Select, Stack, Text } from '@mantine/core';
import { useEffect, useRef, useState } from 'react';
import { noteName } from '../../audio';
import {
  kitPadNotes,
  nearestRootOfClass,
  PAD_GRID_ROWS,
  PAD_NAMES,
  SCALES,
  scaleOf,
} from '../../sampleEditor/assignments';
import { LIMITS, type SampleEntry } from '../../sampleEditor/document';
import { useMultisample } from '../../sampleEditor/MultisampleContext';
import { rowNoteRequest } from '../../sampleEditor/notePlayback';
import { editorPlayer } from '../../sampleEditor/player';
import { noteDropHandlers } from './noteDrops';
import { showUndoNotice } from './undoNotice';
import { pageKeyBlocked } from './shortcuts';
import { coarsePointer } from '../../platform/pointer';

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
