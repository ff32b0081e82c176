// The searchable keyboard shortcut reference (opened with "?" or F1).
import { Accordion, Badge, Group, Kbd, Modal, Stack, Table, Text, TextInput } from '@mantine/core';
import { useMemo, useState } from 'react';
import { helpProps } from '../platform/help';
import { countLine, emptyLine, searchShortcuts, shownKeys } from './shortcuts';

export function ShortcutReference({
  opened,
  onClose,
  mac,
}: {
  opened: boolean;
  onClose: () => void;
  mac: boolean;
}) {
  const [query, setQuery] = useState('');
  const groups = useMemo(() => searchShortcuts(query), [query]);
  const total = groups.reduce((n, g) => n + g.entries.length, 0);
  const searching = query.trim() !== '';
  return (
    <Modal
      opened={opened}
      onClose={() => {
        setQuery('');
        onClose();
      }}
      title="Keyboard Shortcuts"
      size="lg"
      data-vtl-managed-modal="shortcuts"
    >
      <Stack gap="sm">
        <TextInput
          placeholder="Search shortcuts..."
          aria-label="Search keyboard shortcuts"
          value={query}
          onChange={(e) => setQuery(e.currentTarget.value)}
          data-autofocus
          {...helpProps(
            'Search Shortcuts',
            'Type to filter keyboard shortcuts by name or description.',
          )}
        />
        {searching && total > 0 && (
          <Text size="sm" c="dimmed" role="status">
            {countLine(total)}
          </Text>
        )}
        {searching && total === 0 && (
          <Text size="sm" role="status">
            {emptyLine(query)}
          </Text>
        )}
        {/* Keyed by the category list so every shown category starts expanded. */}
        <Accordion
          multiple
          key={groups.map((g) => g.category).join('|')}
          defaultValue={groups.map((g) => g.category)}
        >
          {groups.map((g) => (
            <Accordion.Item key={g.category} value={g.category}>
              <Accordion.Control>
                <Group gap="xs">
                  <Text fw={600}>{g.category}</Text>
                  <Badge variant="light" size="sm">
                    {g.entries.length}
                  </Badge>
                </Group>
              </Accordion.Control>
              <Accordion.Panel>
                <Table>
                  <Table.Tbody>
                    {g.entries.map((e) => (
                      <Table.Tr key={e.description}>
                        <Table.Td>{e.description}</Table.Td>
                        <Table.Td>
                          <Group gap={6} justify="flex-end">
                            {shownKeys(e, mac).map((caps) => (
                              <Group key={caps.join('+')} gap={2} wrap="nowrap">
                                {caps.map((c, i) => (
                                  <Kbd key={i}>{c}</Kbd>
                                ))}
                              </Group>
                            ))}
                          </Group>
                        </Table.Td>
                      </Table.Tr>
                    ))}
                  </Table.Tbody>
                </Table>
              </Accordion.Panel>
            </Accordion.Item>
          ))}
        </Accordion>
        <Text size="xs" c="dimmed">
          {'Press '}
          <Kbd>?</Kbd>
          {' or '}
          <Kbd>F1</Kbd>
          {' to open this modal at any time'}
        </Text>
      </Stack>
    </Modal>
  );
}
