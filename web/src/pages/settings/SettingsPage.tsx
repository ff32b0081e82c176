// The Settings page: a root list with the Preferences inline, and one page per section.
import { Box, Group, NavLink, Stack, Tabs, Text, Title } from '@mantine/core';
import { IconChevronRight } from '@tabler/icons-react';
import { useEffect, useRef, useState, useSyncExternalStore } from 'react';
import { useLocation, useNavigate } from 'react-router-dom';
import { accessibility } from '../../appearance/accessibility';
import { getAppVersion, getPlatform, BUILT_IN_VERSION } from '../../platform/appInfo';
import { isNativeShell } from '../../platform/bridge';
import { setPageHeader } from '../../shell/pageHeader';
import { useSizeClass } from '../../shell/hooks';
import { AboutSection } from './AboutSection';
import { HelpSection } from './HelpSection';
import { PreferencesSection } from './PreferencesSection';
import {
  groupedSections,
  nextLayout,
  readAddress,
  SECTIONS,
  type SettingsSection,
} from './settingsModel';

const OPENED_BY_SETTINGS = 'settingsSection';

function SectionBody({ id, platform }: { id: SettingsSection['id']; platform: string }) {
  if (id === 'help') return <HelpSection />;
  if (id === 'about') return <AboutSection platform={platform} />;
  return <PreferencesSection platform={platform} />;
}

export default function SettingsPage() {
  const location = useLocation();
  const navigate = useNavigate();
  const size = useSizeClass();
  const { fontScale } = useSyncExternalStore(accessibility.subscribe, accessibility.getSnapshot);
  const [platform, setPlatform] = useState('web');
  const [version, setVersion] = useState('');
  const rootRef = useRef<HTMLDivElement>(null);
  const [layout, setLayout] = useState<'stacked' | 'split'>('stacked');
  const { section, replaceWith } = readAddress(location.search);

  useEffect(() => {
    void getPlatform().then(setPlatform);
    void getAppVersion().then((v) => setVersion(isNativeShell() ? v : `${BUILT_IN_VERSION} (web)`));
  }, []);

  useEffect(() => {
    if (replaceWith !== null)
      navigate({ pathname: '/settings', search: replaceWith }, { replace: true });
  }, [replaceWith, navigate]);

  useEffect(() => {
    const el = rootRef.current;
    if (!el) return;
    let current: 'stacked' | 'split' | null = null;
    const measure = () => {
      current = nextLayout(
        current,
        el.getBoundingClientRect().width || window.innerWidth,
        fontScale,
        size === 'compact',
      );
      setLayout(current);
    };
    measure();
    const ro = typeof ResizeObserver !== 'undefined' ? new ResizeObserver(measure) : null;
    ro?.observe(el);
    return () => ro?.disconnect();
  }, [fontScale, size]);

  const open = (s: SettingsSection | null, viaList: boolean) => {
    const search = s ? `?page=${s.id}` : '';
    if (viaList)
      navigate({ pathname: '/settings', search }, { state: { [OPENED_BY_SETTINGS]: true } });
    else navigate({ pathname: '/settings', search }, { replace: true });
  };
  const openedBySettings =
    (location.state as Record<string, unknown> | null)?.[OPENED_BY_SETTINGS] === true;

  // While a section is open in the stacked layout the header shows it with a way back.
  useEffect(() => {
    if (layout === 'stacked' && section && section.id !== 'preferences') {
      setPageHeader({
        title: section.title,
        backLabel: 'Back to Settings',
        onBack: () => (openedBySettings ? navigate(-1) : open(null, false)),
      });
    } else setPageHeader(null);
    return () => setPageHeader(null);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [layout, section?.id, openedBySettings]);

  const footer = (
    <Text size="xs" c="dimmed" ta="center" p="md">
      {`Version ${version}`}
    </Text>
  );

  if (layout === 'split') {
    const current = section ?? SECTIONS[0];
    return (
      <Box ref={rootRef} p="md">
        <Tabs
          orientation="vertical"
          value={current.id}
          onChange={(v) => open(SECTIONS.find((s) => s.id === v) ?? null, false)}
        >
          <Tabs.List>
            {SECTIONS.map((s) => (
              <Tabs.Tab key={s.id} value={s.id}>
                {s.title}
              </Tabs.Tab>
            ))}
          </Tabs.List>
          {SECTIONS.map((s) => (
            <Tabs.Panel key={s.id} value={s.id} pl="lg">
              {s.id === current.id && <SectionBody id={s.id} platform={platform} />}
            </Tabs.Panel>
          ))}
        </Tabs>
        {footer}
      </Box>
    );
  }

  if (section && section.id !== 'preferences') {
    return (
      <Box ref={rootRef} p="md">
        <SectionBody id={section.id} platform={platform} />
      </Box>
    );
  }

  return (
    <Box ref={rootRef} p="md">
      <Title order={2} mb="md">
        Settings
      </Title>
      <Stack gap="lg">
        {groupedSections().map((g) => (
          <Stack key={g.group ?? 'none'} gap={4}>
            {g.group && (
              <Text size="xs" c="dimmed" fw={600}>
                {g.group}
              </Text>
            )}
            {g.sections.map((s) =>
              s.id === 'preferences' ? (
                <Box key={s.id}>
                  <Group justify="space-between">
                    <Title order={3}>{s.title}</Title>
                    <Text size="xs" c="dimmed">
                      {s.line}
                    </Text>
                  </Group>
                  <PreferencesSection platform={platform} />
                </Box>
              ) : (
                <NavLink
                  key={s.id}
                  component="button"
                  label={s.title}
                  description={s.line}
                  rightSection={<IconChevronRight size={16} />}
                  onClick={() => open(s, true)}
                />
              ),
            )}
          </Stack>
        ))}
      </Stack>
      {footer}
    </Box>
  );
}
