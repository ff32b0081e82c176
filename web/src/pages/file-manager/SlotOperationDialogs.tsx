// The File Manager's dialogs for operations on samples already on the EP: the questions of a
// move, swap, duplicate or delete, and the forms of Rename, Move To Slot and batch rename.
import { Button, Group, Modal, NumberInput, Stack, Table, Text, TextInput } from '@mantine/core';
import { useState } from 'react';
import type { OperationQuestion } from '../../deviceTools/fileManager/slotOperations';
import {
  DEFAULT_RENAME_PATTERN,
  RENAME_PATTERN_MAX,
  firstSlotProblem,
  planBatchRename,
} from '../../deviceTools/fileManager/slotPlans';
import type {
  ConfirmTarget,
  DeviceConnectionController,
} from '../../sampler/deviceConnectionController';
import { openDeviceConfirm } from '../../shell/device/deviceConfirm';
import { plural } from '../../platform/plural';

/** A slot operation's question, bound to the EP connected as it opens. */
export function askOperation(
  device: DeviceConnectionController,
  q: OperationQuestion,
  close?: AbortSignal,
): Promise<ConfirmTarget | null> {
  return openDeviceConfirm(device, {
    close,
    staleText: q.staleText,
    title: q.title,
    confirmLabel: q.confirmLabel,
    destructive: q.destructive,
    message: (
      <Stack gap="xs" data-testid="fm-operation-question">
        {q.lines.map((l) => (
          <Text size="sm" key={l}>
            {l}
          </Text>
        ))}
        {q.table && (
          <Table withRowBorders={false} verticalSpacing={2}>
            <Table.Thead>
              <Table.Tr>
                <Table.Th>From</Table.Th>
                <Table.Th>To</Table.Th>
                <Table.Th>Name</Table.Th>
              </Table.Tr>
            </Table.Thead>
            <Table.Tbody>
              {q.table.map((m) => (
                <Table.Tr key={m.from}>
                  <Table.Td>{m.from}</Table.Td>
                  <Table.Td>{m.to}</Table.Td>
                  <Table.Td>{m.name}</Table.Td>
                </Table.Tr>
              ))}
            </Table.Tbody>
          </Table>
        )}
        {(q.sections ?? []).map((s) => (
          <Stack gap={2} key={s.title + s.text}>
            {s.title && (
              <Text size="sm" fw={600}>
                {s.title}
              </Text>
            )}
            <Text size="sm" c={s.title ? undefined : 'dimmed'}>
              {s.text}
            </Text>
          </Stack>
        ))}
      </Stack>
    ),
  });
}

/** Renaming one sample. */
export function RenameDialog({
  slot,
  name,
  onRename,
  onClose,
}: {
  slot: number;
  name: string;
  onRename: (text: string) => void;
  onClose: () => void;
}) {
  const [text, setText] = useState(name);
  const submit = () => {
    onRename(text);
    onClose();
  };
  return (
    <Modal opened onClose={onClose} title="Rename Sample">
      <Stack gap="sm">
        <TextInput
          label={`Name for slot ${slot}`}
          data-testid="fm-rename-input"
          value={text}
          data-autofocus
          onChange={(e) => setText(e.currentTarget.value)}
          onKeyDown={(e) => e.key === 'Enter' && submit()}
          description="Names on the device are at most 16 characters."
        />
        <Group justify="flex-end">
          <Button variant="default" onClick={onClose}>
            Cancel
          </Button>
          <Button onClick={submit}>Rename</Button>
        </Group>
      </Stack>
    </Modal>
  );
}

/** "Move To Slot...": the first slot of the selection's new place. */
export function MoveToSlotDialog({
  count,
  onMove,
  onClose,
}: {
  count: number;
  onMove: (first: number) => void;
  onClose: () => void;
}) {
  const [text, setText] = useState('');
  const problem = firstSlotProblem(text, count);
  const [tried, setTried] = useState(false);
  const submit = () => {
    setTried(true);
    if (problem) return;
    onMove(Number(text));
    onClose();
  };
  return (
    <Modal opened onClose={onClose} title="Move To Slot">
      <Stack gap="sm">
        <Text size="sm">
          {`I'll move the ${plural(count, 'sample')} in slot order, starting at the slot you choose. A sample whose new slot is taken stays where it is. You'll see the moves before anything changes.`}
        </Text>
        <TextInput
          label="First Slot"
          data-testid="fm-move-first"
          inputMode="numeric"
          value={text}
          data-autofocus
          error={tried ? problem : undefined}
          onChange={(e) => setText(e.currentTarget.value)}
          onKeyDown={(e) => e.key === 'Enter' && submit()}
        />
        <Group justify="flex-end">
          <Button variant="default" onClick={onClose}>
            Cancel
          </Button>
          <Button onClick={submit}>Move</Button>
        </Group>
      </Stack>
    </Modal>
  );
}

/** Renaming several samples by a pattern, with a preview of the first ten. */
export function BatchRenameDialog({
  samples,
  onRename,
  onClose,
}: {
  samples: { slot: number; name: string }[];
  onRename: (pattern: string, start: number) => void;
  onClose: () => void;
}) {
  const [pattern, setPattern] = useState(DEFAULT_RENAME_PATTERN);
  const [start, setStart] = useState(1);
  const plan = planBatchRename(pattern, start, samples);
  return (
    <Modal opened onClose={onClose} title={`Rename ${samples.length} Samples`}>
      <Stack gap="sm">
        <TextInput
          label="Name Pattern"
          data-testid="fm-rename-pattern"
          value={pattern}
          maxLength={RENAME_PATTERN_MAX}
          description="{n} number, {nn} two-digit number, {name} current name, {slot} slot"
          onChange={(e) => setPattern(e.currentTarget.value)}
        />
        <NumberInput
          label="Start Number"
          min={0}
          max={999}
          allowDecimal={false}
          value={start}
          onChange={(v) => setStart(typeof v === 'number' ? Math.min(999, Math.max(0, v)) : 0)}
        />
        {plan.ok ? (
          <Stack gap={2}>
            {plan.names.slice(0, 10).map((n) => (
              <Text size="xs" key={n.slot}>{`${n.slot}: ${n.oldName} → ${n.name}`}</Text>
            ))}
            {plan.names.length > 10 && (
              <Text size="xs" c="dimmed">
                {`Showing first 10 of ${plan.names.length} samples`}
              </Text>
            )}
          </Stack>
        ) : (
          <Text size="sm" c="red">
            {plan.title ? `${plan.title}. ${plan.message}` : plan.message}
          </Text>
        )}
        <Group justify="flex-end">
          <Button variant="default" onClick={onClose}>
            Cancel
          </Button>
          <Button
            disabled={!plan.ok}
            onClick={() => {
              onRename(pattern, start);
              onClose();
            }}
          >
            Rename
          </Button>
        </Group>
      </Stack>
    </Modal>
  );
}
