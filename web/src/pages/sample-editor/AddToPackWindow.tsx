// The "Add to Pack" window: the packs newest first after "New Pack", a name for a new pack, and
// the add through the pack store; a failure stays in the window, success is a toast.
import { Alert, Button, Group, Modal, Radio, Stack, Text, TextInput } from '@mantine/core';
import { notifications } from '@mantine/notifications';
import { useEffect, useState } from 'react';
import { useNavigate } from 'react-router-dom';
import type { PackSummary } from '../../projects/packs/store';
import { packStore } from '../../projects/services';
import type { EditorStore } from '../../sampleEditor/editorStore';
import {
  addToPack,
  addToPackIntro,
  canAddToPack,
  PACK_NAME_MAX,
  packCountLabel,
  proposedPackName,
  type PackChoice,
} from '../../sampleEditor/send/addToPack';
import type { SendFlowDeps } from '../../sampleEditor/send/editorSend';

const NEW = '';

export function AddToPackWindow({
  store,
  deps,
  onClose,
}: {
  store: EditorStore;
  deps: SendFlowDeps;
  onClose(): void;
}) {
  const navigate = useNavigate();
  const doc = store.get().doc;
  const [packs, setPacks] = useState<PackSummary[] | null>(null);
  const [chosen, setChosen] = useState(NEW);
  const [name, setName] = useState('');
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);

  useEffect(() => {
    let live = true;
    packStore.list().then(
      (list) => {
        if (!live) return;
        setPacks(list);
        setChosen(list[0]?.id ?? NEW);
        setName(
          proposedPackName(
            doc.presetName,
            list.map((p) => p.name),
          ),
        );
      },
      () => live && setPacks([]),
    );
    return () => {
      live = false;
    };
  }, [doc.presetName]);

  const choice: PackChoice = chosen === NEW ? { newPackName: name } : { packId: chosen };
  const run = async () => {
    if (busy) return;
    setBusy(true);
    setError(null);
    const packName = packs?.find((p) => p.id === chosen)?.name ?? name.trim();
    const result = await addToPack(store.get().doc, choice, packName, packStore, deps);
    setBusy(false);
    if (result.status === 'failed') return setError(result.error);
    if (result.status === 'cancelled') return;
    const open = () => navigate(`/sample-packs?pack=${encodeURIComponent(result.packId)}`);
    notifications.show({
      title: result.title,
      color: 'green',
      message: (
        <Group justify="space-between" wrap="nowrap">
          <Text size="sm">{result.message}</Text>
          <Button size="compact-xs" variant="light" onClick={open}>
            Open Pack
          </Button>
        </Group>
      ),
    });
    onClose();
  };

  return (
    <Modal opened onClose={onClose} title="Add to Pack">
      <Stack gap="sm">
        <Text size="sm">{addToPackIntro(doc.presetName)}</Text>
        <Radio.Group value={chosen} onChange={setChosen} aria-label="Pack">
          <Stack gap={6}>
            <Radio value={NEW} label="New Pack" />
            {(packs ?? []).map((p) => (
              <Radio key={p.id} value={p.id} label={`${p.name} · ${packCountLabel(p)}`} />
            ))}
          </Stack>
        </Radio.Group>
        {chosen === NEW && (
          <TextInput
            label="Pack Name"
            maxLength={PACK_NAME_MAX}
            value={name}
            onChange={(e) => setName(e.currentTarget.value)}
          />
        )}
        {error && (
          <Alert color="red" variant="light">
            {error}
          </Alert>
        )}
        <Group justify="flex-end">
          <Button variant="default" onClick={onClose}>
            Cancel
          </Button>
          <Button
            loading={busy}
            disabled={!canAddToPack(packs !== null, choice)}
            onClick={() => void run()}
          >
            Add to Pack
          </Button>
        </Group>
      </Stack>
    </Modal>
  );
}
