// The Recycle Bin view: header and totals, the loading, error and empty states, the rows as a
// table or a list, selection for saving several copies, and the empty-bin confirmation. It knows
// nothing of the library: the page hands it rows and carries out every action.
import {
  Affix,
  Box,
  Button,
  Card,
  Center,
  Group,
  Loader,
  Modal,
  Paper,
  Stack,
  Text,
  Title,
} from '@mantine/core';
import { useEffect, useLayoutEffect, useMemo, useRef, useState, useSyncExternalStore } from 'react';
import { accessibility } from '../../appearance/accessibility';
import { useSizeClass } from '../../shell/hooks';
import { CHECKED_ROWS, initialLayout, nextLayout, type LayoutState } from './binLayout';
import { formatBinSize, type BinRow } from './binModel';
import { binText, type BinTextOverrides } from './binStrings';
import { BinList, BinTable, tableColumns, type RowActions } from './BinRows';

export type BinViewState = 'loading' | 'error' | 'ready';

export interface RecycleBinViewProps extends RowActions {
  rows: BinRow[];
  totalCount: number;
  totalBytes: number;
  layout: 'table' | 'list';
  state: BinViewState;
  onRetry?: () => void;
  onSaveCopies?: (ids: string[]) => Promise<void> | void;
  onEmptyBin?: (ids: string[]) => Promise<void> | void;
  hideTitle?: boolean;
  hidePin?: boolean;
  stackedListActions?: boolean;
  texts?: BinTextOverrides;
}

interface EmptyConfirm {
  ids: string[];
  pinned: number;
  busy: boolean;
}

function Totals({
  count,
  bytes,
  texts,
}: {
  count: number;
  bytes: number;
  texts?: BinTextOverrides;
}) {
  const size = formatBinSize(bytes);
  const text =
    bytes > 0
      ? count === 1
        ? binText('bin.size.one', { size }, texts)
        : binText('bin.size', { count, size }, texts)
      : count === 1
        ? binText('bin.count.one', {}, texts)
        : binText('bin.count', { count }, texts);
  return (
    <Text size="sm" c="dimmed" data-testid="bin-totals">
      {text}
    </Text>
  );
}

export function RecycleBinView(props: RecycleBinViewProps) {
  const { rows, state, texts } = props;
  const compact = useSizeClass() === 'compact';
  const { fontScale } = useSyncExternalStore(accessibility.subscribe, accessibility.getSnapshot);
  const ready = state === 'ready';
  const [selecting, setSelecting] = useState(false);
  const [ticked, setTicked] = useState<ReadonlySet<string>>(new Set());
  const [saving, setSaving] = useState(false);
  const savingRef = useRef(false);
  const [confirm, setConfirm] = useState<EmptyConfirm | null>(null);

  // Selection ends by itself when copies can no longer be saved or the bin is not ready.
  const canSelect = !!props.onSaveCopies && ready;
  const [couldSelect, setCouldSelect] = useState(canSelect);
  if (couldSelect !== canSelect) {
    setCouldSelect(canSelect);
    if (!canSelect) setSelecting(false);
  }
  const selectingNow = selecting && canSelect;

  const emptyable = rows.filter((r) => !r.pinned && !r.held);
  const tickedIds = rows.filter((r) => ticked.has(r.id)).map((r) => r.id);

  const tick = (id: string, on: boolean) =>
    setTicked((t) => {
      const next = new Set(t);
      if (on) next.add(id);
      else next.delete(id);
      return next;
    });
  const tickAll = (on: boolean) => setTicked(on ? new Set(rows.map((r) => r.id)) : new Set());

  const saveCopies = async () => {
    // One save of copies at a time.
    if (savingRef.current || !props.onSaveCopies) return;
    savingRef.current = true;
    setSaving(true);
    try {
      await props.onSaveCopies(tickedIds);
    } finally {
      savingRef.current = false;
      setSaving(false);
    }
  };

  const openEmpty = () =>
    setConfirm({
      ids: emptyable.map((r) => r.id),
      pinned: rows.filter((r) => r.pinned && !r.held).length,
      busy: false,
    });
  const confirmEmpty = async () => {
    if (!confirm || confirm.busy) return;
    setConfirm({ ...confirm, busy: true });
    try {
      await props.onEmptyBin?.(confirm.ids);
    } finally {
      setConfirm(null);
    }
  };

  // ---- table or list ----
  const columns = tableColumns({
    selecting: selectingNow,
    hidePin: props.hidePin,
    saveCopy: !!props.onSaveCopy,
  }).join(',');
  const [layout, setLayout] = useState<LayoutState>(() =>
    initialLayout(props.layout, columns, fontScale),
  );
  const boxRef = useRef<HTMLDivElement>(null);
  const gridRef = useRef<HTMLDivElement>(null);
  const focusAfterSwitch = useRef<string | undefined>(undefined);

  const measure = useMemo(
    () => () => {
      const box = boxRef.current;
      if (!box) return;
      const grid = gridRef.current;
      let cellOverflow = 0;
      if (grid) {
        const first = [...grid.querySelectorAll<HTMLElement>('[role=row][data-row-id]')].slice(
          0,
          CHECKED_ROWS,
        );
        for (const row of first)
          for (const cell of row.querySelectorAll<HTMLElement>('[data-button-cell]'))
            cellOverflow = Math.max(cellOverflow, cell.scrollWidth - cell.clientWidth);
      }
      const measured = {
        boxWidth: box.clientWidth,
        gridWidth: grid?.scrollWidth,
        cellOverflow,
        columns,
        fontSize: fontScale,
      };
      // Keep the keyboard on the same row's "more" button across a switch.
      focusAfterSwitch.current = (document.activeElement as HTMLElement | null)?.dataset?.moreId;
      setLayout((prev) => {
        const next = nextLayout(prev, props.layout, measured);
        const same =
          next.shown === prev.shown &&
          next.needed === prev.needed &&
          next.columns === prev.columns &&
          next.fontSize === prev.fontSize;
        return same ? prev : next;
      });
    },
    [props.layout, columns, fontScale],
  );

  useLayoutEffect(() => {
    measure();
  }, [measure, rows, layout.shown]);

  useLayoutEffect(() => {
    const id = focusAfterSwitch.current;
    if (id)
      boxRef.current?.querySelector<HTMLElement>(`[data-more-id="${CSS.escape(id)}"]`)?.focus();
  }, [layout.shown]);

  useEffect(() => {
    const box = boxRef.current;
    if (!box || typeof ResizeObserver === 'undefined') return;
    const ro = new ResizeObserver(() => measure());
    ro.observe(box);
    return () => ro.disconnect();
  }, [measure]);

  const rowProps = {
    rows,
    texts,
    hidePin: props.hidePin,
    selecting: selectingNow,
    ticked,
    onTick: tick,
    onTickAll: tickAll,
    onRestore: props.onRestore,
    onPin: props.onPin,
    onMore: props.onMore,
    onSaveCopy: props.onSaveCopy,
  };

  const hasRows = ready && rows.length > 0;
  const selectedText =
    tickedIds.length === 1
      ? binText('bin.selected.one', {}, texts)
      : binText('bin.selected', { count: tickedIds.length }, texts);
  const saveCopiesButton = (
    <Button
      size="sm"
      onClick={saveCopies}
      // Not the button's loading state: that hides the label, and "Saving Copies…" must show.
      leftSection={saving ? <Loader size={14} data-testid="saving-copies-spinner" /> : undefined}
      disabled={saving || tickedIds.length === 0}
      data-busy={saving || undefined}
    >
      {saving ? binText('bin.savingCopies', {}, texts) : binText('bin.saveCopies', {}, texts)}
    </Button>
  );

  return (
    <Stack gap="md" data-testid="recycle-bin-view">
      <Group justify="space-between" align="flex-start">
        <Box>
          {!props.hideTitle && <Title order={2}>{binText('bin.title', {}, texts)}</Title>}
          <Text size="sm">
            {props.hidePin
              ? binText('bin.intro.noPin', {}, texts)
              : binText('bin.intro', {}, texts)}
          </Text>
          {hasRows && <Totals count={props.totalCount} bytes={props.totalBytes} texts={texts} />}
        </Box>
        <Group gap="sm">
          {hasRows && canSelect && !(compact && selectingNow) && (
            <Button variant="default" size="sm" onClick={() => setSelecting((s) => !s)}>
              {selectingNow
                ? binText('bin.selectDone', {}, texts)
                : binText('bin.select', {}, texts)}
            </Button>
          )}
          {hasRows && props.onEmptyBin && emptyable.length > 0 && !selectingNow && (
            <Button color="red" variant="light" size="sm" onClick={openEmpty}>
              {binText('bin.emptyBin', {}, texts)}
            </Button>
          )}
        </Group>
      </Group>

      {selectingNow && !compact && (
        <Card
          withBorder
          padding="sm"
          aria-label={binText('bin.selectionActions', {}, texts)}
          role="region"
        >
          <Group justify="space-between">
            <Text size="sm">{selectedText}</Text>
            <Group gap="sm">
              <Button variant="subtle" size="sm" onClick={() => setTicked(new Set())}>
                {binText('bin.clearSelection', {}, texts)}
              </Button>
              {saveCopiesButton}
            </Group>
          </Group>
        </Card>
      )}

      {state === 'loading' && (
        <Center p="xl" role="status">
          <Loader size="sm" mr="sm" />
          <Text>{binText('bin.loading', {}, texts)}</Text>
        </Center>
      )}
      {state === 'error' && (
        <Stack align="center" p="xl" gap="sm" role="alert">
          <Text>{binText('bin.error', {}, texts)}</Text>
          {props.onRetry && (
            <Button variant="default" onClick={props.onRetry}>
              {binText('common.tryAgain', {}, texts)}
            </Button>
          )}
        </Stack>
      )}
      {ready && rows.length === 0 && (
        <Stack align="center" p="xl" gap={4}>
          <Text fw={500}>{binText('bin.empty.title', {}, texts)}</Text>
          <Text size="sm" c="dimmed">
            {binText('bin.empty.help', {}, texts)}
          </Text>
        </Stack>
      )}
      <Box ref={boxRef} style={{ overflowX: 'hidden', width: '100%' }}>
        {hasRows &&
          (layout.shown === 'table' ? (
            <BinTable ref={gridRef} {...rowProps} />
          ) : (
            <BinList {...rowProps} stackedActions={props.stackedListActions} />
          ))}
      </Box>

      {selectingNow && compact && (
        <Affix position={{ bottom: 0, left: 0, right: 0 }}>
          <Paper
            shadow="md"
            p="sm"
            role="region"
            aria-label={binText('bin.selectionActions', {}, texts)}
          >
            <Group justify="space-between">
              <Text size="sm">{selectedText}</Text>
              <Group gap="sm">
                {saveCopiesButton}
                <Button variant="default" size="sm" onClick={() => setSelecting(false)}>
                  {binText('bin.selectDone', {}, texts)}
                </Button>
              </Group>
            </Group>
          </Paper>
        </Affix>
      )}

      <Modal
        opened={confirm !== null}
        onClose={() => {
          if (!confirm?.busy) setConfirm(null);
        }}
        title={binText('bin.confirmEmpty.title', {}, texts)}
      >
        {confirm && (
          <Stack>
            <Text>
              {confirm.ids.length === 1
                ? binText('bin.confirmEmpty.one', {}, texts)
                : binText('bin.confirmEmpty.many', { count: confirm.ids.length }, texts)}
            </Text>
            {confirm.pinned > 0 && (
              <Text size="sm" c="dimmed">
                {confirm.pinned === 1
                  ? binText('bin.confirmEmpty.pinnedOne', {}, texts)
                  : binText('bin.confirmEmpty.pinnedMany', { count: confirm.pinned }, texts)}
              </Text>
            )}
            <Group justify="flex-end">
              <Button variant="default" onClick={() => setConfirm(null)} disabled={confirm.busy}>
                {binText('common.cancel', {}, texts)}
              </Button>
              <Button color="red" onClick={confirmEmpty} loading={confirm.busy}>
                {binText('bin.emptyBin', {}, texts)}
              </Button>
            </Group>
          </Stack>
        )}
      </Modal>
    </Stack>
  );
}
