// The questions a restore to the EP asks: what to do with an occupied slot, and whether to
// overwrite a sample that could not be kept in the bin. Closing a dialog counts as "Cancel".
import { Button, Group, Text } from '@mantine/core';
import { modals } from '@mantine/modals';
import type { SlotAnswer } from '../../sampler/binRestore';

let dialogs = 0;

function ask<T>(
  title: string,
  body: string,
  buttons: { label: string; value: T; props?: object }[],
  closed: T,
): Promise<T> {
  const id = `device-restore-${++dialogs}`;
  return new Promise<T>((resolve) => {
    let answered = false;
    const answer = (v: T) => {
      if (answered) return;
      answered = true;
      modals.close(id);
      resolve(v);
    };
    modals.open({
      modalId: id,
      title,
      onClose: () => answer(closed),
      children: (
        <>
          <Text size="sm">{body}</Text>
          <Group justify="flex-end" mt="md">
            {buttons.map((b) => (
              <Button key={b.label} {...b.props} onClick={() => answer(b.value)}>
                {b.label}
              </Button>
            ))}
          </Group>
        </>
      ),
    });
  });
}

export function askOccupied(q: {
  slot: number;
  occupant: string;
  nextFree: number | null;
}): Promise<SlotAnswer> {
  const body = `Slot ${q.slot} already contains “${q.occupant}”.`;
  if (q.nextFree !== null)
    return ask<SlotAnswer>(
      'Slot Already Occupied',
      body,
      [
        { label: 'Cancel', value: 'cancel', props: { variant: 'default' } },
        { label: 'Overwrite', value: 'overwrite', props: { color: 'red', variant: 'subtle' } },
        { label: `Use Slot ${q.nextFree}`, value: 'next-empty' },
      ],
      'cancel',
    );
  return ask<SlotAnswer>(
    'Slot Already Occupied',
    body,
    [
      { label: 'Overwrite', value: 'overwrite', props: { color: 'red', variant: 'outline' } },
      { label: 'Cancel', value: 'cancel' },
    ],
    'cancel',
  );
}

export function askOverwriteAnyway(slot: number, reason: string): Promise<boolean> {
  return ask(
    `Can't Keep the Sample in Slot ${slot}`,
    `${reason} If you overwrite it, it's gone for good. Cancel keeps it on the device.`,
    [
      { label: 'Cancel', value: false, props: { variant: 'default' } },
      { label: 'Overwrite Anyway', value: true, props: { color: 'red' } },
    ],
    false,
  );
}
