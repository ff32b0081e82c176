// The Project Library's rows: selection box, name, tempo, pads, age, missing sounds, tags and
// the row's actions.
import { ActionIcon, Badge, Checkbox, Group, Menu, Table, Text } from '@mantine/core';
import type { ProjectMetadata } from '../../projects/store/types';
import { rowView } from './libraryModel';

export type RowAction =
  | 'retry'
  | 'copy'
  | 'rename'
  | 'tags'
  | 'duplicate'
  | 'convert'
  | 'send'
  | 'bin'
  | 'share'
  | 'open'
  | 'export-midi'
  | 'export-stems'
  | 'export-live';

export function ProjectRows({
  rows,
  selected,
  now,
  canSend,
  canShare,
  onToggle,
  onTag,
  onAction,
}: {
  rows: ProjectMetadata[];
  selected: readonly string[];
  now: number;
  canSend: boolean;
  /** The community service is shown in this build and mode. */
  canShare: boolean;
  onToggle: (id: string, shift: boolean) => void;
  onTag: (tag: string) => void;
  onAction: (action: RowAction, project: ProjectMetadata) => void;
}) {
  return (
    <Table>
      <Table.Tbody>
        {rows.map((p, i) => {
          const v = rowView(p, now);
          // The first row shows the tour what every row has.
          const tour = (target: string) => (i === 0 ? { 'data-tour': target } : {});
          return (
            <Table.Tr key={p.id} data-testid="project-row" data-name={p.name}>
              <Table.Td w={32} {...tour('project-library.select')}>
                <Checkbox
                  aria-label={`Select ${p.name}`}
                  checked={selected.includes(p.id)}
                  onChange={() => {}}
                  onClick={(e) => onToggle(p.id, e.shiftKey)}
                />
              </Table.Td>
              <Table.Td>
                <Text fw={600}>{v.name}</Text>
                <Group gap={4}>
                  {v.tags.map((t) => (
                    <Badge
                      key={t}
                      size="xs"
                      variant="light"
                      style={{ cursor: 'pointer' }}
                      onClick={() => onTag(t)}
                    >
                      {t}
                    </Badge>
                  ))}
                </Group>
              </Table.Td>
              <Table.Td>{`${v.bpm} BPM`}</Table.Td>
              <Table.Td>{v.pads}</Table.Td>
              <Table.Td>{v.modified}</Table.Td>
              <Table.Td>
                {v.missing && (
                  <Group gap={4}>
                    <Text size="sm">{v.missing}</Text>
                    <Badge color="yellow" size="sm">
                      Incomplete
                    </Badge>
                  </Group>
                )}
              </Table.Td>
              <Table.Td w={40}>
                <Menu position="bottom-end">
                  <Menu.Target>
                    <ActionIcon
                      variant="subtle"
                      aria-label={`Actions for ${p.name}`}
                      {...tour('project-library.context-menu')}
                    >
                      ⋯
                    </ActionIcon>
                  </Menu.Target>
                  <Menu.Dropdown>
                    {v.missing && (
                      <Menu.Item onClick={() => onAction('retry', p)}>
                        Retry Missing Samples
                      </Menu.Item>
                    )}
                    <Menu.Item onClick={() => onAction('open', p)}>Open in Viewer</Menu.Item>
                    <Menu.Item onClick={() => onAction('copy', p)}>Save a Copy</Menu.Item>
                    <Menu.Item onClick={() => onAction('export-midi', p)}>Export MIDI</Menu.Item>
                    <Menu.Item onClick={() => onAction('export-stems', p)}>Export Stems</Menu.Item>
                    <Menu.Item onClick={() => onAction('export-live', p)}>
                      Export to Ableton
                    </Menu.Item>
                    {canShare && (
                      <Menu.Item onClick={() => onAction('share', p)}>Share on Vantorel</Menu.Item>
                    )}
                    <Menu.Item onClick={() => onAction('rename', p)}>Rename</Menu.Item>
                    <Menu.Item onClick={() => onAction('tags', p)}>Edit Tags</Menu.Item>
                    <Menu.Item onClick={() => onAction('duplicate', p)}>Duplicate</Menu.Item>
                    <Menu.Item onClick={() => onAction('convert', p)}>
                      Convert for Another Device…
                    </Menu.Item>
                    {canSend && (
                      <Menu.Item onClick={() => onAction('send', p)}>Send to Device</Menu.Item>
                    )}
                    <Menu.Item color="red" onClick={() => onAction('bin', p)}>
                      Move to Recycle Bin
                    </Menu.Item>
                  </Menu.Dropdown>
                </Menu>
              </Table.Td>
            </Table.Tr>
          );
        })}
      </Table.Tbody>
    </Table>
  );
}
