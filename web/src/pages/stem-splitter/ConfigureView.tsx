// Choosing a song and the output, then starting the split; the recent splits below.
import { Button, Group, List, SegmentedControl, Stack, Text, Title } from '@mantine/core';
import { modals } from '@mantine/modals';
import { useEffect, useState } from 'react';
import { formatBytesBinary } from '../../platform/bytes';
import { useValue } from '../../platform/useValue';
import {
  BIT_DEPTH_KEY,
  minutesSeconds,
  modelLabel,
  firstAudioFile,
  STEM_LABELS,
  stemsClient,
  stemsOfModel,
  withoutExtension,
} from '../../stems';
import { browseForSource, stageDroppedFile, stageEditorSample } from '../../stems/sources';
import { useMultisample } from '../../sampleEditor/MultisampleContext';
import { regionTooShort, sourceLane } from '../../stems/region';
import { completedText } from './completedText';
import { LibraryPicker } from './LibraryPicker';
import { SourcePreview, useSourcePreview } from './SourcePreview';
import { StemOptions } from './StemOptions';

export function readBitDepth(): 16 | 24 {
  try {
    return window.localStorage.getItem(BIT_DEPTH_KEY) === '16' ? 16 : 24;
  } catch {
    return 24;
  }
}

export function RecentSplits() {
  const s = useValue(stemsClient.state);
  if (s.recentSplits.length === 0) return null;
  return (
    <Stack gap="xs">
      <Title order={4}>Recent Splits</Title>
      <Text size="sm" c="dimmed">
        Splits are kept for 7 days, and the latest one stays until a newer split replaces it. Save
        the stems you want to keep to your library.
      </Text>
      {s.recentSplits.map((r) => {
        const name = withoutExtension(r.sourceName);
        return (
          <Group key={r.jobId} justify="space-between">
            <div>
              <Text size="sm">{name}</Text>
              <Text size="xs" c="dimmed">
                {completedText(r.completedAt)} · {r.stems.length}{' '}
                {r.stems.length === 1 ? 'stem' : 'stems'} · {formatBytesBinary(r.sizeBytes ?? 0)}
              </Text>
            </div>
            <Group gap="xs">
              <Button
                size="xs"
                variant="default"
                disabled={s.job !== null}
                aria-label={`Open the split of ${name}`}
                onClick={() => stemsClient.openRecent(r)}
              >
                Open
              </Button>
              <Button
                size="xs"
                variant="subtle"
                color="red"
                disabled={s.job !== null}
                aria-label={`Delete the split of ${name}`}
                title="Delete Split"
                onClick={() =>
                  modals.openConfirmModal({
                    title: 'Delete This Split?',
                    children: (
                      <Text size="sm">
                        The stems of “{name}” will be deleted. Stems you saved to your library or
                        exported stay where they are.
                      </Text>
                    ),
                    labels: { confirm: 'Delete', cancel: 'Cancel' },
                    confirmProps: { color: 'red' },
                    onConfirm: () => void stemsClient.deleteRecent(r.jobId),
                  })
                }
              >
                Delete
              </Button>
            </Group>
          </Group>
        );
      })}
    </Stack>
  );
}

export function ConfigureView({
  bitDepth,
  setBitDepth,
}: {
  bitDepth: 16 | 24;
  setBitDepth: (b: 16 | 24) => void;
}) {
  const s = useValue(stemsClient.state);
  const present = (s.modelStatus?.models ?? []).filter((m) => m.state === 'present');
  const pack = present.find((m) => m.name === s.draft.selectedModel) ?? present[0];
  const keys = stemsOfModel(pack?.name);
  const { sourcePath, sourceName, sourceDuration } = s.draft;
  const packLabel = (name: string) => {
    const m = s.modelStatus?.models.find((x) => x.name === name);
    return m ? modelLabel(m).replace(/\s*splitter pack$/i, '') : name;
  };
  const label = pack ? packLabel(pack.name) : '';
  const busy = s.importing || s.deleting !== null;
  const [options, setOptions] = useState(false);
  const [dragging, setDragging] = useState(false);
  const [library, setLibrary] = useState(false);
  const editorFiles = useMultisample().activeFiles;
  const preview = useSourcePreview(sourcePath);
  const region = s.draft.region;
  useEffect(() => {
    if (preview.buffer && stemsClient.get().draft.sourceDuration === null)
      stemsClient.setDraft({ sourceDuration: preview.buffer.duration });
  }, [preview.buffer]);
  const extract = () => {
    if (!sourcePath) return;
    void stemsClient.startSeparation({
      sourcePath,
      sourceName: sourceName ?? '',
      durationSeconds: region ? region.end - region.start : sourceDuration,
      model: pack?.name ?? null,
      bitDepth,
      startSeconds: region?.start ?? null,
      endSeconds: region?.end ?? null,
    });
    const jobId = stemsClient.get().job?.jobId;
    if (jobId && preview.buffer && !stemsClient.peaks.get().received)
      stemsClient.peaks.setSource(jobId, sourceLane(preview.buffer, region));
  };
  return (
    <Stack gap="md">
      <Title order={3}>Choose a Source</Title>
      {sourcePath ? (
        <Stack gap="xs">
          <Group>
            <Text fw={500}>{withoutExtension(sourceName ?? '')}</Text>
            {sourceDuration !== null && <Text c="dimmed">{minutesSeconds(sourceDuration)}</Text>}
            <Button variant="default" size="xs" onClick={() => void browseForSource()}>
              Choose a Different File
            </Button>
          </Group>
          <SourcePreview preview={preview} region={region} duration={sourceDuration} />
        </Stack>
      ) : (
        <Stack
          gap="xs"
          p="md"
          style={{ border: '1px dashed var(--mantine-color-gray-5)', borderRadius: 8 }}
          onDragOver={(e) => {
            e.preventDefault();
            setDragging(true);
          }}
          onDragLeave={() => setDragging(false)}
          onDrop={(e) => {
            e.preventDefault();
            setDragging(false);
            const file = firstAudioFile(Array.from(e.dataTransfer.files));
            if (file) void stageDroppedFile(file);
          }}
        >
          <Text>{dragging ? 'Drop the song here' : 'Drop a song here to split it into stems'}</Text>
          <Group>
            <Button variant="default" onClick={() => void browseForSource()}>
              Browse for an Audio File
            </Button>
            <Button variant="default" onClick={() => setLibrary(true)}>
              Choose from Library
            </Button>
            {editorFiles.length === 1 && editorFiles[0].audioBuffer && (
              <Button variant="default" onClick={() => void stageEditorSample(editorFiles)}>
                Use Current Editor Sample
              </Button>
            )}
          </Group>
        </Stack>
      )}
      <Group>
        <Text size="sm">Splitter Pack: {label}</Text>
        <Button size="xs" variant="default" onClick={() => setOptions(true)}>
          Stem Options
        </Button>
      </Group>
      {s.downloading && (
        <Text size="sm" c="dimmed">
          Downloading {packLabel(s.downloading.model)} (
          {Math.round((100 * s.downloading.received) / Math.max(1, s.downloading.total))}%)
        </Text>
      )}
      <StemOptions opened={options} onClose={() => setOptions(false)} />
      <LibraryPicker opened={library} onClose={() => setLibrary(false)} />
      <Text size="sm" fw={500}>
        Stems
      </Text>
      <List size="sm">
        {keys.map((k) => (
          <List.Item key={k}>{STEM_LABELS[k]}</List.Item>
        ))}
      </List>
      <Text size="sm" c="dimmed">
        All {keys.length === 6 ? 'six' : 'four'} are produced in one pass. Afterwards, preview them
        and save the ones you want to your library.
      </Text>
      <Stack gap={4}>
        <Text size="sm" fw={500}>
          Bit Depth
        </Text>
        <SegmentedControl
          value={String(bitDepth)}
          onChange={(v) => setBitDepth(v === '16' ? 16 : 24)}
          data={[
            { value: '16', label: '16-bit' },
            { value: '24', label: '24-bit' },
          ]}
        />
        <Text size="xs" c="dimmed">
          EP devices accept both. 16-bit files are a third smaller.
        </Text>
      </Stack>
      <Text size="xs" c="dimmed">
        A full song usually takes one to a few minutes on a computer, and longer on a phone or
        tablet. Made for sampling, not mastering. Results vary by track.
      </Text>
      <Group>
        <Button
          disabled={!sourcePath || busy || preview.decoding || regionTooShort(region)}
          title={!sourcePath ? 'Choose a song to split first.' : undefined}
          onClick={extract}
        >
          {region ? 'Extract Stems from Selection' : 'Extract Stems'}
        </Button>
      </Group>
    </Stack>
  );
}
