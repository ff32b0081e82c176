// The Guide: help for the control under the pointer, else the page's help, with links.
import { Anchor, Button, Drawer, Stack, Text, Title, Tooltip } from '@mantine/core';
import { helpProps, useCurrentHelp } from '../platform/help';
import { DOCS_URL, VIDEOS_URL, openExternal } from '../platform/links';
import { usePageHelp } from '../shell/pageHelp';
import { frameSlots } from './slots';
import { coarsePointer } from '../platform/pointer';

export function GuideContent({ path, go }: { path: string; go: (p: string) => void }) {
  const help = useCurrentHelp();
  const page = usePageHelp(path);
  const shown = help ?? page;
  const tour = frameSlots.tourForRoute(path);
  const docsPage = page ? `${DOCS_URL}${path}` : DOCS_URL;
  return (
    <Stack gap="sm" p="md" aria-live="polite">
      {/* Above the help text: hovering it changes that text, which must not move the button out
          from under the pointer between press and release. */}
      {tour && (
        <Button
          variant="light"
          onClick={tour}
          {...helpProps(
            'Tour This Tool',
            'Take a short guided tour of the main controls on this page.',
          )}
        >
          Tour This Tool
        </Button>
      )}
      {shown && (
        <>
          <Title order={4}>{shown.title}</Title>
          <Text size="sm">{shown.description}</Text>
        </>
      )}
      {!help && (
        <Text size="sm" c="dimmed">
          {coarsePointer()
            ? 'Tap Documentation or Video Tutorials below to learn how each tool works.'
            : 'Hover over any tool or component to see helpful information here.'}
        </Text>
      )}
      {path.startsWith('/sample-editor') && <FindingSamples />}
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

const SAMPLE_SOURCES: { group: string; sources: { name: string; url: string; tip: string }[] }[] = [
  {
    group: 'Instruments & Multisamples',
    sources: [
      {
        name: 'Pianobook',
        url: 'https://www.pianobook.co.uk',
        tip: 'Free sampled instruments made by a community of musicians.',
      },
      {
        name: 'Philharmonia Orchestra',
        url: 'https://philharmonia.co.uk/resources/sound-samples/',
        tip: 'Single notes of every orchestral instrument.',
      },
      {
        name: 'SampleFocus',
        url: 'https://samplefocus.com',
        tip: 'Community-rated one shots and loops.',
      },
    ],
  },
  {
    group: 'General Sound Libraries',
    sources: [
      {
        name: 'Freesound',
        url: 'https://freesound.org',
        tip: 'A huge collaborative library of recordings.',
      },
      {
        name: 'BBC Sound Effects',
        url: 'https://sound-effects.bbcrewind.co.uk',
        tip: 'Archive sound effects from the BBC.',
      },
      { name: 'SampleSwap', url: 'https://sampleswap.org', tip: 'Free samples, loops and breaks.' },
    ],
  },
  {
    group: 'Loops & One Shots',
    sources: [
      {
        name: 'Looperman',
        url: 'https://www.looperman.com',
        tip: 'Loops and acapellas shared by producers.',
      },
      {
        name: 'Internet Archive Audio',
        url: 'https://archive.org/details/audio',
        tip: 'Public-domain recordings of every kind.',
      },
      {
        name: 'NASA Sound Library',
        url: 'https://www.nasa.gov/audio-and-ringtones/',
        tip: 'Sounds from space missions.',
      },
    ],
  },
];

function FindingSamples() {
  return (
    <Stack gap={4}>
      <Text fw={600} size="sm">
        Finding Samples
      </Text>
      <Text size="sm" c="dimmed">
        Looking for sounds to use? These free resources are a great place to start.
      </Text>
      {SAMPLE_SOURCES.map((g) => (
        <Stack key={g.group} gap={0}>
          <Text size="xs" fw={600}>
            {g.group}
          </Text>
          {g.sources.map((src) => (
            <Tooltip key={src.name} label={src.tip}>
              <Anchor
                component="button"
                size="xs"
                w="fit-content"
                onClick={() => void openExternal(src.url).catch(() => {})}
              >
                {src.name}
              </Anchor>
            </Tooltip>
          ))}
        </Stack>
      ))}
    </Stack>
  );
}

export function GuidePanel({ path, go }: { path: string; go: (p: string) => void }) {
  return (
    <aside
      aria-label="Guide"
      data-tour="welcome.guide"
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
      <div data-tour="welcome.guide-sheet">
        <GuideContent
          path={path}
          go={(p) => {
            onClose();
            go(p);
          }}
        />
      </div>
      <Button fullWidth onClick={onClose}>
        Done
      </Button>
    </Drawer>
  );
}
