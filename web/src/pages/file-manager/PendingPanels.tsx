// The File Manager's panels for what another tool left waiting to be sent.
import { Button, Group, Paper, Text } from '@mantine/core';
import { clearPending, pendingStore } from '../../deviceTools/pending';
import {
  DIFFERENT_DEVICE,
  DISCARD_WRITE_BACK,
  fromConnectedDevice,
} from '../../deviceTools/fileManager/writeBack';
import { showNotice } from './fileManagerPageUi';

/** What another tool left waiting: the write-back's panel, or the sample or batch to place. */
export function PendingPanels({
  pending,
  serial,
}: {
  pending: ReturnType<typeof pendingStore.get>;
  serial: string | null;
}) {
  return (
    <>
      {pending?.kind === 'batch' && pending.batch.writeBack && (
        <Paper withBorder p="sm" data-testid="fm-write-back">
          <Group justify="space-between">
            <Text size="sm">
              {fromConnectedDevice(pending.batch, serial) ? '' : DIFFERENT_DEVICE.message}
            </Text>
            <Button size="xs" variant="default" onClick={clearPending}>
              {DISCARD_WRITE_BACK}
            </Button>
          </Group>
        </Paper>
      )}
      {(pending?.kind === 'sample' || (pending?.kind === 'batch' && !pending.batch.writeBack)) && (
        <Paper withBorder p="sm" data-testid="fm-pending">
          <Group justify="space-between">
            <Text size="sm">
              {pending.kind === 'sample' ? (
                <>
                  <b>Ready to Send Sample</b>{' '}
                  {`"${pending.sample.sampleName}": click a slot to send it there.`}
                </>
              ) : (
                <>
                  <b>Ready to Send {pending.batch.samples.length} Samples</b> click the first slot;
                  they go there and upwards.
                </>
              )}
            </Text>
            <Button
              size="xs"
              variant="default"
              onClick={() => {
                clearPending();
                showNotice({ title: 'Send cancelled', message: '', color: 'blue' });
              }}
            >
              Discard
            </Button>
          </Group>
        </Paper>
      )}
    </>
  );
}
