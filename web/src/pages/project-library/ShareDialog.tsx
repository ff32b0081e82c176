// "Share on Vantorel": title, description and device, then the publish (not cancellable once
// started).
import {
  Alert,
  Anchor,
  Button,
  Group,
  Modal,
  Select,
  Stack,
  Textarea,
  TextInput,
} from '@mantine/core';
import { useState } from 'react';
import { modelFromNameOrTags } from '../../sampler/models';
import type { ProjectMetadata } from '../../projects/store/types';
import { SHARE_DEVICES, shareBlockReason } from './libraryActions';
import type { ShareForm, ShareOutcome } from './shareProject';

const DEVICE_OF_MODEL: Record<string, string> = {
  'EP-133': 'ep-133',
  'EP-1320': 'ep-1320',
  'EP-40': 'ep-40',
};

export function ShareDialog({
  project,
  onClose,
  onShare,
  onOpen,
}: {
  project: ProjectMetadata;
  onClose: () => void;
  onShare: (form: ShareForm) => Promise<ShareOutcome>;
  onOpen: (url: string) => void;
}) {
  const model = modelFromNameOrTags(project.sourceDeviceModel, project.tags);
  const [title, setTitle] = useState(project.name);
  const [description, setDescription] = useState('');
  const [device, setDevice] = useState<string | null>(model ? DEVICE_OF_MODEL[model] : null);
  const [busy, setBusy] = useState(false);
  const [outcome, setOutcome] = useState<ShareOutcome | null>(null);
  const blocked = shareBlockReason(title, device);
  return (
    <Modal opened onClose={busy ? () => {} : onClose} title="Share on Vantorel">
      <Stack>
        <TextInput
          label="Title"
          required
          value={title}
          maxLength={200}
          onChange={(e) => setTitle(e.currentTarget.value)}
        />
        <Textarea
          label="Description"
          value={description}
          maxLength={2000}
          onChange={(e) => setDescription(e.currentTarget.value)}
        />
        <Select label="Device" data={[...SHARE_DEVICES]} value={device} onChange={setDevice} />
        {outcome?.ok === true && (
          <Alert color="green" title="Shared">
            {`${title.trim()} is live on Vantorel. `}
            <Anchor component="button" onClick={() => onOpen(outcome.url)}>
              View on web
            </Anchor>
          </Alert>
        )}
        {outcome?.ok === false && (
          <Alert color="red" title={outcome.title}>
            {outcome.message}
          </Alert>
        )}
        <Group justify="flex-end">
          <Button variant="default" onClick={onClose} disabled={busy}>
            Close
          </Button>
          <Button
            loading={busy}
            disabled={!!blocked || outcome?.ok === true}
            title={blocked ?? undefined}
            onClick={async () => {
              setBusy(true);
              setOutcome(await onShare({ title, description, device }));
              setBusy(false);
            }}
          >
            Share
          </Button>
        </Group>
        {blocked && <Alert color="gray">{blocked}</Alert>}
      </Stack>
    </Modal>
  );
}
