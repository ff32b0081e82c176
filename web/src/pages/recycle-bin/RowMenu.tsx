// The row menu, opened below a row's "more" button and aligned to its right edge.
import { Divider, Paper, Portal, Text, UnstyledButton } from '@mantine/core';
import { useEffect, useRef, type ReactNode } from 'react';
import type { BinRow } from './binModel';
import { binText, type BinTextOverrides } from './binStrings';

export interface RowMenuProps {
  row: BinRow;
  anchor: HTMLElement;
  onClose: () => void;
  onSaveCopy?: (id: string) => void;
  onRestore?: (id: string) => void;
  onPin?: (id: string, pinned: boolean) => void;
  onDelete?: (id: string) => void;
  texts?: BinTextOverrides;
}

function Item(props: {
  children: ReactNode;
  disabled?: boolean;
  reason?: string;
  danger?: boolean;
  onClick: () => void;
}) {
  return (
    <UnstyledButton
      role="menuitem"
      disabled={props.disabled}
      aria-disabled={props.disabled || undefined}
      onClick={props.onClick}
      style={{
        display: 'block',
        width: '100%',
        padding: '6px 12px',
        opacity: props.disabled ? 0.5 : 1,
        color: props.danger ? 'var(--mantine-color-red-6)' : undefined,
      }}
    >
      <Text size="sm" inherit>
        {props.children}
      </Text>
      {props.reason && (
        <Text size="xs" c="dimmed">
          {props.reason}
        </Text>
      )}
    </UnstyledButton>
  );
}

export function RowMenu(props: RowMenuProps) {
  const { row, texts, onClose } = props;
  const ref = useRef<HTMLDivElement>(null);
  const rect = props.anchor.getBoundingClientRect();

  useEffect(() => {
    ref.current?.querySelector<HTMLElement>('[role=menuitem]:not([disabled])')?.focus();
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') onClose();
    };
    const onDown = (e: MouseEvent) => {
      const t = e.target as Node;
      if (!ref.current?.contains(t) && !props.anchor.contains(t)) onClose();
    };
    document.addEventListener('keydown', onKey);
    document.addEventListener('mousedown', onDown);
    return () => {
      document.removeEventListener('keydown', onKey);
      document.removeEventListener('mousedown', onDown);
    };
  }, [onClose, props.anchor]);

  const act = (f: () => void) => () => {
    onClose();
    f();
  };

  return (
    <Portal>
      <Paper
        ref={ref}
        role="menu"
        aria-label={binText('bin.more', { name: row.name }, texts)}
        shadow="md"
        withBorder
        py={4}
        style={{
          position: 'fixed',
          top: rect.bottom + 4,
          right: Math.max(0, window.innerWidth - rect.right),
          minWidth: 200,
          zIndex: 300,
        }}
      >
        {props.onSaveCopy && (
          <Item onClick={act(() => props.onSaveCopy!(row.id))}>
            {binText('bin.saveCopy', {}, texts)}
          </Item>
        )}
        {props.onRestore && (
          <Item
            disabled={row.held || row.restoreOff !== undefined}
            reason={row.held ? undefined : row.restoreOff}
            onClick={act(() => props.onRestore!(row.id))}
          >
            {binText('bin.restore', {}, texts)}
          </Item>
        )}
        {props.onPin && !row.held && (
          <Item onClick={act(() => props.onPin!(row.id, !row.pinned))}>
            {row.pinned ? binText('bin.menu.unpin', {}, texts) : binText('bin.menu.pin', {}, texts)}
          </Item>
        )}
        <Divider my={4} />
        <Item
          danger
          disabled={row.held}
          reason={row.held ? binText('bin.deleteForGood.held', {}, texts) : undefined}
          onClick={act(() => props.onDelete?.(row.id))}
        >
          {binText('bin.deleteForGood', {}, texts)}
        </Item>
      </Paper>
    </Portal>
  );
}
