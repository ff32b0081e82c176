// The current theme with its swatches, and the dialog to choose another.
import {
  Badge,
  Box,
  Button,
  Card,
  Group,
  Modal,
  SegmentedControl,
  SimpleGrid,
  Stack,
  Text,
  UnstyledButton,
  useMantineColorScheme,
} from '@mantine/core';
import { IconCheck } from '@tabler/icons-react';
import { useState } from 'react';
import { useTheme } from '../../appearance/ThemeContext';
import type { ThemeDefinition } from '../../appearance/themes';

function schemeBadge(t: ThemeDefinition) {
  const s = t.metadata.colorScheme;
  return s === 'auto' ? 'Light and Dark' : s === 'light' ? 'Light' : 'Dark';
}

function Swatches({ t }: { t: ThemeDefinition }) {
  return (
    <Group gap={4}>
      {t.metadata.swatchColors.map((c) => (
        <Box
          key={c}
          w={16}
          h={16}
          style={{ background: c, borderRadius: 4, border: '1px solid var(--kn-border)' }}
        />
      ))}
    </Group>
  );
}

export function ThemePicker({ onChange }: { onChange: (id: string) => void }) {
  const { activeTheme, availableThemes, setThemeId } = useTheme();
  const { colorScheme, setColorScheme } = useMantineColorScheme();
  const [open, setOpen] = useState(false);
  const choose = (id: string) => {
    setThemeId(id);
    onChange(id);
  };
  return (
    <Stack gap="xs">
      <Card withBorder padding="sm">
        <Group justify="space-between" wrap="nowrap">
          <Stack gap={4}>
            <Group gap="xs">
              <Text fw={600} data-testid="current-theme">
                {activeTheme.metadata.name}
              </Text>
              <Badge size="xs" variant="light">
                {schemeBadge(activeTheme)}
              </Badge>
            </Group>
            <Text size="sm" c="dimmed">
              {activeTheme.metadata.description}
            </Text>
            <Swatches t={activeTheme} />
          </Stack>
          <Button variant="default" onClick={() => setOpen(true)}>
            Change Theme
          </Button>
        </Group>
      </Card>
      {activeTheme.metadata.colorScheme === 'auto' && (
        <Stack gap={4}>
          <Text size="sm" fw={500}>
            Light or Dark
          </Text>
          <SegmentedControl
            value={colorScheme}
            onChange={(v) => setColorScheme(v as 'auto' | 'light' | 'dark')}
            data={[
              { value: 'auto', label: 'System' },
              { value: 'light', label: 'Light' },
              { value: 'dark', label: 'Dark' },
            ]}
          />
        </Stack>
      )}
      <Modal
        opened={open}
        onClose={() => setOpen(false)}
        title="Choose a Theme"
        size="xl"
        closeButtonProps={{ 'aria-label': 'Close Theme Chooser' }}
        data-vtl-managed-modal="theme-chooser"
      >
        <SimpleGrid cols={{ base: 1, sm: 2, md: 3 }}>
          {availableThemes.map((t) => {
            const selected = t.metadata.id === activeTheme.metadata.id;
            return (
              <UnstyledButton
                key={t.metadata.id}
                aria-label={`Select ${t.metadata.name} theme`}
                aria-pressed={selected}
                onClick={() => choose(t.metadata.id)}
              >
                <Card
                  withBorder
                  padding="sm"
                  style={selected ? { borderColor: 'var(--kn-primary)' } : undefined}
                >
                  <Group justify="space-between">
                    <Text fw={600}>{t.metadata.name}</Text>
                    {selected && <IconCheck size={16} />}
                  </Group>
                  <Badge size="xs" variant="light" w="fit-content">
                    {schemeBadge(t)}
                  </Badge>
                  <Text size="xs" c="dimmed" lineClamp={2}>
                    {t.metadata.description}
                  </Text>
                  <Swatches t={t} />
                </Card>
              </UnstyledButton>
            );
          })}
        </SimpleGrid>
        <Group justify="flex-end" mt="md">
          <Button onClick={() => setOpen(false)}>Done</Button>
        </Group>
      </Modal>
    </Stack>
  );
}
