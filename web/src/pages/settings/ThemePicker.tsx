// The current theme with its swatches, and the dialog to choose another.
import {
  Badge,
  Box,
  Button,
  Card,
  Group,
  Modal,
  SegmentedControl,
  Select,
  SimpleGrid,
  Stack,
  Text,
  UnstyledButton,
  useMantineColorScheme,
} from '@mantine/core';
import { IconCheck, IconDeviceDesktop, IconMoon, IconSun } from '@tabler/icons-react';
import { useEffect, useRef, useState } from 'react';
import { useTheme } from '../../appearance/ThemeContext';
import type { ThemeDefinition } from '../../appearance/themes';
import { schemeControlLayout } from './settingsModel';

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

const SCHEMES = [
  { value: 'auto', label: 'System', Icon: IconDeviceDesktop },
  { value: 'light', label: 'Light', Icon: IconSun },
  { value: 'dark', label: 'Dark', Icon: IconMoon },
] as const;

/** "Light or Dark": icon beside label, icon above label, or a select, as the width allows. */
function SchemeControl() {
  const { colorScheme, setColorScheme } = useMantineColorScheme();
  const boxRef = useRef<HTMLDivElement>(null);
  const labelsRef = useRef<HTMLDivElement>(null);
  const [layout, setLayout] = useState<'inline' | 'stacked' | 'select'>('inline');
  useEffect(() => {
    const box = boxRef.current;
    const labels = labelsRef.current;
    if (!box || !labels || typeof ResizeObserver === 'undefined') return;
    const ro = new ResizeObserver(() => {
      const widest = Math.max(
        ...[...labels.children].map((c) => (c as HTMLElement).getBoundingClientRect().width),
      );
      // A control not laid out yet keeps its form.
      if (box.clientWidth > 0 && widest > 0)
        setLayout(schemeControlLayout(box.clientWidth, widest));
    });
    ro.observe(box);
    return () => ro.disconnect();
  }, []);
  const choose = (v: string | null) => v && setColorScheme(v as 'auto' | 'light' | 'dark');
  return (
    <Box ref={boxRef} pos="relative">
      {/* The labels as the control draws them, measured out of sight. */}
      <Box
        ref={labelsRef}
        aria-hidden
        pos="absolute"
        style={{ visibility: 'hidden', pointerEvents: 'none', whiteSpace: 'nowrap' }}
      >
        {SCHEMES.map((o) => (
          <Text key={o.value} size="sm" fw={500} span style={{ position: 'absolute' }}>
            {o.label}
          </Text>
        ))}
      </Box>
      {layout === 'select' ? (
        <Select
          aria-label="Light or Dark"
          value={colorScheme}
          allowDeselect={false}
          onChange={choose}
          data={SCHEMES.map((o) => ({ value: o.value, label: o.label }))}
        />
      ) : (
        <SegmentedControl
          fullWidth
          aria-label="Light or Dark"
          value={colorScheme}
          onChange={choose}
          data={SCHEMES.map(({ value, label, Icon }) => ({
            value,
            label: (
              <Stack
                gap={layout === 'inline' ? 6 : 2}
                align="center"
                justify="center"
                style={{ flexDirection: layout === 'inline' ? 'row' : 'column' }}
              >
                <Icon size={14} aria-hidden />
                <span>{label}</span>
              </Stack>
            ),
          }))}
        />
      )}
    </Box>
  );
}

export function ThemePicker({ onChange }: { onChange: (id: string) => void }) {
  const { activeTheme, availableThemes, setThemeId } = useTheme();
  const [open, setOpen] = useState(false);
  const choose = (id: string) => {
    setThemeId(id);
    onChange(id);
  };
  return (
    <Stack gap="xs">
      <Card withBorder padding="sm">
        <Group justify="space-between" wrap="nowrap">
          {/* The description gives way; the button keeps its whole label. */}
          <Stack gap={4} miw={0} style={{ flex: 1 }}>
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
          <Button variant="default" style={{ flexShrink: 0 }} onClick={() => setOpen(true)}>
            Change Theme
          </Button>
        </Group>
      </Card>
      {activeTheme.metadata.colorScheme === 'auto' && (
        <Stack gap={4}>
          <Text size="sm" fw={500}>
            Light or Dark
          </Text>
          <SchemeControl />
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
