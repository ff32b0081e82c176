// Everything the Insights page shows, computed from the loaded library and log at one moment.
import type { InsightsData } from '../../projects/insights/load';
import { structure, tempo, tightestBeat } from '../../projects/insights/beats';
import { soundDisplayName } from '../../projects/insights/facts';
import { fxHabits, mixing } from '../../projects/insights/mixing';
import { personality, PERSONALITIES } from '../../projects/insights/personality';
import { soundDna, soundUsage, untouchedWords } from '../../projects/insights/soundUsage';
import { activityMoments, temporal } from '../../projects/insights/temporal';
import {
  bannerKey,
  bannerYear,
  BANNER_DISMISSED_EVENT,
  reviewCards,
} from '../../projects/insights/yearInReview';
import { readLocal, writeLocal } from '../../platform/localStore';

export function computeInsights(data: InsightsData, now: number) {
  const { facts, events } = data;
  const usage = soundUsage(facts);
  const who = personality(facts);
  return {
    projectCount: facts.length,
    usage,
    untouched: untouchedWords(usage),
    topSounds: usage.top.map((s) => ({ ...s, name: soundDisplayName(s.id, facts) })),
    dna: soundDna(facts),
    nameOf: (id: number) => soundDisplayName(id, facts),
    mixing: mixing(facts),
    fx: fxHabits(facts),
    temporal: temporal(activityMoments(facts, events), now),
    structure: structure(facts),
    tempo: tempo(facts),
    tightest: tightestBeat(facts),
    personality: { ...who, ...PERSONALITIES[who.kind] },
    review: reviewCards(facts, events, now),
  };
}

export type Insights = ReturnType<typeof computeInsights>;

export const SEEN_KEY = 'insights-seen';

/** Whether the private-page notice is still to be shown; showing it marks it seen. */
export function takePrivateNotice(): boolean {
  if (readLocal(SEEN_KEY) === '1') return false;
  writeLocal(SEEN_KEY, '1');
  return true;
}

/** The year the banner offers now, unless it was dismissed or opened. */
export function offeredBannerYear(now: number): number | null {
  const year = bannerYear(now);
  if (year === null || readLocal(bannerKey(year)) === 'dismissed') return null;
  return year;
}

export function closeBanner(year: number, how: 'dismissed' | 'opened'): void {
  writeLocal(bannerKey(year), 'dismissed');
  if (how === 'dismissed') window.dispatchEvent(new Event(BANNER_DISMISSED_EVENT));
}
