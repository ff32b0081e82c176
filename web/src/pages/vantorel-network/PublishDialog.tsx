// "Publish to Vantorel": the patch open in the Sample Editor, with its title, description, tags
// and the service's own types and licences.
import {
  Alert,
  Button,
  Group,
  Modal,
  MultiSelect,
  Select,
  Stack,
  Text,
  TextInput,
  Textarea,
} from '@mantine/core';
import { useEffect, useState } from 'react';
import { track } from '../../platform/analytics';
import { openExternal } from '../../platform/links';
import {
  canPublish,
  newPublishForm,
  publishPatch,
  PUBLISH_REASON,
  type OpenPatchSource,
  type PublishForm,
} from '../../community/publish';
import { community } from '../../community/service';
import { DEVICES } from './devices';

type Taxonomy = {
  types: { id: string; name: string }[];
  licences: { id: string; name: string }[];
  genres: { id: string; name: string }[];
};
type Phase =
  | { kind: 'form' }
  | { kind: 'busy' }
  | { kind: 'done'; slug: string; held: boolean }
  | { kind: 'error'; message: string };

const UNREACHABLE = "The community service couldn't be reached. Please try again in a moment.";

export function PublishDialog({
  presetName,
  openPatch,
  onClose,
}: {
  presetName: string;
  openPatch: OpenPatchSource;
  onClose: () => void;
}) {
  const { client, session } = community();
  const [form, setForm] = useState<PublishForm>(() => newPublishForm(presetName));
  const [taxonomy, setTaxonomy] = useState<Taxonomy | null | 'failed'>(null);
  const [phase, setPhase] = useState<Phase>({ kind: 'form' });
  useEffect(() => {
    let live = true;
    client
      .taxonomy()
      .then((t) => live && setTaxonomy(t))
      .catch(() => live && setTaxonomy('failed'));
    return () => {
      live = false;
    };
  }, [client]);
  const set = (p: Partial<PublishForm>) => setForm((f) => ({ ...f, ...p }));
  const ok = canPublish(form);
  const submit = async () => {
    setPhase({ kind: 'busy' });
    try {
      const r = await publishPatch(form, { client, session, track, openPatch });
      setPhase({ kind: 'done', ...r });
    } catch (e) {
      track('vantorel_publish_fail');
      const message = e instanceof Error && e.message ? e.message : '';
      setPhase({ kind: 'error', message: message || 'Could not publish. Please try again.' });
    }
  };
  return (
    <Modal opened onClose={onClose} title="Publish to Vantorel" size="lg">
      {taxonomy === 'failed' ? (
        <Alert color="red" title="Couldn't load">
          {UNREACHABLE}
        </Alert>
      ) : phase.kind === 'done' ? (
        <Stack>
          <Text fw={600}>{phase.held ? 'Published — in review' : 'Published'}</Text>
          <Text size="sm">
            {phase.held
              ? 'Your patch was uploaded and is being reviewed before it appears publicly on Vantorel Network.'
              : 'Your patch is live on Vantorel Network.'}
          </Text>
          <Group justify="flex-end">
            {!phase.held && (
              <Button
                variant="default"
                onClick={() => void openExternal(client.webUrl(phase.slug)).catch(() => {})}
              >
                View on Web
              </Button>
            )}
            <Button onClick={onClose}>Done</Button>
          </Group>
        </Stack>
      ) : (
        <Stack gap="sm">
          {phase.kind === 'error' && (
            <Alert color="red" title="Couldn't publish">
              {phase.message}
            </Alert>
          )}
          <TextInput
            label="Title"
            required
            maxLength={120}
            value={form.title}
            onChange={(e) => set({ title: e.currentTarget.value })}
          />
          <Textarea
            label="Description"
            required
            maxLength={2000}
            description="At least 10 characters."
            value={form.description}
            onChange={(e) => set({ description: e.currentTarget.value })}
          />
          <Select
            label="Device"
            data={DEVICES.filter((d) => d.value)}
            value={form.deviceId}
            allowDeselect={false}
            onChange={(v) => set({ deviceId: v ?? '' })}
          />
          <Select
            label="Type"
            data={(taxonomy?.types ?? []).map((t) => ({ value: t.id, label: t.name }))}
            value={form.typeId}
            onChange={(v) => set({ typeId: v ?? '' })}
          />
          <Select
            label="Licence"
            data={(taxonomy?.licences ?? []).map((t) => ({ value: t.id, label: t.name }))}
            value={form.licenceId}
            onChange={(v) => set({ licenceId: v ?? '' })}
          />
          <MultiSelect
            label="Genres"
            data={(taxonomy?.genres ?? []).map((t) => ({ value: t.id, label: t.name }))}
            value={form.genreIds}
            onChange={(v) => set({ genreIds: v })}
          />
          <TextInput
            label="Tags"
            required
            description="At least one tag."
            value={form.tags}
            onChange={(e) => set({ tags: e.currentTarget.value })}
          />
          <Group justify="flex-end">
            {!ok && (
              <Text size="xs" c="dimmed">
                {PUBLISH_REASON}
              </Text>
            )}
            <Button disabled={!ok} loading={phase.kind === 'busy'} onClick={() => void submit()}>
              Publish
            </Button>
          </Group>
        </Stack>
      )}
    </Modal>
  );
}
