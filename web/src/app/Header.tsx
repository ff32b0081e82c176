// The frame's header: the tool's title and mark, its actions, and the device status slot.
import { ActionIcon, Group, Menu, Text, Tooltip } from '@mantine/core';
import {
  IconArrowLeft,
  IconDots,
  IconHelp,
  IconMoon,
  IconSettings,
  IconSun,
} from '@tabler/icons-react';
import type { ReactNode } from 'react';
import { usePageHeader } from '../shell/pageHeader';
import { ProductMark } from './icons';

export interface HeaderAction {
  id: string;
  label: string;
  icon: ReactNode;
  onClick: () => void;
}

export function headerActions(o: {
  compact: boolean;
  onSettings: boolean;
  guideSidePanel: boolean;
  guideOpen: boolean;
  schemeFixed: boolean;
  dark: boolean;
  openSettings: () => void;
  toggleGuide: () => void;
  toggleScheme: () => void;
}): HeaderAction[] {
  const out: HeaderAction[] = [];
  if (o.compact && !o.onSettings)
    out.push({
      id: 'settings',
      label: 'Settings',
      icon: <IconSettings size={18} />,
      onClick: o.openSettings,
    });
  if (!o.compact)
    out.push({
      id: 'guide',
      label: o.guideSidePanel ? (o.guideOpen ? 'Hide Guide' : 'Show Guide') : 'Open Guide',
      icon: <IconHelp size={18} />,
      onClick: o.toggleGuide,
    });
  if (!o.compact && !o.schemeFixed)
    out.push({
      id: 'scheme',
      label: o.dark ? 'Switch to light mode' : 'Switch to dark mode',
      icon: o.dark ? <IconSun size={18} /> : <IconMoon size={18} />,
      onClick: o.toggleScheme,
    });
  return out;
}

export function Header({
  title,
  compactTitle,
  compact,
  actions,
  end,
}: {
  title: string;
  compactTitle: string;
  compact: boolean;
  actions: HeaderAction[];
  end?: ReactNode;
}) {
  const page = usePageHeader();
  const shown = actions.length > 2 ? actions.slice(0, 1) : actions;
  const more = actions.length > 2 ? actions.slice(1) : [];
  return (
    <Group
      component="header"
      justify="space-between"
      wrap="nowrap"
      px="sm"
      h={52}
      style={{ borderBottom: '1px solid var(--kn-border)', minWidth: 0 }}
    >
      <Group gap="xs" wrap="nowrap" style={{ minWidth: 0 }}>
        {page ? (
          <ActionIcon variant="subtle" aria-label={page.backLabel} onClick={page.onBack}>
            <IconArrowLeft size={18} />
          </ActionIcon>
        ) : (
          <ProductMark size={compact ? 24 : 28} />
        )}
        <Text component="h1" fw={700} size="lg" truncate="end" m={0} data-testid="header-title">
          {page ? page.title : compact ? compactTitle : title}
        </Text>
      </Group>
      <Group gap={4} wrap="nowrap">
        {shown.map((a) => (
          <Tooltip key={a.id} label={a.label}>
            <ActionIcon variant="subtle" aria-label={a.label} onClick={a.onClick}>
              {a.icon}
            </ActionIcon>
          </Tooltip>
        ))}
        {more.length > 0 && (
          <Menu position="bottom-end">
            <Menu.Target>
              <ActionIcon variant="subtle" aria-label="More">
                <IconDots size={18} />
              </ActionIcon>
            </Menu.Target>
            <Menu.Dropdown>
              {more.map((a) => (
                <Menu.Item key={a.id} leftSection={a.icon} onClick={a.onClick}>
                  {a.label}
                </Menu.Item>
              ))}
            </Menu.Dropdown>
          </Menu>
        )}
        {end}
      </Group>
    </Group>
  );
}
