// When the user works: activity moments from project times and logged events, laid out as a
// 53-week heatmap ending today, with the peak hour and weekday. Local time throughout.
import type { ActivityEvent } from '../activity/eventLog';
import type { ProjectFacts } from './facts';

export const ACTIVITY_EVENT_TYPES = [
  'project_added',
  'project_modified',
  'project_deleted',
  'sample_uploaded',
  'stem_exported',
  'als_exported',
  'multisample_created',
];

const MINUTE = 60_000;
export const WEEKDAYS = [
  'Sunday',
  'Monday',
  'Tuesday',
  'Wednesday',
  'Thursday',
  'Friday',
  'Saturday',
];

/** Activity moments rounded down to the minute, each counted once. */
export function activityMoments(
  facts: readonly ProjectFacts[],
  events: readonly ActivityEvent[],
): number[] {
  const out = new Set<number>();
  const add = (t: number) => Number.isFinite(t) && out.add(Math.floor(t / MINUTE) * MINUTE);
  for (const f of facts) {
    add(f.createdAt);
    if (f.modifiedAt !== f.createdAt) add(f.modifiedAt);
  }
  for (const e of events) if (ACTIVITY_EVENT_TYPES.includes(e.type)) add(e.timestamp);
  return [...out].sort((a, b) => a - b);
}

export interface HeatmapCell {
  /** Local midnight of the day. */
  day: number;
  count: number;
  week: number;
  weekday: number;
}

export interface Temporal {
  cells: HeatmapCell[];
  weeks: number;
  hours: number[];
  weekdays: number[];
  peakHour: number | null;
  peakWeekday: number | null;
  words: string;
}

function partOfDay(hour: number): string | null {
  if (hour < 5 || hour >= 21) return null;
  if (hour <= 8) return 'early-morning';
  if (hour <= 11) return 'mid-morning';
  if (hour <= 16) return 'afternoon';
  return 'evening';
}

const firstMax = (values: readonly number[]) =>
  values.reduce((best, v, i) => (v > values[best] ? i : best), 0);

export function temporal(moments: readonly number[], now: number): Temporal {
  const today = new Date(now);
  today.setHours(0, 0, 0, 0);
  const start = new Date(today);
  start.setDate(start.getDate() - 364);
  start.setDate(start.getDate() - start.getDay());
  const end = new Date(today);
  end.setDate(end.getDate() + 1);
  const cells: HeatmapCell[] = [];
  const index = new Map<string, HeatmapCell>();
  const key = (d: Date) => `${d.getFullYear()}-${d.getMonth()}-${d.getDate()}`;
  for (let d = new Date(start), i = 0; d < end; d.setDate(d.getDate() + 1), i++) {
    const cell = { day: d.getTime(), count: 0, week: Math.floor(i / 7), weekday: d.getDay() };
    cells.push(cell);
    index.set(key(d), cell);
  }
  const hours = new Array<number>(24).fill(0);
  const weekdays = new Array<number>(7).fill(0);
  let any = false;
  for (const t of moments) {
    if (t < start.getTime() || t >= end.getTime()) continue;
    const d = new Date(t);
    const cell = index.get(key(d));
    if (!cell) continue;
    cell.count++;
    hours[d.getHours()]++;
    weekdays[d.getDay()]++;
    any = true;
  }
  const peakHour = any ? firstMax(hours) : null;
  const peakWeekday = any ? firstMax(weekdays) : null;
  let words = 'No activity in the window yet. Get to making something.';
  if (peakHour !== null && peakWeekday !== null) {
    const part = partOfDay(peakHour);
    const day = WEEKDAYS[peakWeekday];
    words = part
      ? `${day}-${part} producer. That's when your beats land.`
      : `${day}-night producer. Sessions run past midnight, that's where the gold drops.`;
  }
  return {
    cells,
    weeks: Math.ceil(cells.length / 7),
    hours,
    weekdays,
    peakHour,
    peakWeekday,
    words,
  };
}
