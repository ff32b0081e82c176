// The slice mode and its settings: transients, equal slices or a grid, and the analysis progress.
import {
  Button,
  Group,
  NumberInput,
  Progress,
  SegmentedControl,
  Select,
  Slider,
  Switch,
  Text,
} from '@mantine/core';
import {
  MAX_EQUAL,
  bpmFromBars,
  tapTempo,
  type Division,
  type SliceMode,
} from '../../../sampleEditor/chop/sliceModel';
import type { ChopWindowModel } from './useChopWindow';

export function ChopModeControls({ chop }: { chop: ChopWindowModel }) {
  const { rate, setTempoChosen, taps, setTaps, progress, settings, set, range, bars } = chop;
  return (
    <>
      <SegmentedControl
        aria-label="Slice mode"
        value={set.mode}
        onChange={(v) => settings({ mode: v as SliceMode })}
        data={[
          { value: 'transients', label: 'Transients' },
          { value: 'equal', label: 'Equal' },
          { value: 'grid', label: 'Grid' },
        ]}
      />
      {progress !== null && (
        <Group gap="xs" align="center" data-testid="chop-analysing">
          <Text size="xs" c="dimmed">
            Finding the hits and the tempo…
          </Text>
          <Progress
            style={{ flex: 1 }}
            size="sm"
            value={Math.round(progress * 100)}
            aria-label="Finding the hits and the tempo"
          />
        </Group>
      )}
      {set.mode === 'transients' && (
        <Group gap="xs" align="center">
          <Text size="xs">Fewer</Text>
          <Slider
            aria-label="Sensitivity"
            style={{ flex: 1 }}
            min={0}
            max={1}
            step={0.01}
            value={set.sensitivity}
            label={(v) => `${Math.round(v * 100)}%`}
            onChange={(v) => settings({ sensitivity: v })}
          />
          <Text size="xs">More</Text>
        </Group>
      )}
      {set.mode === 'equal' && (
        <Group gap="xs" align="flex-end">
          <Button
            size="compact-sm"
            variant="default"
            disabled={set.equalCount <= 1}
            onClick={() => settings({ equalCount: set.equalCount - 1 })}
          >
            Fewer Slices
          </Button>
          <NumberInput
            size="xs"
            w={90}
            label="Slices"
            min={1}
            max={MAX_EQUAL}
            value={set.equalCount}
            onChange={(v) => typeof v === 'number' && settings({ equalCount: v })}
          />
          <Button
            size="compact-sm"
            variant="default"
            disabled={set.equalCount >= MAX_EQUAL}
            onClick={() => settings({ equalCount: set.equalCount + 1 })}
          >
            More Slices
          </Button>
        </Group>
      )}
      {set.mode === 'grid' && (
        <Group gap="xs" align="flex-end">
          <NumberInput
            size="xs"
            w={110}
            label="Tempo (BPM)"
            min={20}
            max={400}
            decimalScale={2}
            value={set.bpm ?? ''}
            onChange={(v) => {
              if (typeof v !== 'number' || v < 20 || v > 400) return;
              setTempoChosen(true);
              settings({ bpm: v, bars: undefined });
            }}
          />
          <Button
            size="compact-sm"
            variant="default"
            onClick={() => {
              const r = tapTempo(taps, performance.now());
              setTaps(r.taps);
              if (r.bpm !== undefined) {
                setTempoChosen(true);
                settings({ bpm: r.bpm, bars: undefined });
              }
            }}
          >
            Tap
          </Button>
          <Select
            size="xs"
            w={130}
            label="Loop Length"
            value={set.bars === undefined ? 'tempo' : String(set.bars)}
            data={[
              { value: 'tempo', label: 'From Tempo' },
              ...bars.map((b) => ({
                value: String(b),
                label: b === 1 ? '1 Bar' : `${b} Bars`,
              })),
            ]}
            onChange={(v) => {
              if (!v || v === 'tempo') return settings({ bars: undefined });
              const b = Number(v);
              setTempoChosen(true);
              settings({ bars: b, bpm: bpmFromBars(b, rate, range) });
            }}
          />
          <SegmentedControl
            size="xs"
            aria-label="Division"
            value={String(set.division)}
            onChange={(v) => settings({ division: Number(v) as Division })}
            data={[
              { value: '4', label: '1/4' },
              { value: '8', label: '1/8' },
              { value: '16', label: '1/16' },
            ]}
          />
          <Switch
            size="xs"
            label="Quantise Markers to Grid"
            checked={set.quantise}
            onChange={(e) => settings({ quantise: e.currentTarget.checked })}
          />
        </Group>
      )}
    </>
  );
}
