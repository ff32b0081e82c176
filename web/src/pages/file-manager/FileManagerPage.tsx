// The File Manager: every sample slot of the connected EP in its banks, with search, filters,
// sort, previews and sending files onto slots. The state lives in the page's controller; this
// file only draws it and forwards the user's actions.
import {
  Badge,
  Box,
  Button,
  Checkbox,
  Group,
  Menu,
  Paper,
  Progress,
  SegmentedControl,
  Stack,
  Tabs,
  Text,
  TextInput,
  UnstyledButton,
} from '@mantine/core';
import { notifications } from '@mantine/notifications';
import { useVirtualizer } from '@tanstack/react-virtual';
import {
  memo,
  useEffect,
  useMemo,
  useRef,
  useState,
  useSyncExternalStore,
  type DragEvent,
} from 'react';
import { audioContextManager } from '../../audio/contextManager';
import { whilePlaying } from '../../audio/playbackStops';
import { bankLabel, isRomSlot } from '../../deviceTools/fileManager/banks';
import {
  binarySizeText,
  bitDepthText,
  channelsText,
  durationOf,
  durationText,
  kilohertzText,
  projectBadges,
  rateOf,
  sampleType,
  type SlotEntry,
} from '../../deviceTools/fileManager/entry';
import {
  FileManagerController,
  type FileManagerUi,
} from '../../deviceTools/fileManager/fileManagerController';
import { listNotice } from '../../deviceTools/fileManager/listState';
import { SELECT_MODE_HINT, selectionSummary } from '../../deviceTools/fileManager/selection';
import type { Notice } from '../../deviceTools/fileManager/sendFiles';
import {
  leftDuringRun,
  runWording,
  type SendRunState,
} from '../../deviceTools/fileManager/sendRun';
import {
  NONE_SUPPORTED_DROP,
  NONE_SUPPORTED_PICK,
  PICKER_ACCEPT,
  isSupportedAudioName,
} from '../../deviceTools/fileManager/sending';
import {
  nextMatch,
  nextSort,
  adjacentSample,
  firstSampleOf,
  viewSummary,
  type SortColumn,
} from '../../deviceTools/fileManager/view';
import {
  FILE_MANAGER_TIPS as TIPS,
  playbackLocationTip,
  usageOptionTip,
  type ComputerPlace,
} from '../../deviceTools/fileManager/tips';
import { track, trackError } from '../../platform/analytics';
import { useValue } from '../../platform/useValue';
import { onTourAction } from '../../tours/service';
import { planBulkDelete } from '../../deviceTools/fileManager/bulkDelete';
import { dragData, dragScrollStep, droppedSlots } from '../../deviceTools/fileManager/slotPlans';
import { undoHelp } from '../../deviceTools/fileManager/undoStack';
import { BulkDeleteDialogs, type BulkDeleteRequest } from './BulkDeleteDialogs';
import {
  BatchRenameDialog,
  MoveToSlotDialog,
  RenameDialog,
  askOperation,
} from './SlotOperationDialogs';
import { helpProps, type HelpText } from '../../platform/help';
import { coarsePointer } from '../../platform/pointer';
import { preferences } from '../../platform/preferences';
import { sizeClass } from '../../platform/sizeClass';
import { noteSentToDevice } from '../../onboarding/checklist';
import { eventLog } from '../../projects/services';
import { reviewPrompt } from '../../review';
import { useDeviceConnection } from '../../shell/device/DeviceConnectionProvider';
import { openDeviceConfirm } from '../../shell/device/deviceConfirm';
import { clearPending, pendingStore, pendingWaitingText } from '../../deviceTools/pending';
import {
  DIFFERENT_DEVICE,
  DISCARD_WRITE_BACK,
  fromConnectedDevice,
} from '../../deviceTools/fileManager/writeBack';
import { useNavigate } from 'react-router-dom';
import { askReplace } from '../../sampleEditor/askReplace';
import { openReplacePrompt } from '../../sampleEditor/loadFlows';
import { useEditorStore } from '../../sampleEditor/MultisampleContext';
import { filesOfDrop } from './droppedFiles';
import { FilterBar } from './FilterBar';
import {
  SampleToolButtons,
  SampleToolDialogs,
  SampleToolProgress,
  type ToolDialog,
} from './SampleTools';
import { plural } from '../../platform/plural';

const ROW_HEIGHT = 36;

function showNotice(n: Notice): void {
  notifications.show({
    title: n.title,
    message: n.message,
    color: n.color,
    autoClose: n.sticky ? false : 6_000,
  });
}

const TOUCH = coarsePointer();

/** The computer's place in the playback choice, by the kind of screen. */
const computerPlace = (): ComputerPlace =>
  !TOUCH ? 'Computer' : sizeClass() === 'compact' ? 'This Phone' : 'This Device';

const help = (t: HelpText) => helpProps(t.title, t.description);

function playWav(wav: Uint8Array, options: { gain?: number } = {}): { stop(): void } {
  let source: AudioBufferSourceNode | null = null;
  let stopped = false;
  const stop = () => {
    stopped = true;
    unregister();
    try {
      source?.stop();
    } catch {
      // already ended
    }
  };
  const unregister = whilePlaying(stop);
  void (async () => {
    const ctx = await audioContextManager().getAudioContext();
    const buffer = await ctx.decodeAudioData(wav.slice().buffer);
    if (stopped) return;
    source = ctx.createBufferSource();
    const gain = options.gain ?? 1;
    if (gain !== 1)
      for (let c = 0; c < buffer.numberOfChannels; c++) {
        const data = buffer.getChannelData(c);
        for (let i = 0; i < data.length; i++) data[i] *= gain;
      }
    source.buffer = buffer;
    source.connect(ctx.destination);
    source.onended = unregister;
    source.start();
  })().catch(unregister);
  return { stop };
}

const ui: FileManagerUi = {
  notify: showNotice,
  touch: TOUCH,
  track: (event, properties) => track(event, properties),
  trackError: (name, error) => trackError(name, 'file_manager', { message: error }),
  playWav,
  sent: (count) => {
    noteSentToDevice();
    void reviewPrompt.requestAfterSuccess('send');
    void eventLog.logEvent('sample_uploaded', { count, source: 'file_manager' });
  },
};

const COLUMNS: [SortColumn, string][] = [
  ['slot', 'Slot'],
  ['name', 'Sample Name'],
  ['type', 'Type'],
  ['channels', 'Channels'],
  ['bitDepth', 'Bit Depth'],
  ['sampleRate', 'Sample Rate'],
  ['duration', 'Duration'],
  ['size', 'Size'],
  ['usedIn', 'Used In'],
];
const TEMPLATE = '64px minmax(160px, 2fr) 90px 80px 90px 100px 80px 90px 110px 90px';

function nameCell(e: SlotEntry | undefined, run: SendRunState | null, rom: boolean): string {
  // The factory slots are read-only: an empty one takes no upload.
  if (!e)
    return rom ? 'Empty (factory ROM)' : TOUCH ? '+ Tap to upload' : '+ Click or drag to upload';
  if (e.queued) {
    const item = run?.items.find((i) => i.slot === e.slot);
    if (run && item && run.current === item.id) return 'Sending…';
    if (e.queuedStopped) return 'Not sending';
    return e.queuedReplaces ? `Queued, replaces ${e.queuedReplaces}` : 'Queued';
  }
  if (e.metadata === undefined) return 'Loading...';
  return e.sampleName || '—';
}

async function sendTo(
  fm: FileManagerController,
  files: File[],
  slot: number,
  fromPicker: boolean,
): Promise<void> {
  if (files.length === 0) {
    showNotice({
      title: 'Nothing to Send',
      message: fromPicker ? NONE_SUPPORTED_PICK : NONE_SUPPORTED_DROP,
      color: 'yellow',
    });
    return;
  }
  await fm.sendFiles(files, slot, fromPicker ? 'picker' : 'drop');
}

type RowCommand = 'rename' | 'duplicate' | 'move' | 'delete';

interface RowActions {
  click(slot: number, keys: { shift: boolean; toggle: boolean }): void;
  dragStart(slot: number, e: DragEvent): void;
  command(slot: number, command: RowCommand): void;
  drop(slot: number, e: DragEvent): void;
  dragOver(slot: number): void;
  preview(slot: number): void;
  pick(slot: number): void;
  exportWav(slot: number): void;
  /** The row's own sample, or the selection it belongs to. */
  exportWavs(slot: number): void;
  optimise(slot: number): void;
  openInBatch(slot: number): void;
  openInEditor(slot: number): void;
}

interface SlotRowProps {
  slot: number;
  top: number;
  entry: SlotEntry | undefined;
  selected: boolean;
  selectMode: boolean;
  playing: boolean;
  /** Rows can be dragged onto other slots (not while an operation runs). */
  draggable: boolean;
  nameText: string;
  /** How much of an operation's upload this row has sent, 0 to 1. */
  upload?: number;
  actions: RowActions;
  /** How many samples are selected when this row is one of them, else 0. */
  selectionSize?: number;
  /** The step of the tours that points at this row. */
  tourTarget?: string;
  /** The tour shows this row as where dropped sounds go. */
  dropDemo?: boolean;
}

/** How a row looks while the tour shows where dropped sounds go. */
const DROP_DEMO_STYLE = {
  outline: '2px dashed var(--mantine-primary-color-filled)',
  outlineOffset: -2,
};
const DROP_DEMO_TEXT = 'Drop sounds here to send them to your EP';

/** One slot's row; drawn again only when what it shows changed. */
const SlotRow = memo(function SlotRow({
  slot,
  top,
  entry: e,
  selected,
  selectMode,
  playing,
  draggable,
  nameText,
  upload,
  actions,
  selectionSize = 0,
  tourTarget,
  dropDemo = false,
}: SlotRowProps) {
  const sample = e && !e.queued;
  return (
    <Box
      style={{
        position: 'absolute',
        top,
        left: 0,
        right: 0,
        height: ROW_HEIGHT,
        display: 'grid',
        gridTemplateColumns: TEMPLATE,
        alignItems: 'center',
        background: selected ? 'var(--mantine-color-blue-light)' : undefined,
        ...(dropDemo ? DROP_DEMO_STYLE : {}),
      }}
      data-testid={`fm-row-${slot}`}
      data-tour={tourTarget}
      data-drop-demo={dropDemo || undefined}
      data-selected={selected || undefined}
      role="row"
      draggable={!!sample && draggable}
      onDragStart={(ev) => actions.dragStart(slot, ev)}
      onDragOver={(ev) => {
        ev.preventDefault();
        actions.dragOver(slot);
      }}
      onDrop={(ev) => actions.drop(slot, ev)}
      onClick={(ev) =>
        actions.click(slot, { shift: ev.shiftKey, toggle: ev.metaKey || ev.ctrlKey })
      }
    >
      <Group gap={4} wrap="nowrap">
        {selectMode && sample && (
          <Checkbox size="xs" checked={selected} readOnly aria-label={`Select slot ${slot}`} />
        )}
        <Text size="sm">{slot}</Text>
      </Group>
      <Box style={{ minWidth: 0 }}>
        <Text
          size="sm"
          truncate
          data-testid="fm-name"
          onDoubleClick={sample ? () => actions.command(slot, 'rename') : undefined}
        >
          {dropDemo ? DROP_DEMO_TEXT : nameText}
        </Text>
        {upload !== undefined && (
          <Progress
            size="xs"
            value={upload * 100}
            aria-label={`Slot ${slot} upload`}
            data-testid="fm-row-upload"
          />
        )}
      </Box>
      <Text size="sm">{sample ? (sampleType(e) ?? '—') : ''}</Text>
      <Text size="sm">{sample ? channelsText(e) : ''}</Text>
      <Text size="sm">{sample ? bitDepthText(e) : ''}</Text>
      <Text size="sm">{sample ? kilohertzText(rateOf(e)) : ''}</Text>
      <Text size="sm">{sample ? durationText(durationOf(e)) : ''}</Text>
      <Text size="sm">{sample ? binarySizeText(e.size) : ''}</Text>
      <Text size="sm">{sample ? projectBadges(e).join(' ') || '—' : ''}</Text>
      <Group gap={4} wrap="nowrap">
        {sample && (
          <Button
            size="compact-xs"
            variant="subtle"
            aria-label={playing ? 'Stop' : 'Play'}
            onClick={(ev) => {
              ev.stopPropagation();
              actions.preview(slot);
            }}
          >
            {playing ? 'Stop' : 'Play'}
          </Button>
        )}
        <Menu withinPortal position="bottom-end">
          <Menu.Target>
            <Button
              size="compact-xs"
              variant="subtle"
              aria-label="More actions"
              onClick={(ev) => ev.stopPropagation()}
            >
              …
            </Button>
          </Menu.Target>
          <Menu.Dropdown onClick={(ev) => ev.stopPropagation()}>
            <Menu.Label>
              {sample ? `${e.sampleName ?? ''} · Slot ${slot}` : `Slot ${slot}`}
            </Menu.Label>
            {sample && (
              <Menu.Item onClick={() => actions.preview(slot)}>
                {playing ? 'Stop' : 'Play'}
              </Menu.Item>
            )}
            <Menu.Item onClick={() => actions.pick(slot)}>Send to This Slot</Menu.Item>
            {sample && (
              <>
                <Menu.Item onClick={() => actions.openInEditor(slot)}>
                  Open in Sample Editor
                </Menu.Item>
                <Menu.Item onClick={() => actions.command(slot, 'rename')}>Rename</Menu.Item>
                <Menu.Item onClick={() => actions.command(slot, 'duplicate')}>Duplicate</Menu.Item>
                <Menu.Item onClick={() => actions.command(slot, 'move')}>Move To Slot...</Menu.Item>
                <Menu.Item color="red" onClick={() => actions.command(slot, 'delete')}>
                  Delete
                </Menu.Item>
              </>
            )}
            {sample && <Menu.Item onClick={() => actions.exportWav(slot)}>Export WAV</Menu.Item>}
            {sample && selectionSize > 1 && (
              <Menu.Item onClick={() => actions.exportWavs(slot)}>
                {`Export WAV (${selectionSize})`}
              </Menu.Item>
            )}
            {sample && <Menu.Item onClick={() => actions.optimise(slot)}>Optimise</Menu.Item>}
            {sample && (
              <Menu.Item onClick={() => actions.openInBatch(slot)}>
                {`Open ${Math.max(1, selectionSize)} in Batch Processor`}
              </Menu.Item>
            )}
          </Menu.Dropdown>
        </Menu>
      </Group>
    </Box>
  );
});

/** The send run: its wording, progress, Stop, and Send Remaining once it stopped. */
function RunPanel({
  fm,
  run,
  checking,
  connected,
  pointer,
}: {
  fm: FileManagerController;
  run: SendRunState;
  checking: boolean;
  connected: boolean;
  pointer: boolean;
}) {
  const wording = runWording(run, { pointer });
  return (
    <Paper withBorder p="sm" data-testid="fm-send-run" data-phase={run.phase}>
      <Group gap="xs">
        <Text fw={600} data-testid="fm-run-title">
          {wording.title}
        </Text>
        {run.phase === 'sending' && run.added.length > 0 && (
          <Badge size="sm" color="green" data-testid="fm-run-added">
            {`${run.added.length} Added`}
          </Badge>
        )}
      </Group>
      {wording.lines.map((l) => (
        <Text size="sm" key={l}>
          {l}
        </Text>
      ))}
      {run.phase === 'sending' && (
        <>
          <Text size="xs" c="dimmed" data-testid="fm-run-time-left">
            {fm.queue.timeLeft()}
          </Text>
          <Progress
            aria-label="Samples Sent"
            value={((run.sent.length + run.currentShare) / Math.max(1, run.items.length)) * 100}
          />
          <Button
            size="xs"
            mt="xs"
            variant="default"
            disabled={run.stopping}
            onClick={() => fm.queue.stop()}
          >
            {run.stopping ? 'Stopping…' : 'Stop Sending'}
          </Button>
        </>
      )}
      {(run.phase === 'stopped' || run.phase === 'failed') &&
        run.items.length > run.sent.length && (
          <Button
            size="xs"
            mt="xs"
            data-testid="fm-send-remaining"
            disabled={checking || !connected}
            title={connected ? undefined : 'Connect an EP device to send the rest.'}
            onClick={() => void fm.sendRemaining()}
          >
            {checking
              ? 'Checking Slots…'
              : `Send Remaining (${run.items.length - run.sent.length})`}
          </Button>
        )}
      {run.phase !== 'sending' && (
        <Button
          size="xs"
          mt="xs"
          ml="xs"
          variant="default"
          onClick={() => fm.queue.store.set(null)}
        >
          {run.items.length > run.sent.length ? 'Close' : 'Done'}
        </Button>
      )}
    </Paper>
  );
}

export default function FileManagerPage() {
  const { controller: device } = useDeviceConnection();
  const editorStore = useEditorStore();
  const [fm, setFm] = useState<FileManagerController | null>(null);
  useEffect(() => {
    // The page reads the device itself: the background sample cache waits until it closes.
    device.suppressCacheSync();
    return () => device.unsuppressCacheSync();
  }, [device]);
  useEffect(() => {
    // Made here, where it can be disposed: a send run outlives the page until its current sample.
    const c = new FileManagerController(device, {
      ...ui,
      confirm: (q) =>
        openDeviceConfirm(device, {
          title: q.title,
          message: q.message,
          confirmLabel: q.confirmLabel,
          destructive: true,
        }),
      ask: (q, close) => askOperation(device, q, close),
      ...(editorStore
        ? {
            editor: {
              replacePrompt: (file, kind) => openReplacePrompt(editorStore.get().doc, file, kind),
              confirmReplace: askReplace,
            },
          }
        : {}),
    });
    c.set('autoPreview', preferences().get('autoPreviewOnSelect'));
    // eslint-disable-next-line react-hooks/set-state-in-effect
    setFm(c);
    const onForce = () => void c.refresh();
    window.addEventListener('force-cache-sync', onForce);
    return () => {
      window.removeEventListener('force-cache-sync', onForce);
      const wasRunning = c.queue.isRunning;
      c.leave();
      if (!wasRunning) return c.dispose();
      void c.queue.whenIdle().then(() => {
        const s = c.queue.state;
        if (s) {
          const w = leftDuringRun(s);
          showNotice({ title: w.title, message: w.lines.join(' '), color: 'yellow', sticky: true });
        }
        c.dispose();
      });
    };
  }, [device, editorStore]);
  return fm ? <FileManagerView fm={fm} /> : null;
}

function FileManagerView({ fm }: { fm: FileManagerController }) {
  const { state: deviceState, controller: device } = useDeviceConnection();
  const opsState = useValue(fm.ops.store);
  const [renaming, setRenaming] = useState<{ slot: number; name: string } | null>(null);
  const [movingTo, setMovingTo] = useState<number[] | null>(null);
  const [batchRenaming, setBatchRenaming] = useState(false);
  const [bulkDelete, setBulkDelete] = useState<BulkDeleteRequest | null>(null);
  const snapshot = useSyncExternalStore(
    (l) => fm.subscribe(l),
    () => fm.snapshot(),
  );
  const run = useSyncExternalStore(
    (l) => fm.queue.store.subscribe(l),
    () => fm.queue.store.get(),
  );
  const pending = useSyncExternalStore(pendingStore.subscribe, pendingStore.get);
  const picker = useRef<HTMLInputElement>(null);
  const pickSlot = useRef<number>(1);
  const tabTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const scrollRef = useRef<HTMLDivElement>(null);
  const [tabNames, setTabNames] = useState(() => preferences().get('fileManagerTabNames'));

  // The write-back starts once the list is read, and again by itself when the EP changes (the
  // samples may be waiting for the EP they came from); once per hand-off and EP.
  const writeBackTried = useRef<{ batch: unknown; serial: string | null } | null>(null);
  useEffect(() => {
    if (pending?.kind !== 'batch' || !pending.batch.writeBack) return;
    if (snapshot.listState !== 'ready') return;
    const tried = writeBackTried.current;
    if (tried && tried.batch === pending.batch && tried.serial === snapshot.serial) return;
    writeBackTried.current = { batch: pending.batch, serial: snapshot.serial };
    void fm.writeBackPending();
  }, [fm, pending, snapshot.listState, snapshot.serial]);

  const { view, slots, banks } = snapshot;
  const bank = banks[Math.min(snapshot.bankIndex, banks.length - 1)];
  const virtualizer = useVirtualizer({
    count: view.rows.length,
    getScrollElement: () => scrollRef.current,
    estimateSize: () => ROW_HEIGHT,
    overscan: 12,
    initialRect: { width: 0, height: 20 * ROW_HEIGHT },
  });

  const usedInBank = useMemo(() => {
    const counts = banks.map(() => 0);
    for (const [slot, e] of slots)
      if (!e.queued) {
        const i = banks.findIndex((b) => slot >= b.first && slot <= b.last);
        if (i >= 0) counts[i]++;
      }
    return counts;
  }, [banks, slots]);

  const searchRef = useRef<HTMLInputElement>(null);
  const [toolDialog, setToolDialog] = useState<ToolDialog>(null);
  const navigate = useNavigate();
  // Made once: rows are memoised, so what they call reads the controller's current state.
  const [rowActions] = useState<RowActions>(() => {
    const pick = (slot: number) => {
      pickSlot.current = slot;
      picker.current?.click();
    };
    const withSelection = (slot: number) => {
      const selected = fm.current().selected;
      return selected.has(slot) ? [...selected] : [slot];
    };
    return {
      pick,
      exportWav: (slot) => void fm.tools.exportWav(slot),
      exportWavs: (slot) => void fm.tools.exportWavs(withSelection(slot)),
      optimise: (slot) =>
        setToolDialog({
          kind: 'optimise',
          slots: withSelection(slot),
          target: fm.tools.captureTarget(),
        }),
      openInBatch: (slot) =>
        void fm.tools
          .openInBatch(withSelection(slot))
          .then((go) => go && navigate('/batch-processor')),
      openInEditor: (slot) =>
        void fm.tools.openInEditor(slot).then((go) => go && navigate('/sample-editor')),
      preview: (slot) => void fm.preview(slot),
      dragOver: (slot) => fm.dragOver(slot),
      dragStart: (slot, e) => {
        const now = fm.current();
        const data = dragData(slot, now.selected, now.slots.get(slot)?.sampleName);
        for (const [type, value] of data.types) e.dataTransfer.setData(type, value);
        e.dataTransfer.effectAllowed = 'move';
        const image = document.createElement('div');
        image.textContent = data.label;
        Object.assign(image.style, {
          position: 'absolute',
          top: '-1000px',
          padding: '4px 8px',
          background: 'var(--mantine-color-body)',
          font: '13px sans-serif',
        });
        document.body.appendChild(image);
        e.dataTransfer.setDragImage(image, 0, 0);
        setTimeout(() => image.remove(), 0);
      },
      command: (slot, command) => {
        const e = fm.current().slots.get(slot);
        if (command === 'rename') setRenaming({ slot, name: e?.sampleName ?? '' });
        else if (command === 'duplicate') void fm.ops.duplicate(slot);
        else if (command === 'move') setMovingTo([slot]);
        else void fm.ops.deleteOne(slot);
      },
      drop: (slot, e) => {
        e.preventDefault();
        fm.dragEnd();
        const moved = droppedSlots((type) => e.dataTransfer.getData(type));
        if (moved?.kind === 'many') return void fm.ops.moveSelection(moved.slots, slot);
        if (moved?.kind === 'one') return void fm.ops.moveOrSwap(moved.slot, slot);
        void filesOfDrop(e.dataTransfer).then((files) => sendTo(fm, files, slot, false));
      },
      click: (slot, keys) => {
        const now = fm.current();
        const entry = now.slots.get(slot);
        const waiting = pendingStore.get();
        if (waiting?.kind === 'sample') return void fm.sendPending(slot);
        if (waiting?.kind === 'batch' && !waiting.batch.writeBack)
          return void fm.sendPendingBatch(slot);
        fm.click(slot, keys);
        // Only a plain click sends to an empty slot or plays what it selects.
        if (keys.shift || keys.toggle || now.selectMode) return;
        if (!entry) {
          if (now.listState === 'ready' && !fm.queue.isRunning) pick(slot);
          return;
        }
        if (now.autoPreview && !entry.queued) void fm.preview(slot);
      },
    };
  });
  // The tour shows the selection's actions on a selection of its own, then puts the user's back.
  useEffect(() => onTourAction((action) => fm.tourAction(action)), [fm]);
  /** One selected sample is deleted on its own; several go through the bulk delete run. */
  const deleteSelected = useRef(() => {});
  useEffect(() => {
    deleteSelected.current = () => {
      const now = fm.current();
      const selected = [...now.selected].sort((a, b) => a - b);
      if (selected.length === 1) return void fm.ops.deleteOne(selected[0]);
      const plan = planBulkDelete(selected, now.slots, now.product, fm.protection());
      plan.notices.forEach(showNotice);
      if (plan.items.length > 0)
        setBulkDelete({ items: plan.items, target: device.captureConfirmTarget() });
    };
  });
  // While something is dragged near the list's top or bottom edge, the list scrolls.
  const dragScroll = useRef<{ y: number; frame: number | null }>({ y: 0, frame: null });
  const stopDragScroll = () => {
    const d = dragScroll.current;
    if (d.frame !== null) cancelAnimationFrame(d.frame);
    d.frame = null;
  };
  const onTableDragOver = (y: number) => {
    const d = dragScroll.current;
    d.y = y;
    if (d.frame !== null) return;
    const tick = () => {
      const el = scrollRef.current;
      const step = el
        ? dragScrollStep(d.y, el.getBoundingClientRect().top, el.getBoundingClientRect().bottom)
        : 0;
      if (!el || step === 0) {
        d.frame = null;
        return;
      }
      el.scrollTop += step;
      d.frame = requestAnimationFrame(tick);
    };
    d.frame = requestAnimationFrame(tick);
  };
  const latest = useRef({ snapshot, virtualizer });
  useEffect(() => {
    latest.current = { snapshot, virtualizer };
  });
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const { snapshot: s, virtualizer: v } = latest.current;
      const mod = e.metaKey || e.ctrlKey;
      if (mod && e.key.toLowerCase() === 'f') {
        e.preventDefault();
        searchRef.current?.focus();
        return;
      }
      const target = e.target as HTMLElement | null;
      if (
        target &&
        (target.tagName === 'INPUT' || target.tagName === 'TEXTAREA' || target.isContentEditable)
      )
        return;
      const selected = s.selected.size === 1 ? [...s.selected][0] : null;
      const selectAndShow = (slot: number | undefined) => {
        if (slot === undefined) return;
        fm.select(slot);
        const index = s.view.rows.findIndex((r) => r.kind === 'slot' && r.slot === slot);
        if (index >= 0) v.scrollToIndex(index, { align: 'auto' });
        if (s.autoPreview) void fm.preview(slot);
      };
      if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
        e.preventDefault();
        selectAndShow(adjacentSample(s.view, s.slots, selected, e.key === 'ArrowDown' ? 1 : -1));
      } else if (e.key === 'ArrowLeft' || e.key === 'ArrowRight') {
        const index = s.bankIndex + (e.key === 'ArrowRight' ? 1 : -1);
        const b = s.banks[index];
        if (!b) return;
        fm.setBank(index);
        const first = firstSampleOf(b, s.slots, s.showOnlyUsed);
        if (first === undefined) fm.select(null);
        else selectAndShow(first);
      } else if ((e.key === 'Enter' || e.key === ' ') && selected !== null) {
        e.preventDefault();
        void fm.preview(selected);
      } else if (mod && e.key.toLowerCase() === 'z') {
        e.preventDefault();
        void fm.ops.undo();
      } else if ((e.key === 'Delete' || e.key === 'Backspace') && s.selected.size > 0) {
        e.preventDefault();
        deleteSelected.current();
      } else if (mod && e.key.toLowerCase() === 'a') {
        e.preventDefault();
        fm.selectAllInView();
      } else if (e.key === 'Escape' && s.search !== '') {
        fm.set('search', '');
      } else if (e.key === 'Escape' && pendingStore.get()) {
        clearPending();
        showNotice({ title: 'Send cancelled', message: '', color: 'blue' });
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [fm]);

  if (!deviceState.isConnected)
    return (
      <Stack p="md" data-testid="file-manager">
        <Text fw={600} {...help(TIPS.deviceRequired)}>
          No Device Connected
        </Text>
        <Text size="sm">
          Plug your EP in with a USB cable. It connects by itself, and its sample slots show here.
        </Text>
        {run && run.phase !== 'sending' && (
          <RunPanel
            fm={fm}
            run={run}
            checking={snapshot.checkingRemaining}
            connected={false}
            pointer={!TOUCH}
          />
        )}
        {pending && (
          <Group>
            <Text size="sm">{pendingWaitingText(pending)}</Text>
            <Button size="xs" variant="default" onClick={clearPending}>
              Discard
            </Button>
          </Group>
        )}
      </Stack>
    );

  const openPicker = rowActions.pick;
  const onDrop = (slot: number) => (e: DragEvent) => rowActions.drop(slot, e);

  const onSearchKey = (e: React.KeyboardEvent<HTMLInputElement>) => {
    if (e.key === 'Escape') fm.set('search', '');
    if (e.key !== 'Enter') return;
    const current = [...snapshot.selected][0] ?? null;
    const next = nextMatch(slots, snapshot.search, current, e.shiftKey);
    if (next === undefined) return;
    const bankIndex = banks.findIndex((b) => next >= b.first && next <= b.last);
    if (bankIndex >= 0 && bankIndex !== snapshot.bankIndex) fm.setBank(bankIndex);
    fm.select(next);
  };

  const notice = listNotice(snapshot.listState, {
    failed: snapshot.error !== null,
    sampleCount: deviceState.sampleCount,
  });
  const inView = view.slots.filter((s) => slots.get(s) && !slots.get(s)!.queued);
  const summary = viewSummary(view, inView.length);
  const allInViewSelected = inView.length > 0 && inView.every((s) => snapshot.selected.has(s));
  const usageOff = !snapshot.project
    ? 'Available once the project list has been read from your EP.'
    : snapshot.project.slotToProjects.length === 0
      ? 'No projects on your EP use samples yet.'
      : undefined;

  return (
    <Stack p="md" gap="sm" data-testid="file-manager" style={{ height: '100%' }}>
      <input
        ref={picker}
        type="file"
        accept={PICKER_ACCEPT}
        hidden
        data-testid="fm-picker"
        onChange={(e) => {
          const files = [...(e.currentTarget.files ?? [])].slice(0, 1);
          e.currentTarget.value = '';
          void sendTo(
            fm,
            files.filter((f) => isSupportedAudioName(f.name)),
            pickSlot.current,
            true,
          );
        }}
      />
      <Group justify="space-between">
        <TextInput
          placeholder="Search samples"
          aria-label="Search Samples"
          ref={searchRef}
          data-testid="fm-search"
          data-tour="file-manager.search"
          value={snapshot.search}
          onChange={(e) => fm.set('search', e.currentTarget.value)}
          onKeyDown={onSearchKey}
          {...help(TIPS.search)}
        />
        <Group gap="xs">
          <SegmentedControl
            size="xs"
            aria-label="Playback Location"
            value={snapshot.place}
            onChange={(v) => fm.set('place', v as 'computer' | 'device')}
            {...help(playbackLocationTip(computerPlace()))}
            data={[
              { value: 'computer', label: computerPlace() },
              { value: 'device', label: 'Device' },
            ]}
          />
          <Checkbox
            size="xs"
            label="Auto-Preview"
            {...help(TIPS.autoPreview)}
            checked={snapshot.autoPreview}
            onChange={(e) => {
              const on = e.currentTarget.checked;
              fm.set('autoPreview', on);
              preferences().set('autoPreviewOnSelect', on);
            }}
          />
          <Checkbox
            size="xs"
            label="Show Only Used"
            disabled={!!usageOff}
            title={usageOff}
            {...help(usageOptionTip(TIPS.showOnlyUsed, usageOff))}
            checked={snapshot.showOnlyUsed}
            onChange={(e) => fm.set('showOnlyUsed', e.currentTarget.checked)}
          />
          <Checkbox
            size="xs"
            label="Protect Project Samples"
            disabled={!!usageOff}
            title={usageOff}
            {...help(usageOptionTip(TIPS.protect, usageOff))}
            checked={snapshot.protect}
            onChange={(e) => fm.set('protect', e.currentTarget.checked)}
          />
          <Button
            size="xs"
            variant="default"
            onClick={() => void fm.refresh()}
            {...help(TIPS.refresh)}
          >
            Refresh
          </Button>
        </Group>
      </Group>
      {(snapshot.listState === 'reading' || snapshot.metadataPending > 0) && (
        <Group gap="xs" data-testid="fm-status">
          {snapshot.listState === 'reading' && (
            <Badge variant="light" {...help(TIPS.caching)}>
              Caching
            </Badge>
          )}
          {snapshot.metadataPending > 0 && (
            <Badge variant="light" {...help(TIPS.loadingMetadata)}>
              Loading metadata...
            </Badge>
          )}
        </Group>
      )}
      <Tabs
        value={String(snapshot.bankIndex)}
        onChange={(v) => v !== null && fm.setBank(Number(v))}
      >
        <Tabs.List data-tour="file-manager.tabs">
          {banks.map((b, i) => (
            <Tabs.Tab
              key={b.name}
              value={String(i)}
              data-testid={`fm-bank-${b.name}`}
              aria-label={
                b.rom
                  ? `${bankLabel(tabNames, snapshot.serial, b)}, ROM bank, read-only`
                  : undefined
              }
              onDragEnter={() => {
                // Holding dropped files over a tab opens its bank, so any slot can be reached.
                if (tabTimer.current) clearTimeout(tabTimer.current);
                tabTimer.current = setTimeout(() => fm.setBank(i), 500);
              }}
              onDragLeave={() => {
                if (tabTimer.current) clearTimeout(tabTimer.current);
                tabTimer.current = null;
              }}
              onDoubleClick={() => {
                const name = window.prompt('Bank name', bankLabel(tabNames, snapshot.serial, b));
                if (name === null || !snapshot.serial) return;
                import('../../deviceTools/fileManager/banks').then(({ renameBank }) => {
                  const next = renameBank(tabNames, snapshot.serial!, b.name, name);
                  preferences().set('fileManagerTabNames', next);
                  setTabNames(next);
                });
              }}
            >
              {bankLabel(tabNames, snapshot.serial, b)} <Badge size="xs">{usedInBank[i]}</Badge>
            </Tabs.Tab>
          ))}
        </Tabs.List>
      </Tabs>
      <FilterBar filters={snapshot.filters} onChange={(next) => fm.set('filters', next)} />
      {pending?.kind === 'batch' && pending.batch.writeBack && (
        <Paper withBorder p="sm" data-testid="fm-write-back">
          <Group justify="space-between">
            <Text size="sm">
              {fromConnectedDevice(pending.batch, snapshot.serial) ? '' : DIFFERENT_DEVICE.message}
            </Text>
            <Button size="xs" variant="default" onClick={clearPending}>
              {DISCARD_WRITE_BACK}
            </Button>
          </Group>
        </Paper>
      )}
      {(pending?.kind === 'sample' || (pending?.kind === 'batch' && !pending.batch.writeBack)) && (
        <Paper withBorder p="sm" data-testid="fm-pending">
          <Group justify="space-between">
            <Text size="sm">
              {pending.kind === 'sample' ? (
                <>
                  <b>Ready to Send Sample</b>{' '}
                  {`"${pending.sample.sampleName}": click a slot to send it there.`}
                </>
              ) : (
                <>
                  <b>Ready to Send {pending.batch.samples.length} Samples</b> click the first slot;
                  they go there and upwards.
                </>
              )}
            </Text>
            <Button
              size="xs"
              variant="default"
              onClick={() => {
                clearPending();
                showNotice({ title: 'Send cancelled', message: '', color: 'blue' });
              }}
            >
              Discard
            </Button>
          </Group>
        </Paper>
      )}
      <Group gap="xs" data-testid="fm-selection-bar" data-tour="file-manager.select">
        <Button
          size="xs"
          variant={snapshot.selectMode ? 'filled' : 'default'}
          onClick={() => fm.setSelectMode(!snapshot.selectMode)}
        >
          {snapshot.selectMode ? 'Done' : 'Select'}
        </Button>
        {snapshot.selected.size > 0 && (
          <>
            <Text size="sm" data-testid="fm-selection-summary">
              {selectionSummary(snapshot.selected, slots)}
            </Text>
            <Button size="xs" variant="subtle" onClick={() => fm.selectAllOnDevice()}>
              Select All
            </Button>
            <Button size="xs" variant="subtle" onClick={() => fm.select(null)}>
              Clear
            </Button>
            <Group gap="xs" data-tour="file-manager.context-menu">
              <Button
                size="xs"
                variant="default"
                disabled={opsState.busy}
                onClick={() => setMovingTo([...snapshot.selected].sort((a, b) => a - b))}
              >
                Move To Slot...
              </Button>
              {snapshot.selected.size > 1 && (
                <Button
                  size="xs"
                  variant="default"
                  disabled={opsState.busy}
                  onClick={() => setBatchRenaming(true)}
                >
                  Rename...
                </Button>
              )}
              <Button
                size="xs"
                color="red"
                variant="light"
                data-testid="fm-delete-selected"
                disabled={opsState.busy}
                onClick={() => deleteSelected.current()}
              >
                Delete
              </Button>
            </Group>
          </>
        )}
        {opsState.undoCount > 0 && (
          <Button
            size="xs"
            variant="subtle"
            data-testid="fm-undo"
            disabled={opsState.busy}
            title={undoHelp(opsState.undoCount)}
            onClick={() => void fm.ops.undo()}
          >
            {opsState.undoCount > 1 ? `Undo (${opsState.undoCount})` : 'Undo'}
          </Button>
        )}
        {snapshot.selected.size === 0 && (
          <Button size="xs" variant="subtle" onClick={() => fm.selectAllOnDevice()}>
            Select All on Device
          </Button>
        )}
        <SampleToolButtons fm={fm} selected={snapshot.selected} open={setToolDialog} />
        {snapshot.selectMode && snapshot.selected.size === 0 && (
          <Text size="sm" c="dimmed">
            {SELECT_MODE_HINT}
          </Text>
        )}
      </Group>
      <SampleToolProgress fm={fm} />
      <SampleToolDialogs fm={fm} dialog={toolDialog} close={() => setToolDialog(null)} />
      {summary && (
        <Text size="sm" data-testid="fm-summary">
          {summary}
        </Text>
      )}
      {notice && (
        <Paper withBorder p="sm" data-testid="fm-list-notice">
          <Text fw={600}>{notice.title}</Text>
          {notice.lines.map((l) => (
            <Text size="sm" key={l}>
              {l}
            </Text>
          ))}
          {notice.retry && (
            <Button size="xs" mt="xs" onClick={() => void fm.refresh()}>
              {notice.retry}
            </Button>
          )}
          {notice.hint && (
            <Text size="xs" c="dimmed">
              {notice.hint}
            </Text>
          )}
        </Paper>
      )}
      {run && (
        <RunPanel
          fm={fm}
          run={run}
          checking={snapshot.checkingRemaining}
          connected
          pointer={!TOUCH}
        />
      )}
      <Box style={{ display: 'grid', gridTemplateColumns: TEMPLATE }} role="row">
        {COLUMNS.map(([column, label]) => (
          <Group key={column} gap={4} wrap="nowrap">
            {column === 'slot' && (
              <Checkbox
                size="xs"
                aria-label="Select every sample shown"
                data-testid="fm-select-view"
                checked={allInViewSelected}
                onChange={(e) => (e.currentTarget.checked ? fm.selectAllInView() : fm.select(null))}
              />
            )}
            <UnstyledButton
              role="columnheader"
              data-testid={`fm-sort-${column}`}
              aria-sort={
                snapshot.sort?.column === column
                  ? snapshot.sort.direction === 'asc'
                    ? 'ascending'
                    : 'descending'
                  : 'none'
              }
              onClick={() => fm.set('sort', nextSort(snapshot.sort, column))}
              {...(column === 'type'
                ? help(TIPS.sampleType)
                : column === 'usedIn'
                  ? help(TIPS.usedIn)
                  : {})}
            >
              <Text size="xs" fw={600}>
                {label}
              </Text>
            </UnstyledButton>
          </Group>
        ))}
        <Text size="xs" fw={600}>
          Actions
        </Text>
      </Box>
      <Box
        ref={scrollRef}
        style={{ flex: 1, overflow: 'auto', minHeight: 200 }}
        data-testid="fm-table"
        data-tour="file-manager.slots"
        onDragOver={(ev) => onTableDragOver(ev.clientY)}
        onDrop={stopDragScroll}
        onDragLeave={(ev) => {
          // Leaving for a child row is not leaving the list.
          if (!ev.currentTarget.contains(ev.relatedTarget as Node | null)) {
            fm.dragEnd();
            stopDragScroll();
          }
        }}
      >
        <Box
          style={{ height: virtualizer.getTotalSize(), position: 'relative' }}
          aria-busy={snapshot.listState === 'reading'}
        >
          {virtualizer.getVirtualItems().map((item) => {
            const row = view.rows[item.index];
            const style = {
              position: 'absolute' as const,
              top: item.start,
              left: 0,
              right: 0,
              height: ROW_HEIGHT,
              display: 'grid',
              gridTemplateColumns: TEMPLATE,
              alignItems: 'center',
            };
            if (row.kind === 'empty-run')
              return (
                <Box
                  key={`run-${row.first}`}
                  style={{
                    ...style,
                    ...(item.index === 0 && snapshot.uploadDemo ? DROP_DEMO_STYLE : {}),
                  }}
                  data-testid={`fm-run-${row.first}`}
                  data-tour={item.index === 0 ? 'file-manager.upload' : undefined}
                  data-drop-demo={(item.index === 0 && snapshot.uploadDemo) || undefined}
                  onDragOver={(e) => e.preventDefault()}
                  onDrop={onDrop(row.first)}
                >
                  <Text size="sm" style={{ gridColumn: '1 / 8' }}>
                    {item.index === 0 && snapshot.uploadDemo
                      ? DROP_DEMO_TEXT
                      : `Slots ${row.first} to ${row.last} Empty`}
                  </Text>
                  <Button size="xs" variant="subtle" onClick={() => openPicker(row.first)}>
                    Upload
                  </Button>
                  <Button size="xs" variant="subtle" onClick={() => fm.expandRun(row.first)}>
                    Show Slots
                  </Button>
                </Box>
              );
            return (
              <SlotRow
                key={row.slot}
                slot={row.slot}
                top={item.start}
                entry={slots.get(row.slot)}
                selected={snapshot.selected.has(row.slot)}
                selectMode={snapshot.selectMode}
                playing={snapshot.playing === row.slot}
                draggable={!opsState.busy}
                nameText={
                  opsState.steps.get(row.slot) ??
                  nameCell(slots.get(row.slot), run, isRomSlot(banks, row.slot))
                }
                upload={opsState.progress.get(row.slot)}
                actions={rowActions}
                selectionSize={snapshot.selected.has(row.slot) ? snapshot.selected.size : undefined}
                tourTarget={item.index === 0 ? 'file-manager.upload' : undefined}
                dropDemo={item.index === 0 && snapshot.uploadDemo}
              />
            );
          })}
        </Box>
      </Box>
      <Text size="xs" c="dimmed">
        {`${plural(usedInBank[snapshot.bankIndex] ?? 0, 'sample')} in ${bankLabel(tabNames, snapshot.serial, bank)}`}
      </Text>
      {renaming && (
        <RenameDialog
          slot={renaming.slot}
          name={renaming.name}
          onRename={(text) => void fm.ops.rename(renaming.slot, text)}
          onClose={() => setRenaming(null)}
        />
      )}
      {movingTo && (
        <MoveToSlotDialog
          count={movingTo.length}
          onMove={(first) => void fm.ops.moveSelection(movingTo, first)}
          onClose={() => setMovingTo(null)}
        />
      )}
      {batchRenaming && (
        <BatchRenameDialog
          samples={[...snapshot.selected].map((slot) => ({
            slot,
            name: slots.get(slot)?.sampleName ?? '',
          }))}
          onRename={(pattern, start) =>
            void fm.ops.batchRename([...snapshot.selected], pattern, start)
          }
          onClose={() => setBatchRenaming(false)}
        />
      )}
      <BulkDeleteDialogs
        fm={fm}
        device={device}
        request={bulkDelete}
        connected={deviceState.isConnected}
        onClose={() => setBulkDelete(null)}
      />
    </Stack>
  );
}
