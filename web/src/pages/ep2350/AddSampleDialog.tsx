// The Add Sample dialog: decodes a chosen file, picks the largest form that fits, lets the user
// change it or trim the sound, shows the cost against the storage, and hands the WAV on.
import { Alert, Button, FileButton, Group, Modal, Select, Stack, Text } from '@mantine/core';
import { useMemo, useState } from 'react';
import { decodeAudioFile, type AudioAsset } from '../../audio';
import {
  formatConfig,
  PLAY_MODE_LABELS,
  PLAY_MODES,
  type JsonObject,
  type PlayMode,
} from '../../ep2350/config';
import {
  applyTrim,
  convert,
  estimateBytes,
  fitSettings,
  offeredRates,
  roomForNewFile,
  storageBudget,
  trimLimit,
  trimToFit,
  type ConversionSettings,
} from '../../ep2350/fitting';
import type { Ep2350Volume } from '../../ep2350/types';
import { formatBytes, sourceLine } from './pageModel';
import { StorageBar } from './StorageBar';

export type Decode = (file: File) => Promise<AudioAsset>;

const ACCEPT = '.wav,.aiff,.aif,.mp3,.flac,audio/wav,audio/x-wav,audio/aiff,audio/mpeg,audio/flac';

const defaultDecode: Decode = async (file) =>
  (
    await decodeAudioFile(new Uint8Array(await file.arrayBuffer()), {
      name: file.name,
      mime: file.type,
    })
  ).asset;

export interface AddSampleTarget {
  slot: number;
  /** The file the change writes (the replaced one, or a free name). */
  file: string;
  replacedFile?: string;
  replacedBytes: number;
}

const seconds = (a: AudioAsset) => (a.frameCount / a.sampleRate).toFixed(2);

export function AddSampleDialog({
  target,
  volume,
  config,
  busy,
  decode = defaultDecode,
  onSend,
  onClose,
}: {
  target: AddSampleTarget | null;
  volume: Ep2350Volume | undefined;
  config: JsonObject | undefined;
  busy: boolean;
  decode?: Decode;
  onSend: (bytes: Uint8Array, playmode: PlayMode) => void;
  onClose: () => void;
}) {
  const [original, setOriginal] = useState<AudioAsset | null>(null);
  const [source, setSource] = useState<AudioAsset | null>(null);
  const [settings, setSettings] = useState<ConversionSettings | null>(null);
  const [reduced, setReduced] = useState(false);
  const [playmode, setPlaymode] = useState<PlayMode>('oneshot');
  const [reading, setReading] = useState(false);
  const [failed, setFailed] = useState<string | null>(null);

  const replaced = target?.replacedBytes ?? 0;
  const reset = () => {
    setOriginal(null);
    setSource(null);
    setSettings(null);
    setReduced(false);
    setPlaymode('oneshot');
    setFailed(null);
  };
  const close = () => {
    reset();
    onClose();
  };

  const choose = async (file: File | null) => {
    if (!file) return;
    reset();
    setReading(true);
    try {
      const asset = await decode(file);
      const fit = fitSettings(asset, roomForNewFile(volume, replaced));
      setOriginal(asset);
      setSource(asset);
      setSettings(fit.settings);
      setReduced(fit.reduced);
    } catch {
      setFailed('read');
    } finally {
      setReading(false);
    }
  };

  const estimate = source && settings ? estimateBytes(source, settings) : 0;
  const budget = storageBudget(volume, replaced, estimate);
  const trimFrames = useMemo(() => {
    if (!source || !settings || !target) return undefined;
    const samples = Array.isArray(config?.samples) ? config.samples : [];
    const after = formatConfig({
      ...(config ?? {}),
      samples: [...samples, { file: target.file, playmode, pos: target.slot }],
    });
    const limit = trimLimit(volume, replaced, new TextEncoder().encode(after).length);
    return trimToFit(source, settings, limit);
  }, [source, settings, target, config, playmode, volume, replaced]);

  const send = () => {
    if (!source || !settings) return;
    try {
      onSend(convert(source, settings), playmode);
      reset();
    } catch {
      setFailed('convert');
    }
  };

  const title = !target
    ? 'Add Sample'
    : target.replacedFile
      ? `Replace Sample in Slot ${target.slot + 1}`
      : `Add Sample to Slot ${target.slot + 1}`;
  const rates = source ? offeredRates(source) : [];
  const trimmed = source && original && source !== original;

  return (
    <Modal opened={target !== null} onClose={close} title={title}>
      <Stack>
        {target?.replacedFile && (
          <Text size="sm">
            Replaces {target.replacedFile}
            {replaced > 0 ? ` (${formatBytes(replaced)})` : ''}.
          </Text>
        )}
        <FileButton onChange={(f) => void choose(f)} accept={ACCEPT}>
          {(props) => (
            <Button variant="light" {...props}>
              Choose File
            </Button>
          )}
        </FileButton>
        {reading && <Text size="sm">Reading the file</Text>}
        {failed === 'read' && (
          <Alert color="red" title="Could not use that file">
            That file could not be read. Try a WAV, AIFF or MP3 exported from your editor.
          </Alert>
        )}
        {source && settings && (
          <>
            <Text size="sm">{sourceLine(original ?? source)}</Text>
            {reduced && (
              <Text size="sm">
                This sample doesn&apos;t fit as it is, so the settings have been changed to make it
                fit. Sample rate comes down before stereo goes, which keeps it closest to the
                original.
              </Text>
            )}
            <Select
              label="Sample Rate"
              data={rates.map((r) => ({
                value: String(r),
                label: `${r.toLocaleString('en-US')} Hz`,
              }))}
              value={String(settings.sampleRate)}
              onChange={(v) => v && setSettings({ ...settings, sampleRate: Number(v) })}
              allowDeselect={false}
            />
            <Select
              label="Channels"
              data={[
                { value: '2', label: 'Stereo', disabled: source.channels.length < 2 },
                { value: '1', label: 'Mono' },
              ]}
              value={String(settings.channels)}
              onChange={(v) => v && setSettings({ ...settings, channels: Number(v) as 1 | 2 })}
              description={source.channels.length < 2 ? 'The file is mono.' : undefined}
              allowDeselect={false}
            />
            <Select
              label="Bit Depth"
              data={[
                { value: '16', label: '16-bit' },
                { value: '24', label: '24-bit' },
              ]}
              value={String(settings.bitDepth)}
              onChange={(v) => v && setSettings({ ...settings, bitDepth: Number(v) as 16 | 24 })}
              allowDeselect={false}
            />
            <Select
              label="Playback"
              data={PLAY_MODES.map((m) => ({ value: m, label: PLAY_MODE_LABELS[m] }))}
              value={playmode}
              onChange={(v) => v && setPlaymode(v as PlayMode)}
              allowDeselect={false}
            />
            <Text fw={600} size="sm">
              After This Change
            </Text>
            <StorageBar budget={budget} />
            <Text size="sm">This sample: {formatBytes(estimate)}</Text>
            {budget.overBudget && (
              <Alert color="red" title="Too big for the device">
                This is {formatBytes(budget.overflowBytes)} over the limit. Lower the sample rate,
                switch to mono, trim it or clear another slot first.
                {trimFrames !== undefined && (
                  <Group mt="xs">
                    <Text size="sm">
                      Trim to Fit keeps the first {(trimFrames / source.sampleRate).toFixed(2)} s of{' '}
                      {seconds(source)} s.
                    </Text>
                    <Button size="xs" onClick={() => setSource(applyTrim(source, trimFrames))}>
                      Trim to Fit
                    </Button>
                  </Group>
                )}
              </Alert>
            )}
            {trimmed && (
              <Group>
                <Text size="sm">
                  Trimmed from {seconds(original)} s to {seconds(source)} s.
                </Text>
                <Button size="xs" variant="subtle" onClick={() => setSource(original)}>
                  Undo Trim
                </Button>
              </Group>
            )}
          </>
        )}
        {failed === 'convert' && (
          <Alert color="red">That sample couldn&apos;t be converted. Try a different file.</Alert>
        )}
        <Group justify="flex-end">
          <Button disabled={!source || !settings || budget.overBudget || busy} onClick={send}>
            Send to EP-2350
          </Button>
        </Group>
      </Stack>
    </Modal>
  );
}
