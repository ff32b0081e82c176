// One slot's row in the File Manager's table.
import { Box, Button, Checkbox, Group, Menu, Progress, Text } from '@mantine/core';
import { memo, type DragEvent } from 'react';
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
import { DROP_DEMO_STYLE, DROP_DEMO_TEXT, rowStyle } from './fileManagerPageModel';

export type RowCommand = 'rename' | 'duplicate' | 'move' | 'delete';

export interface RowActions {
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

/** One slot's row; drawn again only when what it shows changed. */
export const SlotRow = memo(function SlotRow({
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
        ...rowStyle(top),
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
