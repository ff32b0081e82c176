// The Insights page: loads the library and the activity log, computes everything in the page and
// shows it, with the Year in Review and its share cards. Nothing computed here leaves the page.
import {
  Alert,
  Badge,
  Button,
  Card,
  Group,
  Paper,
  SimpleGrid,
  Stack,
  Text,
  Title,
} from '@mantine/core';
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { useNavigate } from 'react-router-dom';
import { errorMessage } from '../../platform/errors';
import { log } from '../../platform/log';
import {
  loadInsights,
  type InsightsData,
  type InsightsSources,
} from '../../projects/insights/load';
import { noteInsightsSeen } from '../../onboarding/checklist';
import { eventLog, projectLibrary } from '../../projects/services';
import { WEEKDAYS } from '../../projects/insights/temporal';
import type { ReviewCard } from '../../projects/insights/yearInReview';
import { bannerWords } from '../../projects/insights/yearInReview';
import {
  closeBanner,
  computeInsights,
  offeredBannerYear,
  takePrivateNotice,
  type Insights,
} from './insightsModel';
import { ShareModal } from './ShareModal';

type State =
  { kind: 'loading' } | { kind: 'failed'; message: string } | { kind: 'ready'; data: InsightsData };

const pct = (v: number) => `${Math.round(v * 100)}%`;

function Section({ title, children }: { title: string; children: React.ReactNode }) {
  return (
    <Paper withBorder p="md" radius="md" component="section" aria-label={title}>
      <Title order={3} size="h4" mb="xs">
        {title}
      </Title>
      {children}
    </Paper>
  );
}

function Heatmap({ insights }: { insights: Insights }) {
  const t = insights.temporal;
  const max = Math.max(1, ...t.cells.map((c) => c.count));
  return (
    <Stack gap={4}>
      <div
        role="img"
        aria-label="Activity over the last 53 weeks"
        style={{
          display: 'grid',
          gridTemplateRows: 'repeat(7, 9px)',
          gridAutoFlow: 'column',
          gap: 2,
        }}
      >
        {t.cells.map((c) => (
          <div
            key={c.day}
            title={`${new Date(c.day).toDateString()}: ${c.count}`}
            style={{
              width: 9,
              height: 9,
              borderRadius: 2,
              background:
                c.count === 0
                  ? 'var(--mantine-color-gray-3)'
                  : `rgba(64, 160, 96, ${0.3 + (0.7 * c.count) / max})`,
            }}
          />
        ))}
      </div>
      <Text size="sm">{t.words}</Text>
      {t.peakHour !== null && t.peakWeekday !== null ? (
        <Text
          size="xs"
          c="dimmed"
        >{`Peak hour ${t.peakHour}:00 · Peak day ${WEEKDAYS[t.peakWeekday]}`}</Text>
      ) : null}
    </Stack>
  );
}

function YearInReview({
  insights,
  onShare,
  onCardSeen,
}: {
  insights: Insights;
  onShare: (c: ReviewCard) => void;
  onCardSeen: (i: number) => void;
}) {
  const seen = useRef(new Set<number>());
  const refs = useRef<(HTMLDivElement | null)[]>([]);
  useEffect(() => {
    const mark = (i: number) => {
      if (seen.current.has(i)) return;
      seen.current.add(i);
      onCardSeen(i);
    };
    if (typeof IntersectionObserver === 'undefined') {
      insights.review.cards.forEach((_, i) => mark(i));
      return;
    }
    const observer = new IntersectionObserver((entries) => {
      for (const e of entries)
        if (e.isIntersecting) mark(Number((e.target as HTMLElement).dataset.index));
    });
    refs.current.forEach((el) => el && observer.observe(el));
    return () => observer.disconnect();
  }, [insights, onCardSeen]);
  return (
    <SimpleGrid cols={{ base: 1, sm: 2 }}>
      {insights.review.cards.map((card, i) => (
        <Card
          key={card.key}
          withBorder
          ref={(el) => {
            refs.current[i] = el;
          }}
          data-index={i}
          data-testid={`review-card-${card.key}`}
        >
          <Text fw={600}>{card.title}</Text>
          {card.lines.map((line, j) => (
            <Text key={j} size="sm">
              {line}
            </Text>
          ))}
          <Group mt="xs">
            <Button size="xs" variant="light" onClick={() => onShare(card)}>
              Share
            </Button>
          </Group>
        </Card>
      ))}
    </SimpleGrid>
  );
}

export function InsightsView({
  insights,
  now,
  logEvent,
}: {
  insights: Insights;
  now: number;
  logEvent: (type: string, payload?: Record<string, unknown>) => void;
}) {
  const navigate = useNavigate();
  const [privateNotice] = useState(() => takePrivateNotice());
  const [bannerYear, setBannerYear] = useState(() => offeredBannerYear(now));
  const [reviewOpen, setReviewOpen] = useState(false);
  const [sharing, setSharing] = useState<ReviewCard | null>(null);
  const onCardSeen = useCallback(
    (cardIndex: number) => logEvent('wrapped_card_viewed', { cardIndex }),
    [logEvent],
  );
  const openReview = () => {
    setReviewOpen(true);
    logEvent('wrapped_opened');
    if (bannerYear !== null) closeBanner(bannerYear, 'opened');
    setBannerYear(null);
  };
  const i = insights;
  return (
    <Stack p="md" gap="md">
      <Group justify="space-between">
        <Title order={2}>Insights</Title>
        <Button variant="light" onClick={openReview} data-tour="insights.wrapped">
          Your Year in Beats
        </Button>
      </Group>
      <Text size="sm" c="dimmed" data-tour="insights.privacy">
        All analysis runs locally. Nothing leaves your device.
      </Text>
      {privateNotice ? (
        <Alert title="Insights is private">
          All analysis runs locally. Nothing leaves your device.
        </Alert>
      ) : null}
      {bannerYear !== null ? (
        <Alert
          withCloseButton
          onClose={() => {
            closeBanner(bannerYear, 'dismissed');
            setBannerYear(null);
          }}
        >
          <Group justify="space-between">
            <Text size="sm">{bannerWords(bannerYear).text}</Text>
            <Button size="xs" onClick={openReview}>
              {bannerWords(bannerYear).action}
            </Button>
          </Group>
        </Alert>
      ) : null}
      {reviewOpen ? (
        <Section title="Your Year in Beats">
          <YearInReview insights={i} onShare={setSharing} onCardSeen={onCardSeen} />
        </Section>
      ) : null}
      <SimpleGrid cols={{ base: 1, md: 2 }} data-tour="insights.tabs">
        <Section title="Sound DNA">
          <Text size="sm">{i.dna.words}</Text>
          {i.dna.sounds.map((s) => (
            <Group key={s.id} justify="space-between" data-testid="dna-sound">
              <Text size="sm">{i.nameOf(s.id)}</Text>
              <Badge variant="light">{pct(s.share)}</Badge>
            </Group>
          ))}
        </Section>
        <Section title="Sound Usage">
          {i.topSounds.map((s) => (
            <Group key={s.id} justify="space-between">
              <Text size="sm">{s.name}</Text>
              <Text
                size="sm"
                c="dimmed"
              >{`${s.projects} ${s.projects === 1 ? 'project' : 'projects'}`}</Text>
            </Group>
          ))}
          <Text size="sm" mt="xs">
            {i.untouched}
          </Text>
          <Button size="xs" variant="subtle" onClick={() => navigate('/file-manager')}>
            Explore Factory Sounds
          </Button>
        </Section>
        <Section title="Mixing">
          <Text size="sm">{i.mixing.words}</Text>
          {i.mixing.groups.map((g) => (
            <Text key={g.group} size="xs" c="dimmed">
              {`Group ${g.group}: fader ${g.medianFader === null ? '–' : pct(g.medianFader)}, send ${g.medianSend === null ? '–' : pct(g.medianSend)}`}
            </Text>
          ))}
        </Section>
        <Section title="FX Habits">
          <Text size="sm">{i.fx.words}</Text>
          {i.fx.types.slice(0, 4).map((t) => (
            <Text key={t.type} size="xs" c="dimmed">{`${t.name}: ${pct(t.share)}`}</Text>
          ))}
        </Section>
        <Section title="Activity">
          <Heatmap insights={i} />
        </Section>
        <Section title="Structure">
          <Text size="sm">{`${i.structure.projects} projects · ${i.structure.patterns} patterns · ${i.structure.scenes} scenes · ${i.structure.notes} notes`}</Text>
          {i.structure.rows.map((r) => (
            <Text key={r.label} size="xs" c="dimmed">{`${r.label}: ${r.value}`}</Text>
          ))}
        </Section>
        <Section title="Tempo">
          {i.tempo.bins.map((b) => (
            <Text key={b.start} size="xs">{`${b.label}: ${b.count}`}</Text>
          ))}
          {i.tempo.mean !== null ? (
            <Text
              size="xs"
              c="dimmed"
            >{`Most common ${i.tempo.commonRange} · mean ${i.tempo.mean.toFixed(1)} · ${i.tempo.min}–${i.tempo.max} BPM`}</Text>
          ) : null}
          <Text size="sm" mt="xs">
            {i.tightest.words}
          </Text>
        </Section>
        <Section title="Producer Personality">
          <Text fw={600}>{i.personality.name}</Text>
          <Text size="sm">{i.personality.sentence}</Text>
          {i.personality.progress ? (
            <Badge variant="outline">{i.personality.progress}</Badge>
          ) : null}
          <Text
            size="xs"
            c="dimmed"
          >{`Wetness ${pct(i.personality.wetness)} · Density ${pct(i.personality.density)} · Focus ${pct(i.personality.concentration)} · Looseness ${pct(i.personality.looseness)}`}</Text>
        </Section>
      </SimpleGrid>
      <ShareModal card={sharing} onClose={() => setSharing(null)} />
    </Stack>
  );
}

export function InsightsScreen({
  sources,
  now,
}: {
  sources: InsightsSources & {
    events: { logEvent(type: string, payload?: Record<string, unknown>): Promise<void> };
  };
  now: () => number;
}) {
  const navigate = useNavigate();
  const [state, setState] = useState<State>({ kind: 'loading' });
  useEffect(() => {
    let live = true;
    loadInsights(sources).then(
      (data) => live && setState({ kind: 'ready', data }),
      (e: unknown) => {
        log('error', `[Insights] loadData failed: ${errorMessage(e)}`);
        if (live) setState({ kind: 'failed', message: errorMessage(e) });
      },
    );
    return () => {
      live = false;
    };
  }, [sources]);
  const at = useMemo(() => now(), [now]);
  const insights = useMemo(
    () => (state.kind === 'ready' ? computeInsights(state.data, at) : null),
    [state, at],
  );
  const logEvent = useCallback(
    (type: string, payload?: Record<string, unknown>) =>
      void sources.events.logEvent(type, payload),
    [sources],
  );
  if (state.kind === 'loading') return <Text p="md">Loading Insights…</Text>;
  if (state.kind === 'failed')
    return (
      <Alert m="md" color="red" title="Could Not Load Insights">
        {state.message}
      </Alert>
    );
  if (!insights || insights.projectCount === 0)
    return (
      <Stack p="md" align="center" data-tour="insights.tabs">
        <Title order={3}>No Stats Yet</Title>
        <Text>Import a project to start seeing your stats.</Text>
        <Button onClick={() => navigate('/project-library')}>Open Project Library</Button>
      </Stack>
    );
  return <InsightsView insights={insights} now={at} logEvent={logEvent} />;
}

const SOURCES = { library: projectLibrary, events: eventLog };
const clock = () => Date.now();

export default function InsightsPage() {
  // The Getting Started checklist counts a visit to this page.
  useEffect(() => noteInsightsSeen(), []);
  return <InsightsScreen sources={SOURCES} now={clock} />;
}
