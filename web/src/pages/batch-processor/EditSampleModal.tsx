// "Edit Sample": one file's markers and its own settings, with a guard on unsaved changes.
import { Button, Group, Modal, NumberInput, SimpleGrid, Stack, Text } from '@mantine/core';
import { modals } from '@mantine/modals';
import { useState } from 'react';
import type { Markers, QueueItem } from '../../batch/queue';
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
  settings,
  onSave,
  onClose,
}: {
  item: QueueItem | undefined;
  settings: BatchSettings;
  onSave(markers: Markers, settings: Partial<BatchSettings> | undefined): void;
  onClose(): void;
}) {
  const [markers, setMarkers] = useState<Markers>(() => initialMarkers(item));
  const [changes, setChanges] = useState<Partial<BatchSettings> | undefined>();
  if (!item) return null;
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
      <Stack gap="sm">
        <Text fw={500}>{item.filename}</Text>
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
