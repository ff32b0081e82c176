// The stems of a result (and the instrumental once saved): a table on wide windows, cards on
// narrow ones. Each row ticks, mutes and solos (stems only), plays alone, opens in the Sample
// Editor, and offers the Batch Processor and a WAV export from its menu.
import {
  ActionIcon,
  Button,
  Checkbox,
  Group,
  Menu,
  Paper,
  Stack,
  Table,
  Text,
} from '@mantine/core';
import { useElementSize } from '@mantine/hooks';
import { IconDots } from '@tabler/icons-react';
import { INSTRUMENTAL_KEY, type ResultItem } from '../../stems';
import { StemThumbnail } from './StemThumbnail';

export interface StemListProps {
  items: ResultItem[];
  narrow: boolean;
  ticked: ReadonlySet<string>;
  muted: ReadonlySet<string>;
  soloed: ReadonlySet<string>;
  auditioned: string | null;
  thumbs: Record<string, Float32Array>;
  thumbFailed: Record<string, boolean>;
  errors: Record<string, string>;
  onTick: (key: string) => void;
  onMute: (key: string) => void;
  onSolo: (key: string) => void;
  onPlay: (key: string) => void;
  onEdit: (item: ResultItem) => void;
  onSend: (key: string) => void;
  onExport: (item: ResultItem) => void;
}

function parts(p: StemListProps, item: ResultItem) {
  const { key, label } = item;
  const mixable = key !== INSTRUMENTAL_KEY;
  const playing = p.auditioned === key;
  return {
    tick: (
      <Checkbox
        aria-label={`Select ${label}`}
        checked={p.ticked.has(key)}
        onChange={() => p.onTick(key)}
      />
    ),
    name: (
      <div>
        <Text fw={500} size="sm">
          {label}
        </Text>
        {!mixable && (
          <Text size="xs" c="dimmed">
            Everything except vocals
          </Text>
        )}
      </div>
    ),
    waveform: (
      <div>
        <StemThumbnail
          pairs={p.thumbs[key] ?? null}
          failed={p.thumbFailed[key] === true}
          progress={null}
        />
        {p.errors[key] && (
          <Text size="xs" c="red">
            {p.errors[key]}
          </Text>
        )}
      </div>
    ),
    mix: mixable ? (
      <Group gap={4} wrap="nowrap">
        <Button
          size="xs"
          variant={p.muted.has(key) ? 'filled' : 'default'}
          aria-pressed={p.muted.has(key)}
          aria-label={`Mute ${label}`}
          onClick={() => p.onMute(key)}
        >
          Mute
        </Button>
        <Button
          size="xs"
          variant={p.soloed.has(key) ? 'filled' : 'default'}
          aria-pressed={p.soloed.has(key)}
          aria-label={`Solo ${label}`}
          onClick={() => p.onSolo(key)}
        >
          Solo
        </Button>
      </Group>
    ) : null,
    actions: (
      <Group gap={4} wrap="nowrap">
        <Button
          size="xs"
          variant={playing ? 'filled' : 'default'}
          aria-label={`${playing ? 'Pause' : 'Play'} ${label.toLowerCase()}`}
          title="Play just this stem"
          onClick={() => p.onPlay(key)}
        >
          {playing ? 'Pause' : 'Play'}
        </Button>
        <Button
          size="xs"
          variant="default"
          aria-label={`Open ${label} in the Sample Editor`}
          onClick={() => p.onEdit(item)}
        >
          Edit
        </Button>
        <Menu position="bottom-end">
          <Menu.Target>
            <ActionIcon variant="subtle" aria-label={`More Actions for ${label}`}>
              <IconDots size={16} />
            </ActionIcon>
          </Menu.Target>
          <Menu.Dropdown>
            <Menu.Item
              aria-label={`Send ${label} to the Batch Processor`}
              onClick={() => p.onSend(key)}
            >
              Send to Batch Processor
            </Menu.Item>
            <Menu.Item aria-label={`Export WAV of ${label}`} onClick={() => p.onExport(item)}>
              Export WAV
            </Menu.Item>
          </Menu.Dropdown>
        </Menu>
      </Group>
    ),
  };
}

function StemTable(p: StemListProps) {
  const { ref, width } = useElementSize();
  // The table's own width decides: no "#" below 700 px, Mix under the name below 520 px.
  const numbered = width >= 700;
  const mixColumn = width >= 520;
  return (
    <div ref={ref}>
      <Table verticalSpacing={6} aria-label="Stems">
        <Table.Thead>
          <Table.Tr>
            {numbered && <Table.Th>#</Table.Th>}
            <Table.Th aria-label="Select" />
            <Table.Th>Stem</Table.Th>
            <Table.Th>Waveform</Table.Th>
            {mixColumn && <Table.Th>Mix</Table.Th>}
            <Table.Th>Actions</Table.Th>
          </Table.Tr>
        </Table.Thead>
        <Table.Tbody>
          {p.items.map((item, i) => {
            const x = parts(p, item);
            return (
              <Table.Tr key={item.key} data-stem={item.key}>
                {numbered && <Table.Td>{i + 1}</Table.Td>}
                <Table.Td>{x.tick}</Table.Td>
                <Table.Td>
                  <Stack gap={4}>
                    {x.name}
                    {!mixColumn && x.mix}
                  </Stack>
                </Table.Td>
                <Table.Td w="40%">{x.waveform}</Table.Td>
                {mixColumn && <Table.Td>{x.mix}</Table.Td>}
                <Table.Td>{x.actions}</Table.Td>
              </Table.Tr>
            );
          })}
        </Table.Tbody>
      </Table>
    </div>
  );
}

function StemCards(p: StemListProps) {
  return (
    <Stack gap="xs">
      {p.items.map((item) => {
        const x = parts(p, item);
        return (
          <Paper key={item.key} withBorder p="sm" data-stem={item.key}>
            <Stack gap={6}>
              <Group gap="xs" wrap="nowrap">
                {x.tick}
                {x.name}
              </Group>
              {x.waveform}
              <Group justify="space-between" gap="xs">
                {x.mix ?? <span />}
                {x.actions}
              </Group>
            </Stack>
          </Paper>
        );
      })}
    </Stack>
  );
}

export function StemList(p: StemListProps) {
  return p.narrow ? <StemCards {...p} /> : <StemTable {...p} />;
}
