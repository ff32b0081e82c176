// What changed since the user's last version. Feed texts are shown as text, never as markup.
import { Accordion, Anchor, Badge, Button, Group, List, Modal, Stack, Text } from '@mantine/core';
import { PRODUCT_NAME } from '../platform/appInfo';
import { CHANGELOG_PAGE_URL } from '../platform/links';
import { isHttpsUrl } from './updateDownload';
import { categoryStyle, type ChangelogEntry } from './whatsNew';

function EntryBody({ entry, openUrl }: { entry: ChangelogEntry; openUrl: (u: string) => void }) {
  return (
    <Stack gap="xs">
      {entry.highlight && (
        <Text size="sm" fs="italic">
          {entry.highlight}
        </Text>
      )}
      {entry.changes.map((c, i) => {
        const style = categoryStyle(c.category);
        return (
          <Stack key={i} gap={4}>
            <Badge color={style.color} variant="light" w="fit-content">
              {style.label}
            </Badge>
            <List size="sm">
              {c.items.map((item, j) => (
                <List.Item key={j}>{item}</List.Item>
              ))}
            </List>
          </Stack>
        );
      })}
      {entry.youtubeUrl && isHttpsUrl(entry.youtubeUrl) && (
        <Anchor
          component="button"
          type="button"
          size="sm"
          onClick={() => openUrl(entry.youtubeUrl!)}
        >
          {entry.youtubeLabel || 'Watch tutorial'}
        </Anchor>
      )}
    </Stack>
  );
}

export function WhatsNewDialog({
  opened,
  entries,
  onClose,
  openUrl,
}: {
  opened: boolean;
  entries: ChangelogEntry[];
  /** Closing by any way marks the running version seen. */
  onClose: () => void;
  openUrl: (url: string) => void;
}) {
  const badge = (e: ChangelogEntry) => <Badge variant="outline">{`v${e.version}`}</Badge>;
  return (
    <Modal
      opened={opened}
      onClose={onClose}
      title="What's New"
      size="lg"
      data-vtl-managed-modal="whats-new"
    >
      <Stack gap="md">
        <Text size="sm">{`Here's what changed since your last update to ${PRODUCT_NAME}.`}</Text>
        {entries.length === 1 ? (
          <Stack gap="xs">
            <Group gap="xs">
              {badge(entries[0])}
              <Text size="sm" c="dimmed">
                {entries[0].date}
              </Text>
            </Group>
            <EntryBody entry={entries[0]} openUrl={openUrl} />
          </Stack>
        ) : (
          <Accordion multiple defaultValue={entries.map((e) => e.version)}>
            {entries.map((e) => (
              <Accordion.Item key={e.version} value={e.version}>
                <Accordion.Control>
                  <Group gap="xs">
                    {badge(e)}
                    <Text size="sm" fw={500}>
                      {e.highlight || `Version ${e.version}`}
                    </Text>
                    <Text size="xs" c="dimmed">
                      {e.date}
                    </Text>
                  </Group>
                </Accordion.Control>
                <Accordion.Panel>
                  <EntryBody entry={e} openUrl={openUrl} />
                </Accordion.Panel>
              </Accordion.Item>
            ))}
          </Accordion>
        )}
        <Group justify="flex-end">
          <Button variant="default" onClick={() => openUrl(CHANGELOG_PAGE_URL)}>
            Full Changelog
          </Button>
          <Button onClick={onClose}>Got It</Button>
        </Group>
      </Stack>
    </Modal>
  );
}
