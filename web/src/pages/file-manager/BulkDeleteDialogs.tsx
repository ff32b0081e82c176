// Deleting the selected samples: the question, then the shared delete run in "bin" mode with its
// progress, result and "Delete Remaining".
import { Button, Group, Modal, Stack, Text } from '@mantine/core';
import { useState } from 'react';
import type { DeleteItem } from '../../deviceTools/erase/deleteRun';
import { bulkDeleteQuestion, remainingStillThere } from '../../deviceTools/fileManager/bulkDelete';
import type { FileManagerController } from '../../deviceTools/fileManager/fileManagerController';
import type {
  ConfirmTarget,
  DeviceConnectionController,
} from '../../sampler/deviceConnectionController';
import { isConnectionError } from '../../sampler/errors';
import { DeleteRunModal } from '../../shell/device/DeleteRunViews';
import { useDeleteRun } from '../../shell/device/useDeleteRun';

const classify = (e: unknown) => ({ lost: isConnectionError(e), restart: false });

export interface BulkDeleteRequest {
  items: DeleteItem[];
  target: ConfirmTarget;
}

export function BulkDeleteDialogs({
  fm,
  device,
  request,
  connected,
  onClose,
}: {
  fm: FileManagerController;
  device: DeviceConnectionController;
  request: BulkDeleteRequest | null;
  connected: boolean;
  onClose: () => void;
}) {
  const deletes = useDeleteRun({ classify });
  const [serial, setSerial] = useState<string | null>(null);
  const run = deletes.run;
  const product = device.state.currentDevice?.product ?? null;
  const q = request ? bulkDeleteQuestion(request.items, product, fm.protection()) : null;

  const start = (items: DeleteItem[], target: ConfirmTarget) => {
    setSerial(target.serial ?? null);
    const ticket = deletes.ticket;
    void fm.bulkDelete(
      (list, o) => deletes.start(list, { mode: 'bin', ticket, ...o }),
      items,
      target,
    );
  };

  return (
    <>
      <Modal opened={!!q && !run} onClose={onClose} title={q?.title} closeOnClickOutside={false}>
        {q && request && (
          <Stack gap="sm" data-testid="fm-bulk-delete">
            <Text size="sm">{q.lead}</Text>
            <Stack gap={0}>
              {q.list.map((l) => (
                <Text size="xs" key={l}>
                  {l}
                </Text>
              ))}
            </Stack>
            {q.inUse && (
              <Stack gap={2}>
                <Text size="sm" fw={600}>
                  {q.inUse.title}
                </Text>
                <Text size="sm">{q.inUse.text}</Text>
              </Stack>
            )}
            {q.note && (
              <Text size="xs" c="dimmed">
                {q.note}
              </Text>
            )}
            <Group justify="flex-end">
              <Button variant="default" onClick={onClose}>
                Cancel
              </Button>
              <Button
                color="red"
                disabled={!connected}
                title={connected ? undefined : 'Connect your EP to delete.'}
                onClick={() => {
                  if (!device.confirmTargetCurrent(request.target)) return onClose();
                  start(request.items, request.target);
                  onClose();
                }}
              >
                {q.confirmLabel}
              </Button>
            </Group>
          </Stack>
        )}
      </Modal>
      <DeleteRunModal
        run={run}
        onStop={deletes.stop}
        onClear={() => deletes.clear()}
        canResume={
          connected && !!serial && device.state.currentDevice?.serial === serial && !deletes.running
        }
        onResume={({ remaining }) => {
          deletes.clear();
          void fm.refresh().then(() => {
            const items = remainingStillThere(remaining, fm.current().slots);
            if (items.length > 0) start(items, device.captureConfirmTarget());
          });
        }}
      />
    </>
  );
}
