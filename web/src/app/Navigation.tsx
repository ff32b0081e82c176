// The three navigation forms: sidebar, rail and bottom tab bar, with the "All Tools" sheet and
// the shortcut (pin) editor.
import {
  ActionIcon,
  Badge,
  Box,
  Button,
  Drawer,
  Group,
  NavLink,
  ScrollArea,
  Stack,
  Text,
  Tooltip,
  UnstyledButton,
} from '@mantine/core';
import {
  IconArrowDown,
  IconArrowUp,
  IconHelp,
  IconLayoutGrid,
  IconLayoutSidebarLeftCollapse,
  IconLayoutSidebarLeftExpand,
  IconX,
} from '@tabler/icons-react';
import { useEffect, useRef, useState } from 'react';
import {
  ALL_TOOLS_LABEL,
  DEFAULT_PINS,
  PIN_COUNT,
  SECTIONS,
  tabsThatFit,
  type ToolDestination,
  type ToolPath,
} from '../shell/tools';
import { ToolIcon } from './icons';

interface NavProps {
  destinations: ToolDestination[];
  pins: ToolPath[];
  active: string | null;
  go: (path: ToolPath) => void;
}

function badges(d: ToolDestination) {
  return (
    <Group gap={4} wrap="nowrap">
      {d.statusLabel && (
        <Badge size="xs" variant="light" color={d.statusLabel === 'Beta' ? 'grape' : 'gray'}>
          {d.statusLabel}
        </Badge>
      )}
      {d.count !== undefined && d.count > 0 && (
        <Badge size="xs" variant="filled" color="gray">
          {d.count}
        </Badge>
      )}
    </Group>
  );
}

function Item({
  d,
  active,
  go,
}: {
  d: ToolDestination;
  active: boolean;
  go: (p: ToolPath) => void;
}) {
  return (
    <NavLink
      component="button"
      data-nav-id={d.id}
      label={d.label}
      leftSection={<ToolIcon path={d.id} />}
      rightSection={badges(d)}
      active={active}
      aria-current={active ? 'page' : undefined}
      disabled={d.disabled}
      onClick={() => go(d.id)}
    />
  );
}

/**
 * Sections in order, each with its tools in the section's own order; then "Other". The sidebar
 * draws the foot tools apart; the "All Tools" sheet lists them in their sections too.
 */
export function groupBySection(ds: ToolDestination[], exclude: string[] = [], withFoot = false) {
  const listed = (d: ToolDestination | undefined): d is ToolDestination =>
    !!d && (withFoot || d.placement === 'main') && !exclude.includes(d.id);
  const groups: { name: string; items: ToolDestination[] }[] = [];
  for (const s of SECTIONS) {
    const items = s.paths.map((p) => ds.find((d) => d.id === p)).filter(listed);
    if (items.length) groups.push({ name: s.name, items });
  }
  const other = ds.filter((d) => d.section === 'Other' && listed(d));
  if (other.length) groups.push({ name: 'Other', items: other });
  return groups;
}

export function Sidebar({
  destinations,
  pins,
  active,
  go,
  collapse,
}: NavProps & { collapse: () => void }) {
  const pinned = pins.map((p) => destinations.find((d) => d.id === p)!).filter(Boolean);
  const foot = destinations.filter((d) => d.placement === 'foot');
  return (
    <Stack
      gap={0}
      h="100%"
      w={240}
      style={{ borderRight: '1px solid var(--kn-border)' }}
      component="nav"
      aria-label="Tools"
    >
      <Group justify="flex-end" p={4}>
        <Tooltip label="Collapse Sidebar">
          <ActionIcon variant="subtle" aria-label="Collapse Sidebar" onClick={collapse}>
            <IconLayoutSidebarLeftCollapse size={18} />
          </ActionIcon>
        </Tooltip>
      </Group>
      <ScrollArea style={{ flex: 1 }}>
        <Text size="xs" c="dimmed" px="sm" pt="xs" fw={600}>
          Pinned
        </Text>
        {pinned.map((d) => (
          <Item key={d.id} d={d} active={active === d.id} go={go} />
        ))}
        {groupBySection(destinations, pins).map((g) => (
          <Box key={g.name}>
            <Text size="xs" c="dimmed" px="sm" pt="sm" fw={600}>
              {g.name}
            </Text>
            {g.items.map((d) => (
              <Item key={d.id} d={d} active={active === d.id} go={go} />
            ))}
          </Box>
        ))}
      </ScrollArea>
      <Box style={{ borderTop: '1px solid var(--kn-border)' }}>
        {foot.map((d) => (
          <Item key={d.id} d={d} active={active === d.id} go={go} />
        ))}
      </Box>
    </Stack>
  );
}

function RailButton({
  label,
  icon,
  active,
  onClick,
  ariaLabel,
  navId,
}: {
  label: string;
  icon: React.ReactNode;
  active: boolean;
  onClick: () => void;
  ariaLabel?: string;
  navId?: string;
}) {
  return (
    <UnstyledButton
      onClick={onClick}
      aria-label={ariaLabel}
      aria-current={active ? 'page' : undefined}
      data-nav-id={navId}
      style={{
        display: 'flex',
        flexDirection: 'column',
        alignItems: 'center',
        gap: 2,
        padding: '6px 2px',
        borderRadius: 8,
        background: active ? 'var(--kn-color-accent-subtle)' : undefined,
        color: active ? 'var(--kn-primary-text)' : 'var(--kn-text-secondary)',
        minHeight: 'var(--kn-touch-min, 44px)',
        width: '100%',
      }}
    >
      {icon}
      <Text size="xs" ta="center" lh={1.1}>
        {label}
      </Text>
    </UnstyledButton>
  );
}

export function Rail({
  destinations,
  active,
  go,
  items,
  overflow,
  openAll,
  expand,
}: NavProps & { items: ToolPath[]; overflow: boolean; openAll: () => void; expand?: () => void }) {
  const foot = destinations.filter((d) => d.placement === 'foot');
  const byId = (id: ToolPath) => destinations.find((d) => d.id === id)!;
  const allActive =
    overflow &&
    active !== null &&
    !items.includes(active as ToolPath) &&
    !foot.some((f) => f.id === active);
  return (
    <Stack
      gap={4}
      p={4}
      w={80}
      h="100%"
      component="nav"
      aria-label="Tools"
      style={{ borderRight: '1px solid var(--kn-border)' }}
    >
      {expand && (
        <Tooltip label="Expand Sidebar">
          <ActionIcon variant="subtle" aria-label="Expand Sidebar" onClick={expand} mx="auto">
            <IconLayoutSidebarLeftExpand size={18} />
          </ActionIcon>
        </Tooltip>
      )}
      {items.map((id) => (
        <RailButton
          key={id}
          navId={id}
          label={byId(id).shortLabel}
          icon={<ToolIcon path={id} />}
          active={active === id}
          onClick={() => go(id)}
        />
      ))}
      {overflow && (
        <RailButton
          label="All"
          ariaLabel="All Tools"
          icon={<IconLayoutGrid size={18} />}
          active={allActive}
          onClick={openAll}
        />
      )}
      <Box style={{ flex: 1 }} />
      {foot.map((d) => (
        <RailButton
          key={d.id}
          navId={d.id}
          label={d.shortLabel}
          icon={<ToolIcon path={d.id} />}
          active={active === d.id}
          onClick={() => go(d.id)}
        />
      ))}
    </Stack>
  );
}

const TAB_BAR_HEIGHT = 64;

/** Word widths in the font of the bar's labels; none where the page cannot measure text. */
function wordMeasure(bar: HTMLElement): ((word: string) => number) | null {
  const label = bar.querySelector<HTMLElement>('.mantine-Text-root');
  const ctx = label ? document.createElement('canvas').getContext('2d') : null;
  if (!label || !ctx) return null;
  const style = getComputedStyle(label);
  ctx.font = style.font || `${style.fontWeight} ${style.fontSize} ${style.fontFamily}`;
  return (word) => ctx.measureText(word).width;
}

export function TabBar({
  destinations,
  pins,
  active,
  go,
  openAll,
}: NavProps & { openAll: () => void }) {
  const byId = (id: ToolPath) => destinations.find((d) => d.id === id);
  const barRef = useRef<HTMLDivElement>(null);
  const [shown, setShown] = useState<ToolPath[] | null>(null);
  const pinsKey = pins.join(' ');
  const labelsKey = pins.map((p) => byId(p)?.shortLabel ?? '').join('|');
  // Fewer tabs when their labels do not fit, measured again on every resize.
  useEffect(() => {
    const el = barRef.current;
    if (!el || typeof ResizeObserver === 'undefined') return;
    const labels = labelsKey.split('|');
    const ids = pinsKey.split(' ') as ToolPath[];
    let live = true;
    const update = () => {
      if (!live) return;
      const measure = el.clientWidth > 0 ? wordMeasure(el) : null;
      setShown(
        measure
          ? tabsThatFit(ids, (p) => labels[ids.indexOf(p)] ?? '', el.clientWidth, measure)
          : null,
      );
    };
    const ro = new ResizeObserver(update);
    ro.observe(el);
    // Labels measured in a fallback font are measured again once the fonts are in.
    void (document as Document & { fonts?: FontFaceSet }).fonts?.ready.then(update);
    return () => {
      live = false;
      ro.disconnect();
    };
  }, [pinsKey, labelsKey]);
  // Pages keep their last rows clear of the bar.
  useEffect(() => {
    const root = document.documentElement.style;
    root.setProperty('--vtl-tab-bar-height', `${TAB_BAR_HEIGHT}px`);
    return () => {
      root.removeProperty('--vtl-tab-bar-height');
    };
  }, []);
  const tabs = shown && shown.every((p) => pins.includes(p)) ? shown : pins;
  return (
    <Group
      ref={barRef}
      component="nav"
      aria-label="Tools"
      gap={0}
      wrap="nowrap"
      style={{ borderTop: '1px solid var(--kn-border)' }}
      h={TAB_BAR_HEIGHT}
    >
      {tabs.map((id) => {
        const d = byId(id);
        if (!d) return null;
        return (
          <Box key={id} style={{ flex: 1 }}>
            <RailButton
              navId={id}
              label={d.shortLabel}
              icon={<ToolIcon path={id} />}
              active={active === id}
              onClick={() => go(id)}
            />
          </Box>
        );
      })}
      <Box style={{ flex: 1 }}>
        <RailButton
          label={ALL_TOOLS_LABEL}
          icon={<IconLayoutGrid size={18} />}
          active={false}
          onClick={openAll}
        />
      </Box>
    </Group>
  );
}

export function AllToolsSheet({
  opened,
  onClose,
  destinations,
  active,
  go,
  pins,
  savePins,
  editable,
  openGuide,
}: NavProps & {
  opened: boolean;
  onClose: () => void;
  savePins: (p: ToolPath[]) => void;
  editable: boolean;
  /** Where the header has no Guide button (compact layout), the sheet opens the Guide. */
  openGuide?: () => void;
}) {
  const [editing, setEditing] = useState(false);
  const [draft, setDraft] = useState<ToolPath[]>(pins);
  const [announce, setAnnounce] = useState('');
  const label = (id: ToolPath) => destinations.find((d) => d.id === id)?.label ?? id;
  const missing = PIN_COUNT - draft.length;
  const move = (i: number, by: number) => {
    const next = [...draft];
    const [x] = next.splice(i, 1);
    next.splice(i + by, 0, x);
    setDraft(next);
    setAnnounce(`${label(x)} moved ${by < 0 ? 'up' : 'down'}.`);
  };
  return (
    <Drawer
      opened={opened}
      onClose={onClose}
      position="bottom"
      title="All Tools"
      size="auto"
      returnFocus
    >
      <Text aria-live="polite" size="xs" c="dimmed">
        {announce}
      </Text>
      {!editing && (
        <Stack gap="xs">
          {groupBySection(destinations, [], true).map((g) => (
            <Box key={g.name}>
              <Text size="xs" c="dimmed" fw={600}>
                {g.name}
              </Text>
              {g.items.map((d) => (
                <Item
                  key={d.id}
                  d={d}
                  active={active === d.id}
                  go={(p) => {
                    onClose();
                    go(p);
                  }}
                />
              ))}
            </Box>
          ))}
          {openGuide && (
            <Button
              variant="default"
              leftSection={<IconHelp size={16} />}
              onClick={() => {
                onClose();
                openGuide();
              }}
            >
              Open Guide
            </Button>
          )}
          {editable && (
            <Button
              variant="light"
              onClick={() => {
                setDraft(pins);
                setEditing(true);
              }}
            >
              Edit Shortcuts
            </Button>
          )}
        </Stack>
      )}
      {editing && (
        <Stack gap="xs">
          {draft.map((id, i) => (
            <Group key={id} justify="space-between">
              <Text>{label(id)}</Text>
              <Group gap={4}>
                <ActionIcon
                  variant="subtle"
                  aria-label={`Move ${label(id)} up`}
                  disabled={i === 0}
                  onClick={() => move(i, -1)}
                >
                  <IconArrowUp size={16} />
                </ActionIcon>
                <ActionIcon
                  variant="subtle"
                  aria-label={`Move ${label(id)} down`}
                  disabled={i === draft.length - 1}
                  onClick={() => move(i, 1)}
                >
                  <IconArrowDown size={16} />
                </ActionIcon>
                <ActionIcon
                  variant="subtle"
                  aria-label={`Remove ${label(id)}`}
                  onClick={() => {
                    setDraft(draft.filter((x) => x !== id));
                    setAnnounce(`${label(id)} removed.`);
                  }}
                >
                  <IconX size={16} />
                </ActionIcon>
              </Group>
            </Group>
          ))}
          {destinations
            .filter((d) => !d.disabled && !draft.includes(d.id))
            .map((d) => (
              <Button
                key={d.id}
                variant="subtle"
                size="xs"
                disabled={draft.length >= PIN_COUNT}
                onClick={() => {
                  setDraft([...draft, d.id]);
                  setAnnounce(`${d.label} added.`);
                }}
              >
                {`Add ${d.label}`}
              </Button>
            ))}
          <Button
            variant="default"
            onClick={() => {
              setDraft(DEFAULT_PINS.filter((p) => destinations.some((d) => d.id === p)));
              setAnnounce('Default shortcuts selected. Save to apply.');
            }}
          >
            Default Shortcuts
          </Button>
          <Button
            disabled={missing !== 0}
            title={
              missing > 0
                ? `Pin ${missing} more ${missing === 1 ? 'shortcut' : 'shortcuts'} to save.`
                : undefined
            }
            onClick={() => {
              savePins(draft);
              setEditing(false);
              setAnnounce('Shortcuts saved.');
            }}
          >
            Save Shortcuts
          </Button>
          {missing > 0 && (
            <Text
              size="sm"
              c="dimmed"
            >{`Pin ${missing} more ${missing === 1 ? 'shortcut' : 'shortcuts'} to save.`}</Text>
          )}
        </Stack>
      )}
    </Drawer>
  );
}
