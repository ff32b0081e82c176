// Sets every sample's root note over a range of notes or a scale.
import { Button, Group, Paper, SegmentedControl, Select, Stack, Text } from '@mantine/core';
import { useState } from 'react';
import { noteName } from '../../audio';
import {
  chromaticDistribution,
  chromaticRefusal,
  kitPadNotes,
  PAD_NAMES,
  SCALES,
  scaleNotes,
  scaleOf,
  scaleRefusal,
  startForRoot,
} from '../../sampleEditor/assignments';
import { useMultisample } from '../../sampleEditor/MultisampleContext';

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
