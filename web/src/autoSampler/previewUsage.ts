// The usage reports of the recorded samples' grid: previews at most once per 10 s, so a user
// auditioning a whole session does not send one report per click.
import { track as sendEvent } from '../platform/analytics';

export const PREVIEW_REPORT_INTERVAL_MS = 10_000;

export function previewReporter(
  send: (name: string) => void = (name) => sendEvent(name),
  now: () => number = () => Date.now(),
): () => boolean {
  let last: number | undefined;
  return () => {
    const t = now();
    if (last !== undefined && t - last < PREVIEW_REPORT_INTERVAL_MS) return false;
    last = t;
    send('auto_sampler_sample_previewed');
    return true;
  };
}

export const reportRetake = (note: number) =>
  sendEvent('auto_sampler_sample_retaken', { noteIndex: note });
