// The Guide: help for the control under the pointer, else the page's help, with links.
import { Anchor, Button, Drawer, Stack, Text, Title } from '@mantine/core';
import { useCurrentHelp } from '../platform/help';
import { DOCS_URL, VIDEOS_URL, openExternal } from '../platform/links';
import { pageHelp } from '../shell/pageHelp';
import { frameSlots } from './slots';

export function GuideContent({ path, go }: { path: string; go: (p: string) => void }) {
  const help = useCurrentHelp();
  const page = pageHelp(path);
  const shown = help ?? page;
  const tour = frameSlots.tourForRoute(path);
  const docsPage = page ? `${DOCS_URL}${path}` : DOCS_URL;
  return (
    <Stack gap="sm" p="md" aria-live="polite">
      {shown && (
        <>
          <Title order={4}>{shown.title}</Title>
          <Text size="sm">{shown.description}</Text>
        </>
      )}
      {!help && (
        <Text size="sm" c="dimmed">
          Hover over any tool or component to see helpful information here.
        </Text>
      )}
      {tour && (
        <Button variant="light" onClick={tour}>
          Tour This Tool
        </Button>
      )}
      <Anchor
        component="button"
        size="sm"
        onClick={() => void openExternal(docsPage).catch(() => {})}
      >
        Documentation
      </Anchor>
      <Anchor
        component="button"
        size="sm"
        onClick={() => void openExternal(VIDEOS_URL).catch(() => {})}
      >
        Video Tutorials
      </Anchor>
      <Anchor component="button" size="sm" onClick={() => go('/settings?page=help')}>
        Help &amp; Support
      </Anchor>
    </Stack>
  );
}

export function GuidePanel({ path, go }: { path: string; go: (p: string) => void }) {
  return (
    <aside
      aria-label="Guide"
      style={{ width: 280, borderLeft: '1px solid var(--kn-border)', overflowY: 'auto' }}
    >
      <Text fw={600} px="md" pt="md">
        Guide
      </Text>
      <GuideContent path={path} go={go} />
    </aside>
  );
}

export function GuideSheet({
  opened,
  onClose,
  path,
  go,
}: {
  opened: boolean;
  onClose: () => void;
  path: string;
  go: (p: string) => void;
}) {
  return (
    <Drawer
      opened={opened}
      onClose={onClose}
      position="bottom"
      title="Guide"
      size="60%"
      returnFocus
    >
      <GuideContent
        path={path}
        go={(p) => {
          onClose();
          go(p);
        }}
      />
      <Button fullWidth onClick={onClose}>
        Done
      </Button>
    </Drawer>
  );
}
