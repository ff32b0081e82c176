import { plural } from '../../platform/plural';
// How long ago a backup was taken, in the words the backup views use.
const MINUTE = 60_000;
const HOUR = 60 * MINUTE;
const DAY = 24 * HOUR;

const ago = (n: number, unit: string) => `${plural(n, unit)} ago`;

export function relativeAge(at: number, now: number): string {
  const d = now - at;
  if (d < MINUTE) return 'just now';
  if (d < HOUR) return ago(Math.floor(d / MINUTE), 'minute');
  if (d < DAY) return ago(Math.floor(d / HOUR), 'hour');
  if (d < 30 * DAY) return ago(Math.floor(d / DAY), 'day');
  // Months are 30 days and years 365, so days 360 to 364 are neither twelve whole months
  // short of a year nor a whole year: they read as twelve months.
  if (d < 365 * DAY) return ago(Math.min(12, Math.floor(d / (30 * DAY))), 'month');
  return ago(Math.floor(d / (365 * DAY)), 'year');
}

/** The colour of the Device Info page's backup dot. */
export function backupAgeColour(at: number | null, now: number): 'green' | 'yellow' | 'red' {
  if (at === null) return 'red';
  const d = now - at;
  return d < 7 * DAY ? 'green' : d < 30 * DAY ? 'yellow' : 'red';
}
