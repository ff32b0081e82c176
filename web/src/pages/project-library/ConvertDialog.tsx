// "Convert for Another Device": the source, the target, the preview, fetching the sounds the
// project does not carry, and Add to Library.
import { Alert, Button, Checkbox, Group, Modal, Select, Stack, Text } from '@mantine/core';
import { useMemo, useState } from 'react';
import { decodeProject } from '../../projects/codec';
import {
  conversionPreview,
  fullName,
  sourceModelOf,
} from '../../projects/convert/convertForLibrary';
import { convertProject } from '../../projects/convert/convertProject';
import type { LibraryProject } from '../../projects/store/types';
import { MODEL_IDS, type ModelId } from '../../sampler/models';

const MODEL_CHOICES = MODEL_IDS.map((m) => ({ value: m, label: fullName(m) }));

export function ConvertDialog({
  project,
  connectedModel,
  onClose,
  onAdd,
}: {
  project: LibraryProject;
  connectedModel: ModelId | null;
  onClose: () => void;
  onAdd: (from: ModelId, to: ModelId, fetch: number[]) => Promise<void>;
}) {
  const recorded = sourceModelOf(project);
  const [source, setSource] = useState<ModelId | null>(recorded);
  const targets = MODEL_CHOICES.filter((m) => m.value !== source);
  const [target, setTarget] = useState<ModelId | null>(null);
  const [fetch, setFetch] = useState(true);
  const [busy, setBusy] = useState(false);
  const to = target && target !== source ? target : ((targets[0]?.value as ModelId) ?? null);

  const decoded = useMemo(() => {
    try {
      return decodeProject(project.tarData, project.name);
    } catch {
      return null;
    }
  }, [project]);
  const preview = useMemo(() => {
    if (!decoded || !source || !to) return null;
    const r = convertProject(decoded, source, to);
    return r.ok
      ? conversionPreview(
          r.report,
          project.samples.map((s) => s.soundId),
        )
      : null;
  }, [decoded, source, to, project.samples]);
  const canFetch = !!source && connectedModel === source;
  const unbundled = preview?.unbundled ?? [];

  return (
    <Modal opened onClose={busy ? () => {} : onClose} title="Convert for Another Device">
      <Stack data-testid="convert-dialog">
        {!decoded && (
          <Alert color="red">
            Could not read this project. It may be corrupt or still syncing.
          </Alert>
        )}
        {recorded ? (
          <Text size="sm">{`Source Device: ${fullName(recorded)}`}</Text>
        ) : (
          <>
            <Select
              label="Which device is this project from?"
              data={MODEL_CHOICES}
              value={source}
              onChange={(v) => {
                setSource(v as ModelId | null);
                setTarget(null);
              }}
            />
            <Text size="sm">
              This project does not record which device it came from. Pick the source device to see
              the conversion preview.
            </Text>
          </>
        )}
        {source && (
          <Select
            label="Convert For"
            data={targets}
            value={to}
            onChange={(v) => setTarget(v as ModelId)}
            allowDeselect={false}
          />
        )}
        {preview && (
          <Stack gap={4} data-testid="conversion-preview">
            <Text fw={600}>Conversion Preview</Text>
            {preview.lines.map((l) => (
              <Text key={l} size="sm">
                {l}
              </Text>
            ))}
          </Stack>
        )}
        {preview &&
          unbundled.length > 0 &&
          (canFetch ? (
            <Checkbox
              checked={fetch}
              onChange={(e) => setFetch(e.currentTarget.checked)}
              label={`Fetch the ${unbundled.length} unbundled sounds from the connected ${source} so they travel with the converted project`}
            />
          ) : (
            <Alert color="yellow" title={`${unbundled.length} Sounds May Not Play`}>
              They are not in the project, so they must already be in the same slots on the target.
            </Alert>
          ))}
        <Group justify="flex-end">
          <Button variant="default" onClick={onClose} disabled={busy}>
            Cancel
          </Button>
          <Button
            loading={busy}
            disabled={!preview || preview.blocked}
            title={preview?.disabledReason ?? undefined}
            onClick={async () => {
              if (!source || !to) return;
              setBusy(true);
              await onAdd(source, to, canFetch && fetch ? unbundled : []);
              setBusy(false);
              onClose();
            }}
          >
            Add to Library
          </Button>
        </Group>
        {preview?.disabledReason && (
          <Text size="sm" c="red">
            {preview.disabledReason}
          </Text>
        )}
      </Stack>
    </Modal>
  );
}
