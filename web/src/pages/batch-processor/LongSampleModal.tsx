// "Long Sample Detected": what to do with a file over 40 seconds.
import { Button, Checkbox, Group, Modal, Radio, Stack, Text } from '@mantine/core';
import { useState } from 'react';
import type { LongSampleChoice, OutputMode, QueueItem } from '../../batch/queue';
import { longSampleTexts } from '../../batch/texts';

export function LongSampleModal({
  item,
  output,
  onCancel,
  onConfirm,
}: {
  item: QueueItem | undefined;
  output: OutputMode['type'];
  onCancel(): void;
  onConfirm(choice: LongSampleChoice, remember: boolean): void;
}) {
  const zip = output === 'export_zip';
  const [choice, setChoice] = useState<LongSampleChoice>(zip ? 'auto_split' : 'trim');
  const [remember, setRemember] = useState(false);
  if (!item) return null;
  const t = longSampleTexts(item, output);
  return (
    <Modal opened onClose={onCancel} title="Long Sample Detected">
      <Stack gap="sm">
        <Text size="sm">{t.intro}</Text>
        <Text size="sm">EP devices record up to 40 seconds per mono sample.</Text>
        <Radio.Group value={choice} onChange={(v) => setChoice(v as LongSampleChoice)}>
          <Stack gap="xs">
            <Radio
              value="auto_split"
              disabled={!zip}
              label="Auto-split into 40-second chunks"
              description={t.splitDisabled ?? t.split}
            />
            <Radio value="pitch_up" label={t.pitchLabel} description={t.pitchDetail} />
            <Radio
              value="trim"
              label="Trim to 40 seconds"
              description="Cuts off everything after 40 seconds. Your original file isn't changed."
            />
            <Radio
              value="skip"
              label="Skip this sample"
              description="Do not process this file. It will be marked as an error."
            />
          </Stack>
        </Radio.Group>
        <Checkbox
          checked={remember}
          onChange={(e) => setRemember(e.currentTarget.checked)}
          label="Remember my choice for all long samples"
          description="If enabled, this choice will be applied to all future long samples automatically."
        />
        <Group justify="flex-end">
          <Button variant="default" onClick={onCancel}>
            Cancel
          </Button>
          <Button onClick={() => onConfirm(choice, remember)}>Confirm</Button>
        </Group>
      </Stack>
    </Modal>
  );
}
