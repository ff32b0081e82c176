// A primary action, an optional secondary one and an optional "more" menu; a disabled action
// says why. As a page's action bar (phones) it is a named group with a leading icon button and a
// status line, it may stick to the bottom of the page, and its primary action ignores presses
// while busy and a second press that follows too soon.
import { ActionIcon, Button, Group, Menu, Stack, Text, Tooltip } from '@mantine/core';
import { IconDots } from '@tabler/icons-react';
import { useEffect, useLayoutEffect, useRef, useState, type ReactNode } from 'react';
import { coarsePointer } from '../pointer';

export interface BarAction {
  label: string;
  onClick: () => void;
  disabled?: boolean;
  /** Why the action is disabled, shown with it. */
  reason?: string;
  color?: string;
}

export interface LeadingAction {
  label: string;
  icon: ReactNode;
  onClick: () => void;
}

/** A second press of the primary action this soon after the first is a bounce. */
export const PRIMARY_REPEAT_MS = 300;
const STICKY_SPARE_PX = 8;
const KEYBOARD_SHRINK_PX = 120;

/** The status line: the primary's disabled reason, else the secondary's, else the page's. */
export function actionBarStatus(
  primary: BarAction,
  secondary?: BarAction,
  status?: string,
): string | undefined {
  if (primary.disabled && primary.reason) return primary.reason;
  if (secondary?.disabled && secondary.reason) return secondary.reason;
  return status;
}

/** Whether the on-screen keyboard is taken to be open. */
export const onScreenKeyboardOpen = (s: {
  coarse: boolean;
  typing: boolean;
  layoutHeight: number;
  visibleHeight: number;
}) => s.coarse && s.typing && s.layoutHeight - s.visibleHeight > KEYBOARD_SHRINK_PX;

const now = () => Date.now();

function typingTarget(el: Element | null): boolean {
  if (!el) return false;
  if ((el as HTMLElement).isContentEditable) return true;
  const tag = el.tagName.toLowerCase();
  if (tag === 'textarea') return true;
  if (tag !== 'input') return false;
  return ['text', 'number', 'search', 'email', 'password', 'tel', 'url', ''].includes(
    (el as HTMLInputElement).type,
  );
}

function useOnScreenKeyboard(active: boolean): boolean {
  const [open, setOpen] = useState(false);
  useEffect(() => {
    if (!active || typeof window === 'undefined') return;
    const check = () =>
      setOpen(
        onScreenKeyboardOpen({
          coarse: coarsePointer(),
          typing: typingTarget(document.activeElement),
          layoutHeight: window.innerHeight,
          visibleHeight: window.visualViewport?.height ?? window.innerHeight,
        }),
      );
    const vv = window.visualViewport;
    vv?.addEventListener('resize', check);
    document.addEventListener('focusin', check);
    document.addEventListener('focusout', check);
    return () => {
      vv?.removeEventListener('resize', check);
      document.removeEventListener('focusin', check);
      document.removeEventListener('focusout', check);
    };
  }, [active]);
  return open;
}

function withReason(a: BarAction, node: React.ReactElement) {
  return a.disabled && a.reason ? (
    <Tooltip label={a.reason}>
      <span>{node}</span>
    </Tooltip>
  ) : (
    node
  );
}

export function ActionBar({
  primary,
  secondary,
  more = [],
  page,
}: {
  primary: BarAction;
  secondary?: BarAction;
  more?: BarAction[];
  /** The page's own bar: its group name, status, leading button and placement. */
  page?: {
    label?: string;
    status?: string;
    leading?: LeadingAction;
    busy?: boolean;
    sticky?: boolean;
  };
}) {
  const last = useRef(-Infinity);
  const bar = useRef<HTMLDivElement>(null);
  const keyboard = useOnScreenKeyboard(!!page);
  const sticky = !!page?.sticky;

  // A bar stuck to the bottom keeps a focused field from hiding behind it.
  useLayoutEffect(() => {
    if (!sticky || !bar.current) return;
    const root = document.documentElement;
    const before = root.style.scrollPaddingBottom;
    root.style.scrollPaddingBottom = `${bar.current.offsetHeight + STICKY_SPARE_PX}px`;
    return () => {
      root.style.scrollPaddingBottom = before;
    };
  }, [sticky]);

  // React 18 does not pass `inert` through, so it is set on the element itself.
  useEffect(() => {
    bar.current?.toggleAttribute('inert', keyboard);
  }, [keyboard]);

  const pressPrimary = () => {
    if (primary.disabled || page?.busy) return;
    const t = now();
    if (page && t - last.current < PRIMARY_REPEAT_MS) return;
    last.current = t;
    primary.onClick();
  };

  const buttons = (
    <Group gap="xs" justify="flex-end" wrap="nowrap">
      {page?.leading && (
        <ActionIcon
          variant="default"
          size="lg"
          aria-label={page.leading.label}
          onClick={page.leading.onClick}
          mr="auto"
        >
          {page.leading.icon}
        </ActionIcon>
      )}
      {more.length > 0 && (
        <Menu position="top-end">
          <Menu.Target>
            <ActionIcon variant="default" size="lg" aria-label="More actions">
              <IconDots size={18} />
            </ActionIcon>
          </Menu.Target>
          <Menu.Dropdown>
            {more.map((a) => (
              <Menu.Item
                key={a.label}
                disabled={a.disabled}
                color={a.color}
                onClick={a.onClick}
                title={a.disabled ? a.reason : undefined}
              >
                {a.label}
              </Menu.Item>
            ))}
          </Menu.Dropdown>
        </Menu>
      )}
      {secondary &&
        withReason(
          secondary,
          <Button variant="default" disabled={secondary.disabled} onClick={secondary.onClick}>
            {secondary.label}
          </Button>,
        )}
      {withReason(
        primary,
        <Button
          color={primary.color}
          disabled={primary.disabled}
          loading={page?.busy}
          onClick={pressPrimary}
        >
          {primary.label}
        </Button>,
      )}
    </Group>
  );
  if (!page) return buttons;

  const status = actionBarStatus(primary, secondary, page.status);
  return (
    <Stack
      ref={bar}
      gap={4}
      role="group"
      aria-label={page.label ?? 'Page Actions'}
      data-keyboard-open={keyboard || undefined}
      style={
        sticky
          ? {
              position: 'sticky',
              bottom: 0,
              zIndex: 10,
              padding: 8,
              background: 'var(--mantine-color-body)',
              borderTop: '1px solid var(--mantine-color-default-border)',
            }
          : undefined
      }
    >
      {status && (
        <Text size="xs" c="dimmed" role="status">
          {status}
        </Text>
      )}
      {buttons}
    </Stack>
  );
}
