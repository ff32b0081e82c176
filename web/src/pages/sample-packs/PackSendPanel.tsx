// The pack's send to the connected sampler: the start slot and overwrite choice, the map with its
// summary and skip words, the run, and the result with Send Remaining.
import {
  Alert,
  Button,
  Checkbox,
  Group,
  NumberInput,
  Paper,
  Stack,
  Table,
  Text,
  Title,
} from '@mantine/core';
import { notifications } from '@mantine/notifications';
import { useEffect, useMemo, useState } from 'react';
import { guardSlotRecords } from '../../deviceTools/overwriteGuard';
import { coarsePointer } from '../../platform/pointer';
import { useValue } from '../../platform/useValue';
import {
  isSkipped,
  skipWords,
  STOPPING_TEXT,
  CONNECT_TEXT,
  MOCK_DEVICE_TEXT,
} from '../../projects/packs/sendPlan';
import type { PackStore } from '../../projects/packs/store';
import type { DeviceConnectionController } from '../../sampler/deviceConnectionController';
import { capabilitiesOf, isRomLockedSlot, modelFromName } from '../../sampler/models';
import { estimatedDeviceSize } from '../../sampler/sendingHelpers';
import { useOptionalDeviceConnection } from '../../shell/device/DeviceConnectionProvider';
import type { ActionResult, PackActions } from './packActions';
import { PackSender, type Refusal } from './packSend';

const TOUCH = coarsePointer();

function senderFor(
  device: DeviceConnectionController,
  store: PackStore,
  logEvent: (type: string, payload: Record<string, unknown>) => void,
): PackSender {
  return new PackSender({
    device,
    loadPack: (id) => store.get(id),
    // The device's verified write: the slot is read back before a sample counts as sent.
    upload: (file, folder, slot, name, onProgress) =>
      device
        .uploadFile(
          { name: file.name, type: 'audio/wav', arrayBuffer: () => file.arrayBuffer() },
          folder,
          slot,
          (done, total) => onProgress(total > 0 ? done / total : 0),
          name,
          { slot, intent: 'new-upload' },
        )
        .then(() => undefined),
    estimate: async (f) => (await estimatedDeviceSize(f, undefined)) ?? 0,
    guard: (serial, records, context) =>
      guardSlotRecords(serial, records, device, context, { touch: TOUCH }),
    logEvent,
  });
}

const asResult = (r: Refusal): ActionResult =>
  r.ok
    ? { ok: true, notices: [] }
    : { ok: false, notice: { title: r.title, message: r.message, color: 'red' } };

export function PackSendPanel({
  packId,
  store,
  actions,
  disabled,
  logEvent,
}: {
  packId: string;
  store: PackStore;
  actions: PackActions;
  disabled: boolean;
  logEvent: (type: string, payload: Record<string, unknown>) => void;
}) {
  const connection = useOptionalDeviceConnection();
  const device = connection?.controller ?? null;
  const sender = useMemo(
    () => (device ? senderFor(device, store, logEvent) : null),
    [device, store, logEvent],
  );
  if (!connection || !sender) return null;
  return (
    <SendControls
      key={packId}
      packId={packId}
      sender={sender}
      actions={actions}
      disabled={disabled}
      product={
        connection.state.isMockMode ? null : (connection.state.currentDevice?.product ?? null)
      }
      mock={connection.state.isMockMode}
    />
  );
}

function SendControls({
  packId,
  sender,
  actions,
  disabled,
  product,
  mock,
}: {
  packId: string;
  sender: PackSender;
  actions: PackActions;
  disabled: boolean;
  product: string | null;
  mock: boolean;
}) {
  const view = useValue(sender.store);
  const model = modelFromName(product);
  const factoryMax =
    model && isRomLockedSlot(model, 1) ? (capabilitiesOf(model).factorySoundIdMax ?? 0) : 0;
  // The first slot a sound can be written to, until the user picks another.
  const [picked, setStart] = useState<number | null>(null);
  const start = picked ?? factoryMax + 1;
  const [overwrite, setOverwrite] = useState(false);
  useEffect(() => () => sender.clear(), [sender, packId]);

  const run = (work: () => Promise<Refusal>) =>
    void actions
      .runExclusive(async () => asResult(await work()))
      .then((r) => {
        if (!r.ok)
          notifications.show({
            title: r.notice.title,
            message: r.notice.message,
            color: r.notice.color,
          });
      });

  const sending = view.phase === 'sending';
  const map = view.phase === 'idle' ? null : view.map;
  const sendable = map ? map.plan.filter((s) => !isSkipped(s)).length : 0;
  return (
    <Paper withBorder p="md" radius="md" aria-label="Send to Device">
      <Stack>
        <Title order={4}>Send to Device</Title>
        {mock ? (
          <Text c="dimmed">{MOCK_DEVICE_TEXT}</Text>
        ) : !product ? (
          <Text c="dimmed">{CONNECT_TEXT}</Text>
        ) : (
          <Group align="end">
            <NumberInput
              label="Start slot"
              w={120}
              min={1}
              max={999}
              allowDecimal={false}
              value={start}
              onChange={(v) => setStart(typeof v === 'number' ? v : Number(v))}
              disabled={disabled || sending}
            />
            <Checkbox
              label="Replace sounds in occupied slots"
              checked={overwrite}
              onChange={(e) => setOverwrite(e.currentTarget.checked)}
              disabled={disabled || sending}
            />
            <Button
              variant="default"
              disabled={disabled || sending}
              onClick={() => run(() => sender.makeMap(packId, start, overwrite))}
            >
              Map the Slots
            </Button>
          </Group>
        )}
        {map ? (
          <>
            {view.phase === 'mapped'
              ? map.summary.map((line) => (
                  <Text key={line} size="sm" data-testid="pack-send-summary">
                    {line}
                  </Text>
                ))
              : null}
            {map.skipped ? <Text size="sm">{map.skipped}</Text> : null}
            <Table data-testid="pack-send-map">
              <Table.Tbody>
                {map.plan.map((step) => {
                  const state = sender.stateOf(step);
                  const note = isSkipped(step)
                    ? skipWords(step)
                    : 'replaces' in step && step.replaces
                      ? `Replaces ${step.replaces.name ?? 'a sound'}`
                      : '';
                  return (
                    <Table.Tr key={step.entryId} data-testid="pack-send-step">
                      <Table.Td>{step.name}</Table.Td>
                      <Table.Td>{step.slot ?? ''}</Table.Td>
                      <Table.Td>{note}</Table.Td>
                      <Table.Td>{state ?? ''}</Table.Td>
                    </Table.Tr>
                  );
                })}
              </Table.Tbody>
            </Table>
          </>
        ) : null}
        {view.phase === 'mapped' && sendable > 0 ? (
          <Group>
            <Button disabled={disabled} onClick={() => run(() => sender.send())}>
              {sendable === 1 ? 'Send 1 Sample' : `Send ${sendable} Samples`}
            </Button>
          </Group>
        ) : null}
        {view.phase === 'sending' ? (
          <Group>
            <Text size="sm">
              {view.stopping
                ? STOPPING_TEXT
                : `Sending ${view.run?.sent.length ?? 0} of ${view.run?.items.length ?? sendable}…`}
            </Text>
            <Button
              size="xs"
              variant="subtle"
              disabled={view.stopping}
              onClick={() => sender.stop()}
            >
              Stop
            </Button>
          </Group>
        ) : null}
        {view.phase === 'finished' ? (
          <Alert
            title={view.result.title}
            color={view.result.sendRemaining ? 'yellow' : 'green'}
            data-testid="pack-send-result"
          >
            <Stack gap="xs">
              {view.result.body ? <Text size="sm">{view.result.body}</Text> : null}
              {view.result.sendRemaining ? (
                <>
                  <Text size="xs" c="dimmed">
                    {view.result.sendRemaining.hint}
                  </Text>
                  <Group>
                    <Button size="xs" disabled={disabled} onClick={() => run(() => sender.send())}>
                      {view.result.sendRemaining.label}
                    </Button>
                  </Group>
                </>
              ) : null}
            </Stack>
          </Alert>
        ) : null}
      </Stack>
    </Paper>
  );
}
