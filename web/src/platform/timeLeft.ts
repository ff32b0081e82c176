// The time left beside a progress bar, worked out from how fast the work has gone so far.
// Early figures swing wildly (the first item may be the largest), so none is given until some
// time has passed and some share is done.

export const WORKING_OUT = 'Working out time left…';
/** Before this much time has passed the rate is not trusted. */
export const SETTLE_MS = 3_000;
const SETTLE_SHARE = 0.02;

/** Seconds left, or null while it cannot be worked out. */
export function secondsLeft(elapsedMs: number, share: number): number | null {
  if (!(share >= SETTLE_SHARE) || elapsedMs < SETTLE_MS) return null;
  if (share >= 1) return 0;
  return (elapsedMs * (1 - share)) / share / 1000;
}

export function timeLeftText(elapsedMs: number, share: number): string {
  const s = secondsLeft(elapsedMs, share);
  if (s === null) return WORKING_OUT;
  if (s < 10) return 'Almost done';
  if (s < 60) return `About ${Math.ceil(s / 5) * 5} seconds left`;
  const m = Math.round(s / 60);
  return m <= 1 ? 'About a minute left' : `About ${m} minutes left`;
}
