// The Sample Editor's side panels: Tempo, root note, Output Settings, Save Sample and History.
import {
  Button,
  Group,
  Modal,
  NumberInput,
  Paper,
  Progress,
  SegmentedControl,
  Select,
  Slider,
  Stack,
  Switch,
  Text,
  TextInput,
  Title,
} from '@mantine/core';
import { useState, type ReactNode } from 'react';
import { notifications } from '@mantine/notifications';
import {
  FORM_RATE_LABELS,
  formatBytes,
  noteName,
  rateSelectOptions,
  type FormRate,
  type SampleForm,
} from '../../audio';
import { clearSampleEditorDefaults, setSampleEditorDefaults } from '../../platform/preferences';
import { defaultsOf } from '../../sampleEditor/editorDefaults';
import { detectDocumentPitch } from '../../sampleEditor/detectPitch';
import { useMultisample } from '../../sampleEditor/MultisampleContext';
import { uploadRateNote } from '../../sampleEditor/rateNote';
import { useOptionalDeviceConnection } from '../../shell/device/DeviceConnectionProvider';
import { devicePlaysRate } from '../../sampler/soundTransfers';
import { barColour, estimatedBytes, sizeText, summaryText } from './editorSummary';
import { useEditorSend } from './useEditorSend';
import { AddToPackWindow } from './AddToPackWindow';
import { sendToSlotLabels } from '../../sampleEditor/send/sendToSlot';
import { trimToFitAction } from '../../sampleEditor/send/trimToFit';
import {
  canDoubleSpeed,
  doubleSpeedNotes,
  fitFormPlan,
  fitMoreForm,
  fitMorePlan,
  formRatesPlayed,
  type PlaysRate,
  storedBytes,
  type FitMorePlan,
} from '../../sampleEditor/send/fitMore';
import { declaredRate } from '../../sampleEditor/send/buildSample';
import { modelFromName } from '../../sampler/models';

function Panel({ title, children }: { title: string; children: ReactNode }) {
  return (
    <Paper withBorder p="sm" aria-label={title} component="section">
      <Stack gap="xs">
        <Title order={4}>{title}</Title>
        {children}
      </Stack>
    </Paper>
  );
}

export function TempoPanel() {
  const m = useMultisample();
  return (
    <Panel title="Tempo">
      <NumberInput
        label="BPM"
        min={1}
        max={999}
        value={m.state.globalParams.bpm ?? 120}
        onChange={(v) => typeof v === 'number' && m.dispatch({ type: 'SET_BPM', value: v })}
      />
      <Switch
        label="BPM sync"
        description="When enabled, the device will time-stretch to match project tempo"
        checked={m.state.bpmSyncEnabled}
        onChange={(e) =>
          m.dispatch({ type: 'SET_BPM_SYNC_ENABLED', value: e.currentTarget.checked })
        }
      />
    </Panel>
  );
}

export function RootNotePanel() {
  const m = useMultisample();
  const naming = m.state.midiNoteMapping;
  const notes = Array.from({ length: 128 }, (_, n) => ({
    value: String(n),
    label: noteName(n, naming),
  }));
  const [detecting, setDetecting] = useState(false);
  const detect = async () => {
    setDetecting(true);
    try {
      const { action, notice } = await detectDocumentPitch(m.store.get().doc);
      if (action) m.dispatch(action);
      notifications.show({ title: notice.title, message: notice.message, color: notice.colour });
    } finally {
      setDetecting(false);
    }
  };
  return (
    <Panel title="Root Note">
      <Select
        aria-label="Root note"
        data={notes}
        value={String(m.state.globalParams.rootNote)}
        allowDeselect={false}
        onChange={(v) => v !== null && m.dispatch({ type: 'SET_ROOT_NOTE', value: Number(v) })}
      />
      <Button
        size="compact-sm"
        variant="light"
        loading={detecting}
        disabled={!m.state.pitchedFile?.audioBuffer}
        onClick={() => void detect()}
      >
        Detect Pitch
      </Button>
    </Panel>
  );
}

const BIT_DEPTHS = ['8', '10', '12', '16', '24'];

export function OutputSettingsPanel() {
  const m = useMultisample();
  const o = m.state.outputSettings;
  const device = useOptionalDeviceConnection()?.state;
  const rateNote = device?.isConnected
    ? uploadRateNote(device.currentDevice?.product, device.soundFormat, declaredRate(o))
    : undefined;
  return (
    <Panel title="Output Settings">
      <Select
        label="Sample Rate"
        description={rateNote}
        data={rateSelectOptions(o.sampleRate)}
        value={String(o.sampleRate)}
        allowDeselect={false}
        onChange={(v) => v !== null && m.dispatch({ type: 'SET_SAMPLE_RATE', value: Number(v) })}
      />
      <Select
        label="Bit Depth"
        data={BIT_DEPTHS.map((b) => ({ value: b, label: `${b}-bit` }))}
        value={String(o.bitDepth)}
        allowDeselect={false}
        onChange={(v) =>
          v !== null && m.dispatch({ type: 'SET_BIT_DEPTH', value: Number(v) as typeof o.bitDepth })
        }
      />
      <Select
        label="Channels"
        data={[
          { value: '1', label: 'Mono' },
          { value: '2', label: 'Stereo' },
        ]}
        value={String(o.channels)}
        allowDeselect={false}
        onChange={(v) =>
          v !== null && m.dispatch({ type: 'SET_CHANNELS', value: v === '2' ? 2 : 1 })
        }
      />
      <Switch
        label="Normalise"
        checked={o.normalize}
        onChange={(e) => m.dispatch({ type: 'SET_NORMALIZE', value: e.currentTarget.checked })}
      />
      {o.normalize && (
        <Stack gap={2}>
          <Text size="sm">Target Level</Text>
          <Slider
            aria-label="Target Level"
            min={-12}
            max={0}
            step={0.5}
            value={o.normalizeLevel}
            label={(v) => `${v} dB`}
            onChangeEnd={(v) => m.dispatch({ type: 'SET_NORMALIZE_LEVEL', value: v })}
          />
        </Stack>
      )}
      <Group gap="xs">
        <Button size="compact-xs" variant="subtle" onClick={() => void saveDefaults(m.state)}>
          Save Current as Default
        </Button>
        <Button size="compact-xs" variant="subtle" onClick={() => void resetDefaults()}>
          Reset to Factory Defaults
        </Button>
      </Group>
    </Panel>
  );
}

async function saveDefaults(doc: Parameters<typeof defaultsOf>[0]) {
  try {
    await setSampleEditorDefaults({ ...defaultsOf(doc) });
    notifications.show({
      title: 'Defaults Saved',
      message: 'Current settings will be used for new sessions.',
    });
  } catch {
    notifications.show({ title: 'Error', message: 'Failed to save defaults.', color: 'red' });
  }
}

async function resetDefaults() {
  try {
    await clearSampleEditorDefaults();
    notifications.show({
      title: 'Defaults Reset',
      message: 'Factory defaults will be used for new sessions.',
    });
  } catch {
    notifications.show({ title: 'Error', message: 'Failed to reset defaults.', color: 'red' });
  }
}

export function SaveSamplePanel() {
  const m = useMultisample();
  const over = m.isOverDurationLimit;
  return (
    <Panel title="Save Sample">
      <Text size="sm" data-testid="save-summary">
        {summaryText(m.state)}
      </Text>
      <TextInput
        label="File name"
        value={m.state.presetName}
        onChange={(e) => m.dispatch({ type: 'SET_PRESET_NAME', name: e.currentTarget.value })}
      />
      <Progress
        aria-label="Duration"
        color={barColour(m.state)}
        value={Math.min(100, (m.effectiveDuration / m.maxDuration) * 100)}
      />
      <Group justify="space-between">
        <Text size="sm">
          Duration: {m.effectiveDuration.toFixed(1)}s / {m.maxDuration}s
          {m.state.outputSettings.pitchShiftOctaves > 0 &&
            ` (raw: ${m.totalDuration.toFixed(1)}s at double speed)`}
        </Text>
        <Text size="sm">{sizeText(estimatedBytes(m.state))}</Text>
      </Group>
      <Text size="sm" c={over ? 'red' : undefined}>
        {over ? 'Duration limit exceeded' : `${m.durationRemaining.toFixed(1)}s remaining`}
      </Text>
      {over && (
        <Button
          size="compact-xs"
          variant="subtle"
          onClick={() => {
            const trim = trimToFitAction(m.state);
            if (trim) m.dispatch(trim);
          }}
        >
          Trim to Fit
        </Button>
      )}
      <SaveActions />
    </Panel>
  );
}

function SaveActions() {
  const m = useMultisample();
  const { deps, save, send, sendBack, canSendBack, control } = useEditorSend(m.store);
  const [packing, setPacking] = useState(false);
  const sending = control(m.state);
  const origin = m.state.deviceOrigin;
  const back = origin ? sendToSlotLabels(origin.slot) : undefined;
  return (
    <Stack gap={4}>
      <Group grow>
        <Button variant="default" onClick={() => void save()}>
          Save Sample
        </Button>
        <Button disabled={sending.disabled} onClick={() => void send()}>
          Send to Device
        </Button>
      </Group>
      <Button variant="default" onClick={() => setPacking(true)}>
        Add to Pack
      </Button>
      {packing && <AddToPackWindow store={m.store} deps={deps} onClose={() => setPacking(false)} />}
      {back && (
        <Button
          variant="light"
          title={back.description}
          disabled={!canSendBack || sending.disabled}
          onClick={() => void sendBack()}
        >
          {back.label}
        </Button>
      )}
      {sending.hint && (
        <Text size="xs" c="dimmed">
          {sending.hint}
        </Text>
      )}
    </Stack>
  );
}

export function HistoryPanel() {
  const m = useMultisample();
  return (
    <Panel title="History">
      <Group grow>
        <Button variant="default" disabled={!m.canUndo} onClick={m.undo}>
          {m.undoDescription ? `Undo ${m.undoDescription}` : 'Nothing to undo'}
        </Button>
        <Button variant="default" disabled={!m.canRedo} onClick={m.redo}>
          {m.redoDescription ? `Redo ${m.redoDescription}` : 'Nothing to redo'}
        </Button>
      </Group>
    </Panel>
  );
}

/** "Space on Device" for one sample headed to an EP-133. */
export function FitMorePanel() {
  const m = useMultisample();
  const product = useOptionalDeviceConnection()?.state.currentDevice?.product ?? null;
  const plays = usePlaysRate();
  const [applied, setApplied] = useState<FitMorePlan | null>(null);
  const [changing, setChanging] = useState(false);
  const oneSample = m.state.mode === 'single' || m.state.mode === 'pitched';
  if (!oneSample || modelFromName(product) !== 'EP-133' || m.totalDuration <= 0) return null;
  const plan = fitMorePlan(m.state, plays);
  const apply = (p: FitMorePlan) => {
    m.dispatch(p.action);
    setApplied(p);
  };
  return (
    <Panel title="Space on Device">
      <Text size="sm">{formatBytes(storedBytes(m.state))}</Text>
      {applied ? (
        <Group justify="space-between">
          <Text size="sm">
            {applied.oldSize} → {applied.newSize}
            {applied.savings ? ` · ${applied.savings}` : ''}
          </Text>
          <Button
            size="compact-xs"
            variant="subtle"
            onClick={() => {
              m.undo();
              setApplied(null);
            }}
          >
            Undo
          </Button>
        </Group>
      ) : (
        <Group grow>
          <Button
            size="compact-sm"
            variant="light"
            disabled={!plan.savings}
            onClick={() => apply(plan)}
          >
            Fit More
          </Button>
          <Button size="compact-sm" variant="default" onClick={() => setChanging(true)}>
            Change…
          </Button>
        </Group>
      )}
      {doubleSpeedNotes(m.state).map((note) => (
        <Text key={note} size="xs" c="dimmed">
          {note}
        </Text>
      ))}
      {changing && (
        <FitFormSheet
          onClose={() => setChanging(false)}
          onApply={(p) => {
            setChanging(false);
            apply(p);
          }}
        />
      )}
    </Panel>
  );
}

/** The connected sampler's rates, or every rate while none is connected. */
function usePlaysRate(): PlaysRate | undefined {
  const format = useOptionalDeviceConnection()?.state.soundFormat ?? null;
  return format ? (rate) => devicePlaysRate(rate, format) : undefined;
}

/** Fit More's "Change…": the stored form picked by hand, with the size it comes to. */
function FitFormSheet({ onClose, onApply }: { onClose(): void; onApply(plan: FitMorePlan): void }) {
  const m = useMultisample();
  const plays = usePlaysRate();
  const [form, setForm] = useState<SampleForm>(() => fitMoreForm(m.state, plays));
  const doubleable = canDoubleSpeed(m.state);
  const plan = fitFormPlan(m.state, form);
  return (
    <Modal opened onClose={onClose} title="Change…">
      <Stack gap="sm">
        <Text size="sm">Make this sample smaller on your K.O. II.</Text>
        <Switch
          label="Double Speed"
          description={
            doubleable
              ? 'Stores the sample at double speed, so it takes half the space.'
              : 'The pitch is already too low to take another octave off.'
          }
          disabled={!doubleable}
          checked={form.doubleSpeed && doubleable}
          onChange={(e) => setForm({ ...form, doubleSpeed: e.currentTarget.checked })}
        />
        <Switch
          label="Mono"
          description="Halves the size of a stereo sample."
          checked={form.mono}
          onChange={(e) => setForm({ ...form, mono: e.currentTarget.checked })}
        />
        <Stack gap={4}>
          <Text size="sm" fw={500}>
            Sample Rate
          </Text>
          <SegmentedControl
            aria-label="Sample Rate"
            data={formRatesPlayed(plays).map((value) => ({
              value,
              label: FORM_RATE_LABELS[value],
            }))}
            value={form.rate}
            onChange={(v) => setForm({ ...form, rate: v as FormRate })}
          />
        </Stack>
        <Text size="sm" data-testid="fit-form-size">
          {plan.newSize}
        </Text>
        <Group justify="flex-end">
          <Button variant="default" onClick={onClose}>
            Cancel
          </Button>
          <Button onClick={() => onApply(plan)}>Apply</Button>
        </Group>
      </Stack>
    </Modal>
  );
}
