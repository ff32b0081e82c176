// "Recover Previous Session?": offers the work a tool left unsaved when the app stopped.
import { Button, Group, List, Modal, Stack, Text } from '@mantine/core';
import { useEffect, useRef, useState } from 'react';
import { RESTORES, TYPE_LABELS, itemsText, sessionAge } from './recovery';
import type { SessionRecord } from './sessionStore';

export function RecoveryDialog({
  opened,
  record,
  now,
  fullScreen = false,
  onRecover,
  onDelete,
}: {
  opened: boolean;
  record: SessionRecord;
  now: number;
  fullScreen?: boolean;
  onRecover: () => void;
  onDelete: () => void;
}) {
  const [confirming, setConfirming] = useState(false);
  const startFresh = useRef<HTMLButtonElement>(null);
  const returned = useRef(false);
  useEffect(() => {
    // Back from "Keep Session": focus where the user left off.
    if (!confirming && returned.current) startFresh.current?.focus();
  }, [confirming]);
  const m = record.metadata;
  return (
    <Modal
      opened={opened}
      onClose={() => {}}
      withCloseButton={false}
      closeOnClickOutside={false}
      closeOnEscape={false}
      fullScreen={fullScreen}
      title={confirming ? 'Delete This Session?' : 'Recover Previous Session?'}
      data-vtl-managed-modal="session-recovery"
      data-close-on-escape="false"
    >
      {confirming ? (
        <Stack gap="md">
          <Text size="sm">It can&apos;t be recovered afterwards.</Text>
          <Group justify="flex-end">
            <Button
              variant="default"
              onClick={() => {
                returned.current = true;
                setConfirming(false);
              }}
            >
              Keep Session
            </Button>
            <Button color="red" onClick={onDelete}>
              Delete Session
            </Button>
          </Group>
        </Stack>
      ) : (
        <Stack gap="sm">
          <Text size="sm">An incomplete session was found that can be recovered.</Text>
          <Stack gap={2}>
            <Text size="sm">
              <b>Session Type:</b> {TYPE_LABELS[m.type]}
            </Text>
            <Text size="sm">
              <b>Items:</b> {itemsText(record)}
            </Text>
            <Text size="sm">
              <b>Last Updated:</b> {sessionAge(now - m.updatedAt)}
            </Text>
            {m.lastAction && (
              <Text size="sm">
                <b>Last Action:</b> {m.lastAction}
              </Text>
            )}
          </Stack>
          <Text size="sm" fw={500}>
            Recovering will restore:
          </Text>
          <List size="sm">
            {RESTORES[m.type].map((r) => (
              <List.Item key={r}>{r}</List.Item>
            ))}
          </List>
          <Group justify="flex-end">
            <Button ref={startFresh} variant="default" onClick={() => setConfirming(true)}>
              Start Fresh
            </Button>
            <Button onClick={onRecover}>Recover Session</Button>
          </Group>
          <Text size="xs" c="dimmed">
            Unrecovered sessions are deleted after 7 days.
          </Text>
        </Stack>
      )}
    </Modal>
  );
}
