// The shared settings, or one file's own settings when it overrides them.
import { NumberInput, Select, SimpleGrid, Switch, TextInput } from '@mantine/core';
import { rateSelectOptions } from '../../audio/sampleForms';
import { settingsForDevice, type BatchSettings } from '../../batch/settings';
import { devicePlaysRate } from '../../sampler/soundTransfers';
import { useOptionalDeviceConnection } from '../../shell/device/DeviceConnectionProvider';

const ROOT_NOTES = [
  { value: 'auto', label: 'Auto-Detect' },
  { value: '36', label: 'C2' },
  { value: '48', label: 'C3' },
  { value: '60', label: 'C4 (Middle C)' },
  { value: '72', label: 'C5' },
];

export function SettingsPanel({
  settings,
  onChange,
  tour = false,
}: {
  settings: BatchSettings;
  onChange(change: Partial<BatchSettings>): void;
  /** Marks the places the page's tour points at (the shared panel only). */
  tour?: boolean;
}) {
  const num = (key: keyof BatchSettings, min: number, max: number, label: string, step = 1) => (
    <NumberInput
      label={label}
      min={min}
      max={max}
      step={step}
      value={settings[key] as number}
      onChange={(v) => {
        if (typeof v === 'number' && Number.isFinite(v))
          onChange({ [key]: Math.min(max, Math.max(min, v)) });
      }}
    />
  );
  // While a sampler is connected, only the rates it plays are offered, and a pick it does not play
  // shows as the rate the run renders at.
  const format = useOptionalDeviceConnection()?.state.soundFormat ?? null;
  const rate = settingsForDevice(settings, format).sampleRate;
  const toggle = (key: keyof BatchSettings, label: string) => (
    <Switch
      label={label}
      checked={settings[key] as boolean}
      onChange={(e) => onChange({ [key]: e.currentTarget.checked })}
    />
  );
  return (
    <SimpleGrid cols={{ base: 1, sm: 3 }} spacing="sm">
      <Select
        wrapperProps={tour ? { 'data-tour': 'batch-processor.mode' } : undefined}
        label="Sample Mode"
        value={settings.sampleMode}
        data={[
          { value: 'oneshot', label: 'One Shot' },
          { value: 'loop', label: 'Loop' },
          { value: 'key', label: 'Key' },
        ]}
        onChange={(v) => v && onChange({ sampleMode: v as BatchSettings['sampleMode'] })}
        allowDeselect={false}
      />
      <Select
        label="Root Note"
        value={String(settings.rootNote)}
        data={
          ROOT_NOTES.some((r) => r.value === String(settings.rootNote))
            ? ROOT_NOTES
            : [
                ...ROOT_NOTES,
                { value: String(settings.rootNote), label: String(settings.rootNote) },
              ]
        }
        onChange={(v) => v && onChange({ rootNote: v === 'auto' ? 'auto' : Number(v) })}
        allowDeselect={false}
      />
      {settings.sampleMode === 'loop' && (
        <Select
          label="Loop Mode"
          value={settings.loopMode}
          data={[
            { value: 'full', label: 'Loop Entire File' },
            { value: 'from_file', label: 'From File (smpl chunk)' },
          ]}
          onChange={(v) => v && onChange({ loopMode: v as BatchSettings['loopMode'] })}
          allowDeselect={false}
        />
      )}
      {num('amplitude', 0, 100, 'Amplitude')}
      {num('pan', -16, 16, 'Pan')}
      {num('pitchOffset', -12, 12, 'Pitch Offset')}
      {num('envelopeAttack', 0, 255, 'Attack')}
      {num('envelopeRelease', 0, 255, 'Release')}
      {num('pitchShift', -24, 24, 'Pitch Shift')}
      <Select
        label="Sample Rate"
        value={String(rate)}
        data={rateSelectOptions(rate, format ? (r) => devicePlaysRate(r, format) : undefined)}
        onChange={(v) => v && onChange({ sampleRate: Number(v) })}
        allowDeselect={false}
      />
      <Select
        label="Bit Depth"
        value={String(settings.bitDepth)}
        data={['8', '10', '12', '16', '24']}
        onChange={(v) => v && onChange({ bitDepth: Number(v) as BatchSettings['bitDepth'] })}
        allowDeselect={false}
      />
      <Select
        label="Channels"
        value={settings.channels}
        data={[
          { value: 'mono', label: 'Mono' },
          { value: 'stereo', label: 'Stereo' },
        ]}
        onChange={(v) => v && onChange({ channels: v as BatchSettings['channels'] })}
        allowDeselect={false}
      />
      {settings.channels === 'mono' && (
        <Select
          label="Mono Mode"
          value={settings.monoMode}
          data={[
            { value: 'sum', label: 'Sum (L+R)' },
            { value: 'left', label: 'Left Only' },
            { value: 'right', label: 'Right Only' },
          ]}
          onChange={(v) => v && onChange({ monoMode: v as BatchSettings['monoMode'] })}
          allowDeselect={false}
        />
      )}
      {toggle('octaveUp', 'Double Speed')}
      {toggle('normalize', 'Normalize')}
      {settings.normalize && (
        <Select
          label="Normalize Mode"
          value={settings.normalizeMode}
          data={[
            { value: 'peak', label: 'Peak' },
            { value: 'rms', label: 'RMS (Loudness)' },
          ]}
          onChange={(v) => v && onChange({ normalizeMode: v as BatchSettings['normalizeMode'] })}
          allowDeselect={false}
        />
      )}
      {settings.normalize && num('normalizeLevel', -12, 0, 'Target Level', 0.5)}
      {toggle('trimSilence', 'Trim Silence')}
      {toggle('removeDcOffset', 'Remove DC Offset')}
      {toggle('reverseAudio', 'Reverse')}
      {toggle('fadeIn', 'Fade In')}
      {toggle('fadeOut', 'Fade Out')}
      <TextInput
        label="Output Prefix"
        value={settings.outputPrefix}
        onChange={(e) => onChange({ outputPrefix: e.currentTarget.value })}
      />
      <TextInput
        label="Output Suffix"
        value={settings.outputSuffix}
        onChange={(e) => onChange({ outputSuffix: e.currentTarget.value })}
      />
      <TextInput
        label="Preset Name"
        value={settings.presetName}
        onChange={(e) => onChange({ presetName: e.currentTarget.value })}
      />
    </SimpleGrid>
  );
}
