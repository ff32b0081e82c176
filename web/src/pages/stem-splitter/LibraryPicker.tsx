// "Choose from Library": the sample packs that hold samples, each sample with a Choose button;
// the chosen sample's audio becomes the song to split.
import { Button, Group, Loader, Modal, Stack, Text, Title } from '@mantine/core';
import { useEffect, useState } from 'react';
import { packStore } from '../../projects/services';
import type { PackSummary } from '../../projects/packs/store';
import { stageLibrarySample } from '../../stems/sources';

export function LibraryPicker({ opened, onClose }: { opened: boolean; onClose: () => void }) {
  const [packs, setPacks] = useState<PackSummary[] | null>(null);
  const [failed, setFailed] = useState(false);
  const [busy, setBusy] = useState(false);
  useEffect(() => {
    if (!opened) return;
    let live = true;
    packStore
      .list()
      .catch(() => [] as PackSummary[])
      .then((list) => {
        if (live) setPacks(list.filter((p) => p.sampleSummaries.length > 0));
      });
    return () => {
      live = false;
    };
  }, [opened]);
  const close = () => {
    setFailed(false);
    setPacks(null);
    onClose();
  };
  const choose = async (packId: string, sample: { id: string; name: string }) => {
    setBusy(true);
    setFailed(false);
    const staged = await stageLibrarySample(packId, sample);
    setBusy(false);
    if (staged) close();
    else setFailed(true);
  };
  return (
    <Modal
      opened={opened}
      onClose={close}
      title="Choose a Sample from the Library"
      closeButtonProps={{ 'aria-label': 'Close' }}
    >
      {packs === null ? (
        <Loader size="sm" />
      ) : packs.length === 0 ? (
        <Text size="sm">
          Your library has no sample packs yet. Save samples to the library from the Sample Editor
          or Batch Processor first.
        </Text>
      ) : (
        <Stack gap="md">
          {failed && (
            <Text size="sm" c="red">
              Could not load that sample. Try another one.
            </Text>
          )}
          {packs.map((p) => (
            <Stack key={p.id} gap={4}>
              <Title order={5}>{p.name}</Title>
              <Text size="xs" c="dimmed">
                {p.sampleSummaries.length} {p.sampleSummaries.length === 1 ? 'sample' : 'samples'}
              </Text>
              {p.sampleSummaries.map((s) => (
                <Group key={s.id} justify="space-between">
                  <Text size="sm">{s.name}</Text>
                  <Button
                    size="xs"
                    variant="default"
                    disabled={busy}
                    aria-label={`Choose ${s.name}`}
                    onClick={() => void choose(p.id, s)}
                  >
                    Choose
                  </Button>
                </Group>
              ))}
            </Stack>
          ))}
        </Stack>
      )}
    </Modal>
  );
}
