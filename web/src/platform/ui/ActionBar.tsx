// A primary action, an optional secondary one and an optional "more" menu; a disabled action
// says why.
import { ActionIcon, Button, Group, Menu, Tooltip } from '@mantine/core';
import { IconDots } from '@tabler/icons-react';

export interface BarAction {
  label: string;
  onClick: () => void;
  disabled?: boolean;
  /** Why the action is disabled, shown with it. */
  reason?: string;
  color?: string;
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
}: {
  primary: BarAction;
  secondary?: BarAction;
  more?: BarAction[];
}) {
  return (
    <Group gap="xs" justify="flex-end">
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
        <Button color={primary.color} disabled={primary.disabled} onClick={primary.onClick}>
          {primary.label}
        </Button>,
      )}
    </Group>
  );
}
