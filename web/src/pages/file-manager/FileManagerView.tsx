// The File Manager's view: the header, banks, filters, the selection bar and the slot table,
// drawn from the controller's snapshot; the actions go to the controller.
import {
  Badge,
  Box,
  Button,
  Checkbox,
  Group,
  Paper,
  Stack,
  Tabs,
  Text,
  TextInput,
  UnstyledButton,
} from '@mantine/core';
import { useVirtualizer } from '@tanstack/react-virtual';
import { useEffect, useMemo, useRef, useState, useSyncExternalStore, type DragEvent } from 'react';
import { bankLabel, isRomSlot } from '../../deviceTools/fileManager/banks';
import { FileManagerController } from '../../deviceTools/fileManager/fileManagerController';
import { listNotice } from '../../deviceTools/fileManager/listState';
import { PICKER_ACCEPT, isSupportedAudioName } from '../../deviceTools/fileManager/sending';
import {
  nextMatch,
  nextSort,
  adjacentSample,
  firstSampleOf,
  viewSummary,
} from '../../deviceTools/fileManager/view';
import { FILE_MANAGER_TIPS as TIPS } from '../../deviceTools/fileManager/tips';
import { useValue } from '../../platform/useValue';
import { onTourAction } from '../../tours/service';
import { planBulkDelete } from '../../deviceTools/fileManager/bulkDelete';
import { dragData, dragScrollStep, droppedSlots } from '../../deviceTools/fileManager/slotPlans';
import { BulkDeleteDialogs, type BulkDeleteRequest } from './BulkDeleteDialogs';
import { BatchRenameDialog, MoveToSlotDialog, RenameDialog } from './SlotOperationDialogs';
import { preferences } from '../../platform/preferences';
import { useDeviceConnection } from '../../shell/device/DeviceConnectionProvider';
import { clearPending, pendingStore, pendingWaitingText } from '../../deviceTools/pending';
import { useNavigate } from 'react-router-dom';
import { filesOfDrop } from './droppedFiles';
import { FilterBar } from './FilterBar';
import { SampleToolDialogs, SampleToolProgress, type ToolDialog } from './SampleTools';
import { plural } from '../../platform/plural';
import {
  COLUMNS,
  DROP_DEMO_STYLE,
  DROP_DEMO_TEXT,
  ROW_HEIGHT,
  TEMPLATE,
  rowStyle,
  TOUCH,
  nameCell,
} from './fileManagerPageModel';
import { help, sendTo, showNotice } from './fileManagerPageUi';
import { SlotRow, type RowActions } from './SlotRow';
import { RunPanel } from './RunPanel';
import { PendingPanels } from './PendingPanels';
import { SelectionBar } from './SelectionBar';
import { ViewOptions } from './ViewOptions';

export function FileManagerView({ fm }: { fm: FileManagerController }) {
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
        <ViewOptions fm={fm} snapshot={snapshot} usageOff={usageOff} />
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
      <PendingPanels pending={pending} serial={snapshot.serial} />
      <SelectionBar
        fm={fm}
        snapshot={snapshot}
        opsState={opsState}
        setMovingTo={setMovingTo}
        setBatchRenaming={setBatchRenaming}
        deleteSelected={deleteSelected}
        setToolDialog={setToolDialog}
      />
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
            const style = rowStyle(item.start);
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
