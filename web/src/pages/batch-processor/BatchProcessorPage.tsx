// The Batch Processor page: the queue, the shared settings, the run and where the results go.
import {
  ActionIcon,
  Alert,
  Badge,
  Button,
  Group,
  Paper,
  Progress,
  SegmentedControl,
  Select,
  Stack,
  Switch,
  Table,
  Text,
  TextInput,
  Title,
  Tooltip,
} from '@mantine/core';
import {
  IconAdjustments,
  IconEdit,
  IconPlayerPlay,
  IconPlayerStop,
  IconTrash,
} from '@tabler/icons-react';
import { useEffect, useRef, useState, useSyncExternalStore, type ChangeEvent } from 'react';
import { BatchPreview, decodeForPreview } from '../../batch/preview';
import { editorPlayer } from '../../sampleEditor/player';
import { useNavigate } from 'react-router-dom';
import { useBatchProcessor } from './BatchProcessorContext';
import { takeDeviceHandOff } from '../../batch/deviceHandOff';
import type { LongSampleMode, OutputMode, QueueItem } from '../../batch/queue';
import { overLimitLine, rateLabel, runSummary, STATUS_LABELS } from '../../batch/texts';
import { settingsOf } from '../../batch/queue';
import { EditSampleModal } from './EditSampleModal';
import { LongSampleModal } from './LongSampleModal';
import { SettingsPanel } from './SettingsPanel';

const LONG_MODES: { value: LongSampleMode; label: string }[] = [
  { value: 'ask', label: 'Ask' },
  { value: 'auto_split', label: 'Auto-split' },
  { value: 'pitch_up', label: 'Pitch up' },
  { value: 'trim', label: 'Trim' },
  { value: 'skip', label: 'Skip' },
];

const kb = (bytes: number) => `${Math.max(1, Math.round(bytes / 1024))} KB`;

function RenameField({ item, onDone }: { item: QueueItem; onDone(name?: string): void }) {
  const [value, setValue] = useState(item.filename);
  const stem = value.replace(/\.[^.]+$/, '');
  return (
    <TextInput
      size="xs"
      autoFocus
      aria-label="File name"
      value={value}
      onChange={(e) => setValue(e.currentTarget.value)}
      onBlur={() => onDone(value)}
      onKeyDown={(e) => {
        if (e.key === 'Enter') onDone(value);
        if (e.key === 'Escape') onDone();
      }}
      description={`Sends to the EP as “${stem.slice(0, 16)}” (16-character limit)`}
      error={
        stem.length > 16
          ? 'Names over 16 characters are shortened when sent to a device'
          : undefined
      }
    />
  );
}

export default function BatchProcessorPage() {
  const { controller, state } = useBatchProcessor();
  const navigate = useNavigate();
  const [renaming, setRenaming] = useState<string | null>(null);
  const [scanning, setScanning] = useState(false);
  const [summary, setSummary] = useState<ReturnType<typeof runSummary> | null>(null);
  const [dragged, setDragged] = useState<number | null>(null);
  const folderInput = useRef<HTMLInputElement>(null);
  const fileInput = useRef<HTMLInputElement>(null);
  const [preview] = useState(
    () =>
      new BatchPreview({
        player: editorPlayer(),
        decode: decodeForPreview,
      }),
  );
  const playingId = useSyncExternalStore(
    (l) => preview.subscribe(l),
    () => preview.playingId,
  );
  const [autoPreview, setAutoPreview] = useState(false);
  useEffect(() => () => preview.stop(), [preview]);

  useEffect(
    () => controller.setHandOffListener(() => navigate('/file-manager')),
    [controller, navigate],
  );
  useEffect(() => {
    // Samples the File Manager handed over join the queue with the slots they came from.
    const files = takeDeviceHandOff();
    if (files) void controller.addDeviceFiles(files);
  }, [controller]);

  const add = async (e: ChangeEvent<HTMLInputElement>) => {
    const files = [...(e.currentTarget.files ?? [])];
    e.currentTarget.value = '';
    setScanning(true);
    try {
      await controller.addFiles(files);
    } finally {
      setScanning(false);
    }
  };

  const process = async () => {
    setSummary(null);
    const before = controller.state.runId;
    await controller.start();
    const s = controller.state;
    // A run the pitch question held back leaves the last run's summary unsaid.
    if (s.runId !== before && !s.isProcessing && !s.error) setSummary(runSummary(s.queue, false));
  };
  const stop = () => {
    controller.stop();
    setSummary(runSummary(controller.state.queue, true));
  };

  const { queue } = state;
  useEffect(() => preview.keepOnly(queue.map((i) => i.id)), [preview, queue]);
  const runFiles = queue.filter((i) => i.status !== 'error' || i.attempt !== undefined);
  const index = Math.max(1, queue.findIndex((i) => i.id === state.currentItemId) + 1);
  const done = queue.filter((i) => i.status === 'complete' || i.status === 'error').length;
  const before = queue.reduce((n, i) => n + i.file.size, 0);
  const after = queue.reduce((n, i) => n + (i.outputBytes ?? 0), 0);
  const selected = queue.find((i) => i.id === state.selectedItemId);
  const longItem = queue.find((i) => i.id === state.longSampleDecisionItem);
  const mode = state.outputMode;

  return (
    <Stack p="md" gap="md">
      <Title order={2}>Batch Processor</Title>
      <Group data-tour="batch-processor.upload">
        <Button onClick={() => fileInput.current?.click()} disabled={state.isProcessing}>
          Add Files
        </Button>
        <Button
          variant="default"
          onClick={() => folderInput.current?.click()}
          disabled={state.isProcessing}
        >
          Add Folder
        </Button>
        <input
          ref={fileInput}
          type="file"
          multiple
          hidden
          data-testid="batch-files"
          accept=".wav,.wave,.aif,.aiff,.mp3,audio/wav,audio/aiff,audio/mpeg"
          onChange={(e) => void add(e)}
        />
        <input
          ref={folderInput}
          type="file"
          hidden
          {...{ webkitdirectory: '', directory: '' }}
          onChange={(e) => void add(e)}
        />
        {scanning && <Text size="sm">Scanning for audio files...</Text>}
      </Group>

      <Paper withBorder p="sm" data-tour="batch-processor.parameters">
        <SettingsPanel
          tour
          settings={state.globalSettings}
          onChange={(settings) => controller.dispatch({ type: 'UPDATE_GLOBAL_SETTINGS', settings })}
        />
      </Paper>

      <Group align="flex-end" data-tour="batch-processor.export">
        <Select
          label="Long Samples"
          value={state.longSampleHandling.mode}
          data={LONG_MODES}
          allowDeselect={false}
          onChange={(v) =>
            v &&
            controller.dispatch({ type: 'SET_LONG_SAMPLE_HANDLING', mode: v as LongSampleMode })
          }
        />
        <SegmentedControl
          value={mode.type}
          onChange={(v) =>
            controller.dispatch({
              type: 'SET_OUTPUT_MODE',
              outputMode: { type: v as OutputMode['type'] },
            })
          }
          data={[
            { value: 'export_zip', label: 'Export ZIP' },
            { value: 'upload_device', label: 'Send to Device' },
            { value: 'write_back_device', label: 'Send Back to Device' },
          ]}
        />
        {mode.type === 'write_back_device' && (
          <SegmentedControl
            value={mode.writeBackPlacement}
            onChange={(v) =>
              controller.dispatch({
                type: 'SET_OUTPUT_MODE',
                outputMode: { writeBackPlacement: v as OutputMode['writeBackPlacement'] },
              })
            }
            data={[
              { value: 'overwrite', label: 'Overwrite Originals' },
              { value: 'free_slots', label: 'New Free Slots' },
            ]}
          />
        )}
      </Group>

      <Group>
        {!state.isProcessing && (
          <Button onClick={() => void process()} disabled={queue.length === 0}>
            {mode.type === 'write_back_device'
              ? mode.writeBackPlacement === 'overwrite'
                ? 'Send Back (Overwrite)'
                : 'Send Back (New Slots)'
              : 'Process Files'}
          </Button>
        )}
        {state.isProcessing && !state.isPaused && (
          <Tooltip label="Pause processing after the current file completes">
            <Button variant="default" onClick={() => controller.pause()}>
              Pause
            </Button>
          </Tooltip>
        )}
        {state.isProcessing && state.isPaused && !state.showLongSampleModal && (
          <Tooltip label="Continue processing remaining files">
            <Button variant="default" onClick={() => void controller.resume().then(() => void 0)}>
              Resume
            </Button>
          </Tooltip>
        )}
        {state.isProcessing && (
          <Tooltip label="Stop processing immediately">
            <Button color="red" variant="light" onClick={stop}>
              Stop
            </Button>
          </Tooltip>
        )}
        <Button
          variant="subtle"
          disabled={!queue.some((i) => i.status === 'complete') || state.isProcessing}
          onClick={() => controller.dispatch({ type: 'CLEAR_COMPLETED' })}
        >
          Clear Completed
        </Button>
        <Button
          variant="subtle"
          disabled={!queue.some((i) => i.status === 'error') || state.isProcessing}
          onClick={() => controller.dispatch({ type: 'CLEAR_ERRORS' })}
        >
          Clear Errors
        </Button>
      </Group>

      {state.error && (
        <Alert
          color="yellow"
          withCloseButton
          onClose={() => controller.dispatch({ type: 'SET_ERROR', error: null })}
        >
          {state.error}
        </Alert>
      )}

      {state.isProcessing && (
        <Paper withBorder p="sm">
          <Text fw={500}>Processing {runFiles.length} Files</Text>
          <Text size="sm">
            {state.showLongSampleModal
              ? 'Waiting for your choice'
              : `File ${index} of ${queue.length}`}
          </Text>
          <Progress
            aria-label="Batch Progress"
            value={queue.length ? (done / queue.length) * 100 : 0}
          />
        </Paper>
      )}

      {summary && !state.isProcessing && (
        <Alert title={summary.title} withCloseButton onClose={() => setSummary(null)}>
          {summary.lines.map((l) => (
            <Text key={l} size="sm">
              {l}
            </Text>
          ))}
        </Alert>
      )}

      {queue.length > 0 && (
        <>
          <Group justify="space-between">
            <Text size="sm">
              Total Size: {kb(before)}
              {after > 0 ? ` → ${kb(after)}` : ''}
            </Text>
            <Switch
              size="xs"
              label="Auto-Preview"
              checked={autoPreview}
              onChange={(e) => {
                const on = e.currentTarget.checked;
                setAutoPreview(on);
                if (!on) preview.stop();
              }}
            />
          </Group>
          <Table
            highlightOnHover
            aria-label="Batch queue"
            tabIndex={0}
            onKeyDown={(e) => {
              if (e.key !== 'ArrowUp' && e.key !== 'ArrowDown') return;
              if (e.target instanceof HTMLInputElement) return;
              e.preventDefault();
              const at = queue.findIndex((i) => i.id === state.selectedItemId);
              const next =
                at < 0
                  ? 0
                  : Math.min(queue.length - 1, Math.max(0, at + (e.key === 'ArrowUp' ? -1 : 1)));
              controller.dispatch({ type: 'SELECT_ITEM', id: queue[next].id });
              if (autoPreview) void preview.play(queue[next]);
            }}
          >
            <Table.Tbody>
              {queue.map((item, at) => (
                <Table.Tr
                  key={item.id}
                  data-testid="batch-row"
                  aria-selected={item.id === state.selectedItemId}
                  bg={
                    item.id === state.selectedItemId ? 'var(--mantine-color-blue-light)' : undefined
                  }
                  draggable={!state.isProcessing}
                  onDragStart={() => setDragged(at)}
                  onDragOver={(e) => e.preventDefault()}
                  onDrop={() => {
                    if (dragged !== null && dragged !== at)
                      controller.dispatch({ type: 'REORDER_QUEUE', from: dragged, to: at });
                    setDragged(null);
                  }}
                  onClick={() => controller.dispatch({ type: 'SELECT_ITEM', id: item.id })}
                >
                  <Table.Td onDoubleClick={() => !state.isProcessing && setRenaming(item.id)}>
                    {renaming === item.id ? (
                      <RenameField
                        item={item}
                        onDone={(name) => {
                          if (name !== undefined)
                            controller.dispatch({
                              type: 'RENAME_ITEM',
                              id: item.id,
                              filename: name,
                            });
                          setRenaming(null);
                        }}
                      />
                    ) : (
                      <Text size="sm">{item.filename}</Text>
                    )}
                    {item.status === 'complete' && item.overDeviceLimit && (
                      <Text size="xs" c="yellow">
                        {overLimitLine}
                      </Text>
                    )}
                  </Table.Td>
                  <Table.Td>
                    <Badge
                      color={
                        item.status === 'complete'
                          ? 'green'
                          : item.status === 'error'
                            ? 'red'
                            : item.status === 'long_sample'
                              ? 'yellow'
                              : 'gray'
                      }
                    >
                      {STATUS_LABELS[item.status]}
                    </Badge>
                    {item.status === 'error' && (
                      <Text size="xs" c="red">
                        {item.errorMessage}
                      </Text>
                    )}
                    {item.status === 'processing' && (
                      <Progress size="xs" value={item.progress} mt={4} />
                    )}
                  </Table.Td>
                  <Table.Td>
                    <Text size="sm">
                      {rateLabel(item.sampleRate)} · {item.channels === 1 ? 'Mono' : 'Stereo'}
                    </Text>
                  </Table.Td>
                  <Table.Td>
                    <Group gap={4} wrap="nowrap">
                      <ActionIcon
                        variant="subtle"
                        aria-label={playingId === item.id ? 'Stop' : 'Play'}
                        onClick={(e) => {
                          e.stopPropagation();
                          if (playingId === item.id) preview.stop();
                          else void preview.play(item);
                        }}
                      >
                        {playingId === item.id ? (
                          <IconPlayerStop size={16} />
                        ) : (
                          <IconPlayerPlay size={16} />
                        )}
                      </ActionIcon>
                      <ActionIcon
                        variant="subtle"
                        aria-label="Edit"
                        disabled={state.isProcessing}
                        onClick={() =>
                          controller.dispatch({ type: 'OPEN_EDITOR_MODAL', id: item.id })
                        }
                      >
                        <IconEdit size={16} />
                      </ActionIcon>
                      <Tooltip label="Custom settings for this file. Changes will not affect other files.">
                        <ActionIcon
                          variant={item.useGlobalSettings ? 'subtle' : 'light'}
                          aria-label="Override Settings"
                          disabled={state.isProcessing}
                          onClick={() =>
                            controller.dispatch({
                              type: 'OPEN_EDITOR_MODAL',
                              id: item.id,
                              tab: 'settings',
                            })
                          }
                        >
                          <IconAdjustments size={16} />
                        </ActionIcon>
                      </Tooltip>
                      <ActionIcon
                        variant="subtle"
                        color="red"
                        aria-label="Remove"
                        disabled={state.isProcessing}
                        onClick={() => controller.dispatch({ type: 'REMOVE_ITEM', id: item.id })}
                      >
                        <IconTrash size={16} />
                      </ActionIcon>
                    </Group>
                  </Table.Td>
                </Table.Tr>
              ))}
            </Table.Tbody>
          </Table>
        </>
      )}

      {state.showLongSampleModal && (
        <LongSampleModal
          key={`${longItem?.id}-${mode.type}`}
          item={longItem}
          output={mode.type}
          onCancel={() => controller.dispatch({ type: 'CLOSE_LONG_SAMPLE_MODAL' })}
          onConfirm={(choice, remember) => {
            if (longItem) void controller.decideLongSample(longItem.id, choice, remember);
          }}
        />
      )}
      {state.showEditorModal && selected && (
        <EditSampleModal
          key={selected.id}
          item={selected}
          preview={preview}
          settings={settingsOf(state, selected)}
          onClose={() => controller.dispatch({ type: 'CLOSE_EDITOR_MODAL' })}
          onSave={(markers, settings) => {
            controller.dispatch({ type: 'UPDATE_ITEM_MARKERS', id: selected.id, markers });
            if (settings)
              controller.dispatch({ type: 'UPDATE_ITEM_SETTINGS', id: selected.id, settings });
            controller.dispatch({ type: 'CLOSE_EDITOR_MODAL' });
          }}
        />
      )}
    </Stack>
  );
}
