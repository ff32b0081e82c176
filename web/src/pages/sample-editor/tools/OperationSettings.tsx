// The settings of the operation that asks first (levels, fade, stretch, dynamics, EQ), with
// Apply and Cancel.
import {
  Button,
  Group,
  NumberInput,
  Paper,
  SegmentedControl,
  Select,
  Stack,
  Text,
} from '@mantine/core';
import type { FadeCurve } from '../../../audio';
import { FADE_CURVES } from '../../../sampleEditor/bulkEdits';
import { OFFERED } from './sampleToolsModel';
import type { SampleToolsWindowModel } from './useSampleToolsWindow';

export function OperationSettings({ tools }: { tools: SampleToolsWindowModel }) {
  const { dialog, params, setParams, setDialog, applyDialog } = tools;
  if (!dialog) return null;
  return (
    <Paper withBorder p="xs" aria-label="Operation settings">
      <Stack gap={6}>
        <Text size="sm" fw={600}>
          {OFFERED.find((o) => o.id === dialog)?.label}
        </Text>
        {dialog === 'normalise' && (
          <Group>
            <SegmentedControl
              size="xs"
              data={[
                { label: 'Peak', value: 'peak' },
                { label: 'RMS', value: 'rms' },
              ]}
              value={params.normalise.mode}
              onChange={(v) =>
                setParams((p) => ({
                  ...p,
                  normalise: { ...p.normalise, mode: v as 'peak' | 'rms' },
                }))
              }
            />
            <NumberInput
              size="xs"
              label="Level (dB)"
              min={-12}
              max={0}
              step={0.5}
              value={params.normalise.level}
              onChange={(v) =>
                typeof v === 'number' &&
                setParams((p) => ({ ...p, normalise: { ...p.normalise, level: v } }))
              }
            />
          </Group>
        )}
        {(dialog === 'fadeIn' || dialog === 'fadeOut') && (
          <Group>
            <NumberInput
              size="xs"
              label="Length (s)"
              min={0.001}
              max={10}
              step={0.01}
              decimalScale={3}
              value={params.fade.seconds}
              onChange={(v) =>
                typeof v === 'number' &&
                setParams((p) => ({ ...p, fade: { ...p.fade, seconds: v } }))
              }
            />
            <Select
              size="xs"
              label="Fade Curve"
              data={FADE_CURVES.map((c) => ({ ...c }))}
              value={params.fade.curve}
              allowDeselect={false}
              onChange={(v) =>
                v && setParams((p) => ({ ...p, fade: { ...p.fade, curve: v as FadeCurve } }))
              }
            />
          </Group>
        )}
        {dialog === 'timeStretch' && (
          <NumberInput
            size="xs"
            label="Factor"
            description="Above 1 is slower"
            min={0.5}
            max={2}
            step={0.01}
            decimalScale={2}
            value={params.stretch.factor}
            onChange={(v) =>
              typeof v === 'number' && setParams((p) => ({ ...p, stretch: { factor: v } }))
            }
          />
        )}
        {dialog === 'compressor' && (
          <Group>
            <NumberInput
              size="xs"
              label="Threshold (dB)"
              min={-60}
              max={0}
              value={params.compressor.threshold}
              onChange={(v) =>
                typeof v === 'number' &&
                setParams((p) => ({ ...p, compressor: { ...p.compressor, threshold: v } }))
              }
            />
            <NumberInput
              size="xs"
              label="Ratio"
              min={1}
              max={20}
              value={params.compressor.ratio}
              onChange={(v) =>
                typeof v === 'number' &&
                setParams((p) => ({ ...p, compressor: { ...p.compressor, ratio: v } }))
              }
            />
          </Group>
        )}
        {dialog === 'gate' && (
          <NumberInput
            size="xs"
            label="Threshold (dB)"
            min={-80}
            max={0}
            value={params.gate.threshold}
            onChange={(v) =>
              typeof v === 'number' && setParams((p) => ({ ...p, gate: { threshold: v } }))
            }
          />
        )}
        {dialog === 'eq' && (
          <Group>
            {(['low', 'mid', 'high'] as const).map((b) => (
              <NumberInput
                key={b}
                size="xs"
                w={90}
                label={`${b[0].toUpperCase()}${b.slice(1)} (dB)`}
                min={-12}
                max={12}
                step={0.5}
                value={params.eq[b]}
                onChange={(v) =>
                  typeof v === 'number' && setParams((p) => ({ ...p, eq: { ...p.eq, [b]: v } }))
                }
              />
            ))}
          </Group>
        )}
        <Group gap="xs">
          <Button size="compact-sm" onClick={applyDialog}>
            Apply
          </Button>
          <Button size="compact-sm" variant="default" onClick={() => setDialog(null)}>
            Cancel
          </Button>
        </Group>
      </Stack>
    </Paper>
  );
}
