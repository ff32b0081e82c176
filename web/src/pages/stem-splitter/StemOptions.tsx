// The Stem Options dialog: which installed pack splits, removing a pack, adding another.
import { Button, Group, Modal, Stack, Text } from '@mantine/core';
import { modals } from '@mantine/modals';
import { useValue } from '../../platform/useValue';
import { modelLabel, stemsClient } from '../../stems';
import { addPackFile, PackPanel } from './PackPanel';

function confirmRemove(name: string, label: string): void {
  modals.openConfirmModal({
    title: 'Remove Pack',
    children: (
      <Text size="sm">
        Remove {label}? Its file is deleted from this device. You can download or import it again
        later.
      </Text>
    ),
    labels: { confirm: 'Remove', cancel: 'Cancel' },
    confirmProps: { color: 'red' },
    onConfirm: () => void stemsClient.deletePack(name),
  });
}

export function StemOptions({ opened, onClose }: { opened: boolean; onClose: () => void }) {
  const s = useValue(stemsClient.state);
  const installed = (s.modelStatus?.models ?? []).filter(
    (m) => m.state === 'present' || m.state === 'unsupported',
  );
  const present = installed.filter((m) => m.state === 'present');
  const selected = present.find((m) => m.name === s.draft.selectedModel) ?? present[0];
  const busy = s.importing || s.deleting !== null;
  return (
    <Modal opened={opened} onClose={onClose} title="Stem Options" size="lg">
      <Stack gap="md">
        <Text size="sm">
          {installed.length > 1
            ? 'Choose the splitter pack to use, or remove one you no longer need.'
            : 'The splitter pack on this device. Add another for more stems.'}
        </Text>
        {installed.map((m) => {
          const label = modelLabel(m);
          return (
            <Group key={m.name} justify="space-between">
              <div>
                <Text size="sm" fw={m === selected ? 600 : 400}>
                  {label}
                </Text>
                <Text size="xs" c="dimmed">
                  {Math.max(1, Math.round(m.size_bytes / 1_000_000))}MB
                </Text>
                {m.state === 'unsupported' && (
                  <Text size="xs" c="orange">
                    Can't run on this device
                  </Text>
                )}
              </div>
              <Group gap="xs">
                {present.length > 1 && m.state === 'present' && (
                  <Button
                    size="xs"
                    variant={m === selected ? 'filled' : 'default'}
                    aria-label={`Use ${label} for separation`}
                    onClick={() => stemsClient.setDraft({ selectedModel: m.name })}
                  >
                    Use
                  </Button>
                )}
                <Button
                  size="xs"
                  variant="subtle"
                  color="red"
                  disabled={busy || s.job !== null}
                  aria-label={`Remove ${label}`}
                  title="Remove this pack"
                  onClick={() => confirmRemove(m.name, label)}
                >
                  Remove
                </Button>
              </Group>
            </Group>
          );
        })}
        <Group>
          <Button variant="default" disabled={busy} onClick={addPackFile}>
            Add Another Pack
          </Button>
        </Group>
        <Text fw={500}>Download Splitter Packs</Text>
        <PackPanel />
      </Stack>
    </Modal>
  );
}
