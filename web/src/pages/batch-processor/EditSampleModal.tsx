// "Edit Sample": one file's waveform with its markers, playing the selection or its loop, and
// its own settings, with a guard on unsaved changes.
import { Button, Group, Modal, NumberInput, SimpleGrid, Stack, Text } from '@mantine/core';
import { modals } from '@mantine/modals';
import { useEffect, useState, useSyncExternalStore } from 'react';
import type { PcmBuffer } from '../../audio';
import type { BatchPreview } from '../../batch/preview';
import type { Markers, QueueItem } from '../../batch/queue';
import { WaveformView } from '../../platform/ui/WaveformView';
import type { BatchSettings } from '../../batch/settings';
import { SettingsPanel } from './SettingsPanel';

const MARKERS: [keyof Markers, string][] = [
  ['startMarker', 'Start'],
  ['endMarker', 'End'],
  ['loopStart', 'Loop Start'],
  ['loopEnd', 'Loop End'],
];

const initialMarkers = (item: QueueItem | undefined): Markers => ({
  startMarker: item?.startMarker ?? 0,
  endMarker: item?.endMarker ?? item?.duration ?? 0,
  loopStart: item?.loopStart,
  loopEnd: item?.loopEnd,
});

export function EditSampleModal({
  item,
  preview,
  settings,
  onSave,
  onClose,
}: {
  item: QueueItem | undefined;
  preview: BatchPreview;
  settings: BatchSettings;
  onSave(markers: Markers, settings: Partial<BatchSettings> | undefined): void;
  onClose(): void;
}) {
  const [markers, setMarkers] = useState<Markers>(() => initialMarkers(item));
  const [changes, setChanges] = useState<Partial<BatchSettings> | undefined>();
  // The processed audio once there is some, else the file as added.
  const [audio, setAudio] = useState<PcmBuffer | null>(null);
  useEffect(() => {
    if (!item) return;
    let live = true;
    preview.audioOf(item).then(
      (a) => live && setAudio(a),
      () => {},
    );
    return () => {
      live = false;
    };
  }, [item, preview]);
  const playing = useSyncExternalStore(
    (l) => preview.subscribe(l),
    () => preview.playingId,
  );
  useEffect(() => () => preview.stop(), [preview]);
  if (!item) return null;
  const sounding = playing === item.id;
  const play = (loop: boolean) => {
    if (sounding) preview.stop();
    else void preview.play(item, { loop, markers });
  };
  const setMarker = (key: keyof Markers) => (t: number) =>
    setMarkers((m) => ({ ...m, [key]: Math.round(t * 1000) / 1000 }));
  const start = initialMarkers(item);
  const dirty = changes !== undefined || MARKERS.some(([k]) => markers[k] !== start[k]);
  const close = () => {
    if (!dirty) return onClose();
    modals.openConfirmModal({
      title: 'Discard Changes?',
      children: (
        <Text size="sm">
          You have unsaved changes to the sample markers or settings. Discard them and close?
        </Text>
      ),
      labels: { confirm: 'Discard', cancel: 'Continue Editing' },
      onConfirm: onClose,
    });
  };
  return (
    <Modal opened onClose={close} title="Edit Sample" size="xl">
      <Stack
        gap="sm"
        onKeyDown={(e) => {
          if (e.key.toLowerCase() !== 'l' || e.target instanceof HTMLInputElement) return;
          e.preventDefault();
          play(true);
        }}
      >
        <Text fw={500}>{item.filename}</Text>
        <WaveformView
          audio={audio}
          height={110}
          inPoint={markers.startMarker}
          outPoint={markers.endMarker}
          loopStart={markers.loopStart ?? -1}
          loopEnd={markers.loopEnd ?? -1}
          onInChange={setMarker('startMarker')}
          onOutChange={setMarker('endMarker')}
          onLoopStartChange={setMarker('loopStart')}
          onLoopEndChange={setMarker('loopEnd')}
          playing={sounding}
        />
        <Group gap="xs">
          <Button size="compact-sm" variant="default" disabled={!audio} onClick={() => play(false)}>
            {sounding ? 'Stop' : 'Play'}
          </Button>
          <Button
            size="compact-sm"
            variant="default"
            disabled={!audio || markers.loopStart === undefined || markers.loopEnd === undefined}
            onClick={() => play(true)}
          >
            Play With Loop
          </Button>
        </Group>
        <SimpleGrid cols={4}>
          {MARKERS.map(([key, label]) => (
            <NumberInput
              key={key}
              label={label}
              min={0}
              max={item.duration}
              step={0.01}
              decimalScale={3}
              value={markers[key] ?? ''}
              onChange={(v) =>
                setMarkers((m) => ({
                  ...m,
                  [key]: typeof v === 'number' && Number.isFinite(v) ? v : undefined,
                }))
              }
            />
          ))}
        </SimpleGrid>
        <SettingsPanel
          settings={{ ...settings, ...changes }}
          onChange={(c) => setChanges((prev) => ({ ...prev, ...c }))}
        />
        <Group justify="flex-end">
          <Button variant="default" onClick={close}>
            Cancel
          </Button>
          <Button onClick={() => onSave(markers, changes)}>Save</Button>
        </Group>
      </Stack>
    </Modal>
  );
}
