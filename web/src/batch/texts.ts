// The Batch Processor's sentences that depend on counts and lengths.
import { DEVICE_TIME_LIMIT_SECONDS } from '../audio/sampleForms';
import { doubleSpeedHalvings } from '../audio/sampleForms';
import type { ItemStatus, OutputMode, QueueItem } from './queue';
import { stemOf } from './outputs';
import { countWord, plural } from '../platform/plural';

const T = DEVICE_TIME_LIMIT_SECONDS;

export const STATUS_LABELS: Record<ItemStatus, string> = {
  ready: 'Ready',
  processing: 'Processing',
  complete: 'Complete',
  error: 'Error',
  long_sample: 'Long Sample',
};

/** "44.1k". */
export const rateLabel = (rate: number): string => `${(rate / 1000).toFixed(1)}k`;

/** "1:35" for 95 seconds. */
export function durationLabel(seconds: number): string {
  const s = Math.max(0, Math.round(seconds));
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, '0')}`;
}

export const overLimitLine = `Processed, but over ${T}s. It may not play in full on the device.`;

export interface LongSampleTexts {
  intro: string;
  split: string;
  splitDisabled?: string;
  pitchLabel: string;
  pitchDetail: string;
}

export function longSampleTexts(
  item: Pick<QueueItem, 'filename' | 'duration'>,
  output: OutputMode['type'],
): LongSampleTexts {
  const zip = output === 'export_zip';
  const k = Math.ceil(item.duration / T);
  const stem = stemOf(item.filename);
  const n = Math.max(1, doubleSpeedHalvings(item.duration, T));
  const after = item.duration / 2 ** n;
  const still = after > T;
  return {
    intro: `${item.filename} is ${durationLabel(item.duration)} long.`,
    split: `Creates ${k} files: ${stem}_00-40s.wav, ${stem}_40-80s.wav, etc.`,
    splitDisabled: zip ? undefined : 'Only available for ZIP export.',
    pitchLabel: `Pitch up ${n === 1 ? 'one octave' : 'two octaves'} (faster playback)`,
    pitchDetail:
      `+${12 * n} semitones, plays ${2 ** n}x faster. New duration: ${durationLabel(after)}` +
      (still
        ? `, still over the 40-second limit. Choose ${zip ? 'Auto-split or Trim' : 'Trim'} instead.`
        : ''),
  };
}

/** "Batch Done" or "Batch Stopped" after a run. */
export function runSummary(
  queue: readonly QueueItem[],
  stopped: boolean,
): { title: string; lines: string[] } {
  const n = queue.length;
  const k = queue.filter((i) => i.status === 'complete').length;
  if (stopped) {
    const m = n - k;
    return {
      title: 'Batch Stopped',
      lines: [
        `${k} of ${plural(n, 'file')} processed. The other ${m} ${countWord(m, 'is', 'are')} still in the queue.`,
      ],
    };
  }
  const errors = queue.filter((i) => i.status === 'error');
  const lines = [
    `${k} of ${plural(n, 'file')} processed successfully`,
    ...errors.slice(0, 3).map((e) => `${e.filename}: ${e.errorMessage ?? 'Unknown error'}`),
  ];
  if (errors.length > 3) lines.push(`And ${errors.length - 3} more. The queue shows each one.`);
  return { title: 'Batch Done', lines };
}
