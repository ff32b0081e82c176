// The estimated time left beside a progress bar, shared by every page that shows one. The rate
// so far is taken as the rate to come; nothing is guessed from the first few percent or seconds,
// where one slow start would promise hours.
const MIN_PERCENT = 5;
const MIN_ELAPSED_S = 5;

export const WORKING_OUT_TIME_LEFT = 'Working out time left…';

/** Seconds left after `elapsedMs` for a `fraction` (0 to 1) done, or null while too early. */
export function secondsLeft(elapsedMs: number, fraction: number): number | null {
  const elapsed = elapsedMs / 1000;
  const percent = fraction * 100;
  if (!(percent >= MIN_PERCENT) || !(elapsed >= MIN_ELAPSED_S) || percent > 100) return null;
  return (elapsed / percent) * (100 - percent);
}

export function timeLeftText(seconds: number | null): string {
  if (seconds === null) return WORKING_OUT_TIME_LEFT;
  if (seconds > 5_400) return 'This could take a while';
  if (seconds > 90) return `About ${Math.round(seconds / 60)} minutes left`;
  if (seconds > 45) return 'About a minute left';
  return 'Less than a minute left';
}
