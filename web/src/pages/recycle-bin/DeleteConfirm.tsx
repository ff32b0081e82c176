// The confirmation of deleting one item for good. It keeps showing the last name while it closes.
import { Button, Group, Modal, Stack, Text } from '@mantine/core';
import { useRef, useState } from 'react';
import { binText, type BinTextOverrides } from './binStrings';

export interface DeleteTarget {
  id: string;
  name: string;
}

export function DeleteConfirm(props: {
  target: DeleteTarget | null;
  onDelete: (id: string) => Promise<void> | void;
  onClose: () => void;
  texts?: BinTextOverrides;
}) {
  const { target, texts } = props;
  // The dialog keeps the last name while it closes.
  const [shown, setShown] = useState<DeleteTarget | null>(target);
  if (target && target !== shown) setShown(target);
  const [busy, setBusy] = useState(false);
  const busyRef = useRef(false);

  const confirm = async () => {
    // A second press while the first runs is ignored.
    if (!target || busyRef.current) return;
    busyRef.current = true;
    setBusy(true);
    try {
      await props.onDelete(target.id);
    } finally {
      busyRef.current = false;
      setBusy(false);
      props.onClose();
    }
  };

  return (
    <Modal
      opened={target !== null}
      onClose={() => {
        if (!busyRef.current) props.onClose();
      }}
      title={binText('bin.confirmDelete.title', {}, texts)}
    >
      <Stack>
        <Text>{binText('bin.confirmDelete.message', { name: shown?.name ?? '' }, texts)}</Text>
        <Group justify="flex-end">
          <Button variant="default" onClick={props.onClose} disabled={busy}>
            {binText('common.cancel', {}, texts)}
          </Button>
          <Button color="red" onClick={confirm} loading={busy}>
            {binText('bin.confirmDelete.action', {}, texts)}
          </Button>
        </Group>
      </Stack>
    </Modal>
  );
}
