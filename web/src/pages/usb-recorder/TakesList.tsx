// The list of finished takes, newest first, with play, trim and the row's menu.
import { ActionIcon, Badge, Button, Group, Menu, Paper, Stack, Text, Title } from '@mantine/core';
import { IconDots, IconPlayerPauseFilled, IconPlayerPlayFilled } from '@tabler/icons-react';
import { clockText, createdText, formatText } from '../../recorder/display';
import type { TakeRecord } from '../../recorder/takesIndex';

export type TakeAction = 'play' | 'trim' | 'library' | 'export' | 'editor' | 'rename' | 'delete';

export function TakesList(props: {
  takes: TakeRecord[];
  playing: string | null;
  busy: ReadonlySet<string>;
  can: { library: boolean; editor: boolean };
  onAction: (action: TakeAction, take: TakeRecord) => void;
}) {
  const shown = props.takes.filter((t) => t.state === 'done' && !t.deleted);
  return (
    <Stack gap="xs">
      <Title order={3} size="h5">
        Takes
      </Title>
      {shown.length === 0 && (
        <Text c="dimmed">
          No takes yet. Press Record, play something on your device, then press Stop.
        </Text>
      )}
      {shown.map((t) => {
        const playing = props.playing === t.id;
        const busy = props.busy.has(t.id);
        return (
          <Paper key={t.id} withBorder p="xs" data-testid="take-row" aria-busy={busy}>
            <Group justify="space-between" wrap="nowrap">
              <Group gap="sm" wrap="nowrap">
                <ActionIcon
                  variant="light"
                  aria-label={`${playing ? 'Pause' : 'Play'} ${t.name}`}
                  disabled={busy}
                  onClick={() => props.onAction('play', t)}
                >
                  {playing ? (
                    <IconPlayerPauseFilled size={16} />
                  ) : (
                    <IconPlayerPlayFilled size={16} />
                  )}
                </ActionIcon>
                <Stack gap={0}>
                  <Group gap={6}>
                    <Text fw={500}>{t.name}</Text>
                    {t.recovered && <Badge size="xs">Recovered</Badge>}
                    {t.interrupted && (
                      <Badge size="xs" color="yellow">
                        Ended Early
                      </Badge>
                    )}
                  </Group>
                  <Text size="xs" c="dimmed">
                    {clockText(t.sampleRate > 0 ? t.frames / t.sampleRate : 0)} ·{' '}
                    {createdText(t.createdAt)} · {formatText(t.channels, t.sampleRate)}
                  </Text>
                </Stack>
              </Group>
              <Group gap={4} wrap="nowrap">
                <Button
                  size="xs"
                  variant="subtle"
                  aria-label={`Trim and Fade ${t.name}`}
                  disabled={busy}
                  onClick={() => props.onAction('trim', t)}
                >
                  Trim
                </Button>
                <Menu position="bottom-end">
                  <Menu.Target>
                    <ActionIcon
                      variant="subtle"
                      aria-label={`More Actions for ${t.name}`}
                      disabled={busy}
                    >
                      <IconDots size={16} />
                    </ActionIcon>
                  </Menu.Target>
                  <Menu.Dropdown>
                    {props.can.library && (
                      <Menu.Item onClick={() => props.onAction('library', t)}>
                        Save to Library
                      </Menu.Item>
                    )}
                    <Menu.Item onClick={() => props.onAction('export', t)}>Export WAV</Menu.Item>
                    {props.can.editor && (
                      <Menu.Item onClick={() => props.onAction('editor', t)}>
                        Open in Sample Editor
                      </Menu.Item>
                    )}
                    <Menu.Item onClick={() => props.onAction('rename', t)}>Rename</Menu.Item>
                    <Menu.Divider />
                    <Menu.Item color="red" onClick={() => props.onAction('delete', t)}>
                      Delete
                    </Menu.Item>
                  </Menu.Dropdown>
                </Menu>
              </Group>
            </Group>
          </Paper>
        );
      })}
    </Stack>
  );
}
