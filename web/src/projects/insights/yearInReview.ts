// "Your Year in Beats": the window it looks at, the year's statistics, its cards with their
// share captions, and when the banner offers it. Dates are local; the clock is passed in.
import { GROUP_IDS } from '../codec/types';
import type { ActivityEvent } from '../activity/eventLog';
import { tightestBeat } from './beats';
import type { ProjectFacts } from './facts';
import { EFFECT_NAMES } from './mixing';
import { personality, PERSONALITIES } from './personality';
import { soundDisplayName } from './facts';
import { soundDna } from './soundUsage';
import { activityMoments } from './temporal';
import { plural } from '../../platform/plural';

const DAY = 86_400_000;
const MIN_DAYS_FOR_YEAR = 30;
export const SHARE_ENDING = 'Made with Kestrin.';

const dayKey = (t: number) => {
  const d = new Date(t);
  return `${d.getFullYear()}-${d.getMonth()}-${d.getDate()}`;
};
const yearStart = (year: number) => new Date(year, 0, 1).getTime();

export interface ReviewWindow {
  year: number;
  /** The calendar year, or the whole lifetime when the year is thin. */
  kind: 'year' | 'lifetime';
  from: number;
  until: number;
}

export function reviewWindow(facts: readonly ProjectFacts[], now: number): ReviewWindow {
  const year = new Date(now).getFullYear();
  const from = yearStart(year);
  const until = yearStart(year + 1);
  const days = new Set(
    facts
      .filter((f) => f.modifiedAt >= from && f.modifiedAt < until)
      .map((f) => dayKey(f.modifiedAt)),
  );
  return days.size >= MIN_DAYS_FOR_YEAR
    ? { year, kind: 'year', from, until }
    : { year, kind: 'lifetime', from: -Infinity, until: Infinity };
}

const within = (w: { from: number; until: number }, t: number) => t >= w.from && t < w.until;

export interface YearStats {
  events: number;
  projectsAdded: number;
  samplesUploaded: number;
  stemsExported: number;
  liveSetsExported: number;
  multisamplesCreated: number;
  activeDays: number;
  longestStreak: number;
  firstActivity: number | null;
  lastActivity: number | null;
}

const numberOr = (v: unknown, fallback: number) =>
  typeof v === 'number' && Number.isFinite(v) && v >= 0 ? v : fallback;

export function yearStats(
  facts: readonly ProjectFacts[],
  events: readonly ActivityEvent[],
  w: { from: number; until: number },
): YearStats {
  const inWindow = events.filter((e) => within(w, e.timestamp));
  const of = (type: string) => inWindow.filter((e) => e.type === type);
  const moments = activityMoments(facts, inWindow).filter((t) => within(w, t));
  const days = [
    ...new Set(
      moments.map((t) => {
        const d = new Date(t);
        d.setHours(0, 0, 0, 0);
        return d.getTime();
      }),
    ),
  ].sort((a, b) => a - b);
  let longest = 0;
  let run = 0;
  for (let i = 0; i < days.length; i++) {
    // Days a little more or less than 24 hours apart across a clock change are still neighbours.
    run = i > 0 && Math.round((days[i] - days[i - 1]) / DAY) === 1 ? run + 1 : 1;
    longest = Math.max(longest, run);
  }
  return {
    events: inWindow.length,
    projectsAdded: facts.filter((f) => within(w, f.createdAt)).length,
    samplesUploaded: of('sample_uploaded').reduce((s, e) => s + numberOr(e.payload?.count, 1), 0),
    stemsExported: of('stem_exported').reduce((s, e) => s + numberOr(e.payload?.stemCount, 0), 0),
    liveSetsExported: of('als_exported').length,
    multisamplesCreated: of('multisample_created').length,
    activeDays: days.length,
    longestStreak: longest,
    firstActivity: moments[0] ?? null,
    lastActivity: moments.at(-1) ?? null,
  };
}

export function yearOverYearWords(
  thisYear: { projects: number; meanTempo: number | null },
  lastYear: { projects: number; meanTempo: number | null },
): string {
  const diff = thisYear.projects - lastYear.projects;
  if (diff < 0) return `${-diff} fewer projects than last year. Quality over quantity, maybe.`;
  if (diff === 0) return 'Same project count as last year. The work continues.';
  const more = plural(diff, 'more project', 'more projects');
  const change =
    thisYear.meanTempo !== null && lastYear.meanTempo !== null
      ? thisYear.meanTempo - lastYear.meanTempo
      : 0;
  const b = Math.round(Math.abs(change));
  if (change > 5)
    return `You made ${more} this year and pushed your tempo up ${b} BPM. Getting faster, getting busier.`;
  if (change < -5)
    return `You made ${more} this year and dropped your tempo ${b} BPM. Settling in, slowing down, sounds healthy.`;
  return `You made ${more} this year. Tempo held steady.`;
}

function yearFigures(
  facts: readonly ProjectFacts[],
  events: readonly ActivityEvent[],
  year: number,
) {
  const w = { from: yearStart(year), until: yearStart(year + 1) };
  const made = facts.filter((f) => within(w, f.createdAt));
  return {
    projects: made.length,
    meanTempo: made.length === 0 ? null : made.reduce((s, f) => s + f.bpm, 0) / made.length,
    activeDays: yearStats(facts, events, w).activeDays,
  };
}

export interface ReviewCard {
  key: string;
  title: string;
  lines: string[];
  caption: string;
}

export function reviewCards(
  facts: readonly ProjectFacts[],
  events: readonly ActivityEvent[],
  now: number,
): { window: ReviewWindow; stats: YearStats; cards: ReviewCard[] } {
  const window = reviewWindow(facts, now);
  const inWindow = facts.filter((f) => within(window, f.modifiedAt));
  const stats = yearStats(facts, events, window);
  const span = window.kind === 'year' ? String(window.year) : 'all time';
  const card = (key: string, title: string, lines: string[], caption: string): ReviewCard => ({
    key,
    title,
    lines,
    caption: `${caption} ${SHARE_ENDING}`,
  });
  const dna = soundDna(inWindow);
  const fxCounts = new Map<number, number>();
  for (const f of inWindow)
    if (f.effectType > 0) fxCounts.set(f.effectType, (fxCounts.get(f.effectType) ?? 0) + 1);
  const topFx = [...fxCounts].sort((a, b) => b[1] - a[1] || a[0] - b[0])[0];
  const tight = tightestBeat(inWindow);
  const who = personality(facts);
  const used = GROUP_IDS.map((g) => inWindow.filter((f) => f.padsWithSound[g] > 0));
  const dead: string[] = [];
  for (let i = 0; i < 4; i++)
    for (let j = i + 1; j < 4; j++)
      if (!used[i].some((f) => used[j].includes(f)))
        dead.push(
          `${GROUP_IDS[i].toUpperCase()} and ${GROUP_IDS[j].toUpperCase()} never met (${used[i].length} and ${used[j].length} projects)`,
        );
  const year = new Date(now).getFullYear();
  const thisYear = yearFigures(facts, events, year);
  const lastYear = yearFigures(facts, events, year - 1);
  const cards = [
    card('cover', 'Your Year in Beats', [span], `My ${span} in beats.`),
    card(
      'count',
      'Count',
      [
        plural(inWindow.length, 'project', 'projects'),
        plural(stats.activeDays, 'active day', 'active days'),
        `Longest run: ${plural(stats.longestStreak, 'day', 'days')}`,
      ],
      `${plural(inWindow.length, 'project', 'projects')} over ${plural(stats.activeDays, 'day', 'days')}.`,
    ),
    card(
      'sound-dna',
      'Sound DNA',
      [
        dna.words,
        ...dna.sounds.map(
          (s) => `${soundDisplayName(s.id, inWindow)} · ${Math.round(s.share * 100)}%`,
        ),
      ],
      dna.words,
    ),
    card(
      'top-fx',
      'Top FX',
      [
        topFx
          ? `${EFFECT_NAMES[topFx[0]]} on ${plural(topFx[1], 'project', 'projects')}`
          : 'No effects on the bus',
      ],
      topFx ? `My go-to effect: ${EFFECT_NAMES[topFx[0]]}.` : 'I kept it dry.',
    ),
    card('tightest-beat', 'Tightest Beat', [tight.words], tight.words),
    card(
      'personality',
      'Personality',
      [
        PERSONALITIES[who.kind].name,
        PERSONALITIES[who.kind].sentence,
        ...(who.progress ? [who.progress] : []),
      ],
      `My Producer Personality: ${PERSONALITIES[who.kind].name}.`,
    ),
    card(
      'dead-zones',
      'Dead Zones',
      dead.length > 0 ? dead : ['Every pair of groups played together.'],
      `${plural(dead.length, 'dead zone', 'dead zones')} in my groups.`,
    ),
    card(
      'year-over-year',
      'Year over Year',
      [
        yearOverYearWords(thisYear, lastYear),
        `${year}: ${plural(thisYear.projects, 'project', 'projects')}, ${plural(thisYear.activeDays, 'active day', 'active days')}`,
        `${year - 1}: ${plural(lastYear.projects, 'project', 'projects')}, ${plural(lastYear.activeDays, 'active day', 'active days')}`,
      ],
      yearOverYearWords(thisYear, lastYear),
    ),
  ];
  return { window, stats, cards };
}

// The banner.

export const bannerKey = (year: number) => `wrapped-auto-trigger-${year}`;
export const BANNER_DISMISSED_EVENT = 'wrapped-auto-trigger-dismissed';

/** The year the banner offers on this day (20 November to 10 January), or null. */
export function bannerYear(now: number): number | null {
  const d = new Date(now);
  const month = d.getMonth();
  const date = d.getDate();
  if ((month === 10 && date >= 20) || month === 11) return d.getFullYear();
  if (month === 0 && date <= 10) return d.getFullYear() - 1;
  return null;
}

export function bannerWords(year: number) {
  return {
    text: `Your ${year} Year in Beats is here. Look back at the year, see your Producer Personality and share what you made.`,
    action: 'View Year in Review',
  };
}
