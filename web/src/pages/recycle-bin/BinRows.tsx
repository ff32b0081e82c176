// The rows of the Recycle Bin view: as a table (virtualised from 200 rows) or as a list.
import { ActionIcon, Box, Button, Checkbox, Group, Stack, Text, Tooltip } from '@mantine/core';
import {
  IconAlertTriangle,
  IconDeviceFloppy,
  IconDots,
  IconFolder,
  IconLock,
  IconPin,
  IconPinFilled,
  IconWaveSine,
} from '@tabler/icons-react';
import { useVirtualizer } from '@tanstack/react-virtual';
import { forwardRef, useRef, type ReactNode } from 'react';
import { britishDate, expiryText, formatBinSize, unbreakable, type BinRow } from './binModel';
import { binText, type BinTextOverrides } from './binStrings';

export const ROW_HEIGHT = 56;
export const VIRTUAL_FROM = 200;
export const OVERSCAN = 8;

export interface RowActions {
  onRestore?: (id: string) => void;
  onPin?: (id: string, pinned: boolean) => void;
  onMore?: (id: string, anchor: HTMLElement) => void;
  onSaveCopy?: (id: string) => void;
}

export interface RowsProps extends RowActions {
  rows: BinRow[];
  texts?: BinTextOverrides;
  hidePin?: boolean;
  selecting: boolean;
  ticked: ReadonlySet<string>;
  onTick: (id: string, on: boolean) => void;
  onTickAll: (on: boolean) => void;
}

function FamilyIcon({ row }: { row: BinRow }) {
  return row.family === 'sample' ? (
    <IconWaveSine size={20} aria-hidden />
  ) : (
    <IconFolder size={20} aria-hidden />
  );
}

function typeLine(row: BinRow): string {
  return row.rowSize !== undefined
    ? `${row.typeLabel}, ${formatBinSize(row.rowSize)}`
    : row.typeLabel;
}

function Expiry({ row, texts }: { row: BinRow; texts?: BinTextOverrides }) {
  const { text, soon } = expiryText(row, texts);
  const label = (
    <Group gap={4} wrap="nowrap" data-soon={soon || undefined}>
      {soon && (
        <IconAlertTriangle size={16} aria-label="soon" color="var(--mantine-color-orange-6)" />
      )}
      <Text size="sm">{text}</Text>
    </Group>
  );
  if (row.pinned || row.held) return label;
  return (
    <Tooltip label={binText('bin.expires.on', { date: britishDate(row.expiresAt) }, texts)}>
      {label}
    </Tooltip>
  );
}

function restoreReason(row: BinRow, texts?: BinTextOverrides): string | undefined {
  if (row.held) return binText('bin.restore.held', {}, texts);
  return row.restoreOff;
}

export const MoreButton = forwardRef<
  HTMLButtonElement,
  { row: BinRow; texts?: BinTextOverrides; onMore?: RowActions['onMore'] }
>(function MoreButton({ row, texts, onMore }, ref) {
  return (
    <ActionIcon
      ref={ref}
      variant="subtle"
      data-more-id={row.id}
      aria-label={binText('bin.more', { name: row.name }, texts)}
      onClick={(e) => onMore?.(row.id, e.currentTarget)}
    >
      <IconDots size={18} />
    </ActionIcon>
  );
});

function RestoreButton({
  row,
  texts,
  onRestore,
}: {
  row: BinRow;
  texts?: BinTextOverrides;
  onRestore?: RowActions['onRestore'];
}) {
  const reason = restoreReason(row, texts);
  const button = (
    <Button
      size="xs"
      variant="light"
      disabled={reason !== undefined}
      aria-label={binText('bin.restore.named', { name: row.name }, texts)}
      onClick={() => onRestore?.(row.id)}
    >
      {binText('bin.restore', {}, texts)}
    </Button>
  );
  return reason !== undefined ? (
    <Tooltip label={reason}>
      <span>{button}</span>
    </Tooltip>
  ) : (
    button
  );
}

function SaveCopyButton({
  row,
  texts,
  onSaveCopy,
}: {
  row: BinRow;
  texts?: BinTextOverrides;
  onSaveCopy: (id: string) => void;
}) {
  return (
    <Tooltip label={binText('bin.saveCopy', {}, texts)} openDelay={400}>
      <ActionIcon
        variant="subtle"
        aria-label={binText('bin.saveCopy.named', { name: row.name }, texts)}
        onClick={() => onSaveCopy(row.id)}
      >
        <IconDeviceFloppy size={18} />
      </ActionIcon>
    </Tooltip>
  );
}

function PinCell({
  row,
  texts,
  onPin,
}: {
  row: BinRow;
  texts?: BinTextOverrides;
  onPin?: RowActions['onPin'];
}) {
  if (row.held) return <IconLock size={18} aria-label={binText('bin.held', {}, texts)} />;
  return (
    <Tooltip label={binText('bin.pinned.help', {}, texts)}>
      <ActionIcon
        variant={row.pinned ? 'filled' : 'subtle'}
        aria-pressed={row.pinned}
        aria-label={binText('bin.pin', { name: row.name }, texts)}
        onClick={() => onPin?.(row.id, !row.pinned)}
      >
        {row.pinned ? <IconPinFilled size={18} /> : <IconPin size={18} />}
      </ActionIcon>
    </Tooltip>
  );
}

function fromText(row: BinRow, texts?: BinTextOverrides): string {
  if (row.fromDevice !== undefined)
    return binText('bin.from.device', { device: unbreakable(row.fromDevice) }, texts);
  if (row.fromPlace !== undefined) return unbreakable(row.fromPlace);
  return binText('bin.from.library', {}, texts);
}

/** The grid columns of the table, in order, for the columns shown. */
export function tableColumns(o: {
  selecting: boolean;
  hidePin?: boolean;
  saveCopy: boolean;
}): string[] {
  return [
    ...(o.selecting ? ['select'] : []),
    'name',
    'from',
    'restoresTo',
    'expires',
    ...(o.hidePin ? [] : ['pin']),
    ...(o.saveCopy ? ['saveCopy'] : []),
    'restore',
    'actions',
  ];
}

// Every row is a grid of its own, so no track may size to its content: the header and the rows
// would then split the width differently and their columns would not line up.
const WIDTHS: Record<string, string> = {
  select: '44px',
  name: 'minmax(200px, 2fr)',
  from: 'minmax(150px, 1fr)',
  restoresTo: 'minmax(150px, 1fr)',
  expires: '160px',
  pin: '56px',
  saveCopy: '56px',
  restore: '112px',
  actions: '72px',
};

const HEADER_KEY: Record<string, Parameters<typeof binText>[0] | undefined> = {
  select: 'bin.selectColumn',
  name: 'column.name',
  from: 'column.from',
  restoresTo: 'column.restoresTo',
  expires: 'column.expires',
  pin: 'bin.pinColumn',
  saveCopy: 'bin.saveCopy',
  restore: 'bin.restore',
  actions: 'column.actions',
};

// A header never widens the grid: a grid wider than its box sends the view to the list.
const HEADER_STYLE = { minWidth: 0, overflow: 'hidden', padding: '0 8px' } as const;
// "Save a Copy" heads a narrow column of icons and would wrap into a stack of words: it stays on
// one line and runs on over the Restore column, whose header is empty.
const RUN_ON_HEADER_STYLE = { ...HEADER_STYLE, overflow: 'visible', whiteSpace: 'nowrap' } as const;

function Cell({ children, button }: { children: ReactNode; button?: boolean }) {
  return (
    <Box
      role="cell"
      data-button-cell={button || undefined}
      style={{ minWidth: 0, overflow: 'hidden', padding: '0 8px' }}
    >
      {children}
    </Box>
  );
}

export const BinTable = forwardRef<HTMLDivElement, RowsProps>(function BinTable(props, gridRef) {
  const { rows, texts, selecting, ticked } = props;
  const columns = tableColumns({ selecting, hidePin: props.hidePin, saveCopy: !!props.onSaveCopy });
  const template = columns.map((c) => WIDTHS[c]).join(' ');
  const scrollRef = useRef<HTMLDivElement>(null);
  const virtual = rows.length >= VIRTUAL_FROM;
  // The virtualizer re-measures on every render by design; this component is not memoised.
  // eslint-disable-next-line react-hooks/incompatible-library
  const virtualizer = useVirtualizer({
    count: rows.length,
    getScrollElement: () => scrollRef.current,
    estimateSize: () => ROW_HEIGHT,
    overscan: OVERSCAN,
    enabled: virtual,
    initialRect: { width: 0, height: 10 * ROW_HEIGHT },
  });
  const allTicked = rows.length > 0 && rows.every((r) => ticked.has(r.id));

  const cellsOf = (row: BinRow) =>
    columns.map((c) => {
      switch (c) {
        case 'select':
          return (
            <Cell key={c}>
              <Checkbox
                aria-label={binText('bin.selectItem', { name: row.name }, texts)}
                checked={ticked.has(row.id)}
                onChange={(e) => props.onTick(row.id, e.currentTarget.checked)}
              />
            </Cell>
          );
        case 'name':
          return (
            <Cell key={c}>
              <Group gap="sm" wrap="nowrap">
                <FamilyIcon row={row} />
                <Box style={{ minWidth: 0 }}>
                  <Tooltip label={row.name} openDelay={400}>
                    <Text size="sm" fw={500} truncate>
                      {row.name}
                    </Text>
                  </Tooltip>
                  <Text size="xs" c="dimmed" truncate>
                    {typeLine(row)}
                  </Text>
                </Box>
              </Group>
            </Cell>
          );
        case 'from':
          return (
            <Cell key={c}>
              <Text size="sm">{fromText(row, texts)}</Text>
            </Cell>
          );
        case 'restoresTo':
          return (
            <Cell key={c}>
              <Text size="sm">{unbreakable(row.restoresTo)}</Text>
              {!row.held && row.restoreOff && (
                <Text size="xs" c="dimmed">
                  {row.restoreOff}
                </Text>
              )}
            </Cell>
          );
        case 'expires':
          return (
            <Cell key={c}>
              <Expiry row={row} texts={texts} />
            </Cell>
          );
        case 'pin':
          return (
            <Cell key={c} button>
              <PinCell row={row} texts={texts} onPin={props.onPin} />
            </Cell>
          );
        case 'saveCopy':
          return (
            <Cell key={c} button>
              <SaveCopyButton row={row} texts={texts} onSaveCopy={props.onSaveCopy!} />
            </Cell>
          );
        case 'restore':
          return (
            <Cell key={c} button>
              <RestoreButton row={row} texts={texts} onRestore={props.onRestore} />
            </Cell>
          );
        default:
          return (
            <Cell key={c} button>
              <MoreButton row={row} texts={texts} onMore={props.onMore} />
            </Cell>
          );
      }
    });

  const rowStyle = {
    display: 'grid',
    gridTemplateColumns: template,
    alignItems: 'center',
    height: ROW_HEIGHT,
  };
  const visible = virtual
    ? virtualizer
        .getVirtualItems()
        .map((v) => ({ row: rows[v.index], start: v.start, index: v.index }))
    : rows.map((row, index) => ({ row, start: index * ROW_HEIGHT, index }));

  return (
    // The table takes its box's width; rows whose tracks cannot shrink to it stick out, which the
    // view measures. (At its content's width the flexible columns would grow in proportion to
    // their minimums and the table would never fit a window of ordinary size.)
    <Box ref={gridRef} role="table" data-testid="bin-table">
      <Box role="rowgroup">
        <Box
          role="row"
          style={{
            ...rowStyle,
            height: 40,
            borderBottom: '1px solid var(--mantine-color-default-border)',
          }}
        >
          {columns.map((c) =>
            c === 'select' ? (
              <Box role="columnheader" key={c} style={HEADER_STYLE}>
                <Checkbox
                  aria-label={binText('bin.selectAll', {}, texts)}
                  checked={allTicked}
                  onChange={(e) => props.onTickAll(e.currentTarget.checked)}
                />
              </Box>
            ) : (
              <Box
                role="columnheader"
                key={c}
                style={c === 'saveCopy' ? RUN_ON_HEADER_STYLE : HEADER_STYLE}
              >
                <Text size="xs" fw={600} c="dimmed" span={c === 'saveCopy'}>
                  {c === 'restore' ? '' : binText(HEADER_KEY[c]!, {}, texts)}
                </Text>
              </Box>
            ),
          )}
        </Box>
      </Box>
      <Box
        ref={scrollRef}
        role="rowgroup"
        style={virtual ? { maxHeight: '70vh', overflowY: 'auto', position: 'relative' } : undefined}
      >
        <Box
          style={virtual ? { height: virtualizer.getTotalSize(), position: 'relative' } : undefined}
        >
          {visible.map(({ row, start, index }) => (
            <Box
              key={row.id}
              role="row"
              data-row-id={row.id}
              data-index={index}
              style={{
                ...rowStyle,
                borderBottom: '1px solid var(--mantine-color-default-border)',
                ...(virtual
                  ? {
                      position: 'absolute',
                      top: 0,
                      left: 0,
                      right: 0,
                      transform: `translateY(${start}px)`,
                    }
                  : {}),
              }}
            >
              {cellsOf(row)}
            </Box>
          ))}
        </Box>
      </Box>
    </Box>
  );
});

export function BinList(props: RowsProps & { stackedActions?: boolean }) {
  const { rows, texts, selecting, ticked } = props;
  const allTicked = rows.length > 0 && rows.every((r) => ticked.has(r.id));
  return (
    <Stack gap={0} data-testid="bin-list" role="list">
      {selecting && (
        <Checkbox
          mb="sm"
          label={binText('bin.selectAllLabel', {}, texts)}
          checked={allTicked}
          onChange={(e) => props.onTickAll(e.currentTarget.checked)}
        />
      )}
      {rows.map((row) => {
        const from =
          row.fromDevice !== undefined
            ? binText('bin.from.deviceLong', { device: unbreakable(row.fromDevice) }, texts)
            : row.fromPlace !== undefined
              ? binText('bin.from.place', { place: unbreakable(row.fromPlace) }, texts)
              : binText('bin.from.library', {}, texts);
        const showRestoresTo = row.fromDevice !== undefined || row.fromPlace !== row.restoresTo;
        const { text, soon } = expiryText(row, texts);
        return (
          <Group
            key={row.id}
            role="listitem"
            data-row-id={row.id}
            justify="space-between"
            wrap={props.stackedActions ? 'wrap' : 'nowrap'}
            py="sm"
            style={{ borderBottom: '1px solid var(--mantine-color-default-border)' }}
          >
            <Group gap="sm" wrap="nowrap" style={{ minWidth: 0, flex: 1 }}>
              {selecting && (
                <Checkbox
                  aria-label={binText('bin.selectItem', { name: row.name }, texts)}
                  checked={ticked.has(row.id)}
                  onChange={(e) => props.onTick(row.id, e.currentTarget.checked)}
                />
              )}
              <FamilyIcon row={row} />
              <Box style={{ minWidth: 0 }}>
                <Text size="sm" fw={500} truncate>
                  {row.name}
                </Text>
                <Text size="xs" c="dimmed">
                  {typeLine(row)}
                </Text>
                <Text size="xs">{from}</Text>
                {showRestoresTo && (
                  <Text size="xs">
                    {binText('bin.restoresTo.line', { place: unbreakable(row.restoresTo) }, texts)}
                  </Text>
                )}
                {!row.held && row.restoreOff && (
                  <Text size="xs" c="dimmed">
                    {row.restoreOff}
                  </Text>
                )}
                <Group gap={4} data-soon={soon || undefined}>
                  {soon && (
                    <IconAlertTriangle
                      size={14}
                      aria-label="soon"
                      color="var(--mantine-color-orange-6)"
                    />
                  )}
                  <Text size="xs">{text}</Text>
                </Group>
              </Box>
            </Group>
            <Group gap="xs" wrap="nowrap">
              {props.onSaveCopy && (
                <Button
                  size="xs"
                  variant="default"
                  aria-label={binText('bin.saveCopy.named', { name: row.name }, texts)}
                  onClick={() => props.onSaveCopy!(row.id)}
                >
                  {binText('bin.saveCopy', {}, texts)}
                </Button>
              )}
              <RestoreButton row={row} texts={texts} onRestore={props.onRestore} />
              <MoreButton row={row} texts={texts} onMore={props.onMore} />
            </Group>
          </Group>
        );
      })}
    </Stack>
  );
}
