// Edits over every sample of a list: Fade Out All and Trim Silence All, and the point rules a
// trim shares with the Sample Tools window (markers move with the audio; a played loop must
// survive the trim or the sample is left alone).
import { fadeGain, readAudio, trimSilence, bufferFromAsset, type PcmBuffer } from '../audio';
import type { SampleEntry } from './document';
import { countWord, plural } from '../platform/plural';

export const FADE_MAX_MS = 10_000;
export const FADE_DEFAULT_MS = 10;
export const FADE_CURVES = [
  { value: 'linear', label: 'Linear' },
  { value: 'exponential', label: 'Exponential' },
  { value: 'logarithmic', label: 'Logarithmic' },
  { value: 's-curve', label: 'S-Curve' },
  { value: 'equal-power', label: 'Equal Power' },
] as const;

/** A whole number of milliseconds 1 to 10,000, or the message that asks for one. */
export function parseFadeLength(text: string): { ms: number } | { error: string } {
  const t = text.trim();
  const n = Number(t);
  if (t === '' || !Number.isInteger(n) || n < 1 || n > FADE_MAX_MS)
    return { error: `Enter 1 to ${FADE_MAX_MS.toLocaleString('en-US')} ms.` };
  return { ms: n };
}

const hasLoop = (e: SampleEntry) => e.loopStart >= 0 && e.loopEnd > e.loopStart;

export interface PointContext {
  loopPlayed: boolean;
  inKit: boolean;
}

/**
 * The entry's points after `startTrimmed` seconds were cut from the front and the audio became
 * `newLength` long; null when the markers or a played loop sit in what was cut.
 */
export function trimmedPoints(
  entry: SampleEntry,
  startTrimmed: number,
  oldDuration: number,
  newLength: number,
  ctx: PointContext,
): Partial<SampleEntry> | null {
  const rate = entry.audioBuffer?.sampleRate ?? entry.originalSampleRate ?? 44100;
  const half = 0.5 / rate;
  const clampTo = (v: number) => Math.max(0, Math.min(newLength, v));
  const inPoint = clampTo(entry.inPoint - startTrimmed);
  const outPoint =
    !(entry.outPoint > 0) || Math.abs(entry.outPoint - oldDuration) <= half
      ? newLength
      : clampTo(entry.outPoint - startTrimmed);
  if (outPoint - inPoint < half) return null;
  const updates: Partial<SampleEntry> = { inPoint, outPoint };
  if (hasLoop(entry)) {
    const ls = entry.loopStart - startTrimmed;
    const le = entry.loopEnd - startTrimmed;
    const inside = ls >= -half && le <= newLength + half && le - ls > 0;
    if (!inside) {
      if (ctx.loopPlayed && !ctx.inKit) return null;
      updates.loopStart = -1;
      updates.loopEnd = -1;
    } else {
      updates.loopStart = clampTo(ls);
      updates.loopEnd = clampTo(le);
    }
  }
  return updates;
}

export interface FadeChange {
  index: number;
  /** The audio the change was made from; the change is dropped when it differs. */
  from: PcmBuffer;
  audioBuffer: PcmBuffer;
}

export interface FadePlan {
  changes: FadeChange[];
  loopBlocked: number;
}

/** Fades the end of every sample with audio over `ms`, on copies. */
export function planFadeOutAll(
  files: readonly SampleEntry[],
  ms: number,
  curve: string,
  inKit: boolean,
): FadePlan {
  const changes: FadeChange[] = [];
  let loopBlocked = 0;
  files.forEach((entry, index) => {
    const buffer = entry.audioBuffer;
    if (!buffer || !entry.isLoaded) return;
    const audio = readAudio(buffer);
    const rate = audio.sampleRate;
    const n = audio.frameCount;
    const lengthFrames = Math.max(1, Math.round((ms / 1000) * rate));
    const end = entry.outPoint > 0 ? Math.min(n, Math.round(entry.outPoint * rate)) : n;
    const inFrame = Math.max(0, Math.round(entry.inPoint * rate));
    const plain = Math.max(inFrame, end + 1 - lengthFrames);
    let from = plain;
    if (!inKit && hasLoop(entry)) from = Math.max(from, Math.round(entry.loopEnd * rate) + 1);
    if (from >= end) {
      if (plain < end) loopBlocked++;
      return;
    }
    const span = end - from;
    for (const channel of audio.channels)
      for (let i = 0; i < span; i++)
        channel[from + i] *= span === 1 ? 0 : fadeGain(curve, 1 - i / (span - 1));
    changes.push({ index, from: buffer, audioBuffer: bufferFromAsset(audio) });
  });
  return { changes, loopBlocked };
}

export function fadeOutSummary(plan: FadePlan, ms: number) {
  const note =
    plan.loopBlocked > 0
      ? ` Left ${plural(plan.loopBlocked, 'sample')} alone: ${countWord(plan.loopBlocked, 'its loop runs', 'their loops run')} to the end.`
      : '';
  if (plan.changes.length === 0)
    return { title: 'Nothing to Fade', message: `Nothing was changed.${note}` };
  const n = plan.changes.length;
  return {
    title: 'Faded Out',
    message: `Faded out the end of ${plural(n, 'sample')} over ${ms} ms.${note}`,
  };
}

export const fadeButtonLabel = (n: number, ms: number) =>
  `Fade Out ${plural(n, 'Sample')} · ${ms} ms`;

export interface TrimChange {
  index: number;
  from: PcmBuffer;
  expect: Pick<SampleEntry, 'inPoint' | 'outPoint' | 'loopStart' | 'loopEnd'>;
  audioBuffer: PcmBuffer;
  updates: Partial<SampleEntry>;
}

export interface TrimPlan {
  changes: TrimChange[];
  /** Skipped because their points sit in the silence. */
  pointsBlocked: number;
}

export async function planTrimSilenceAll(
  files: readonly SampleEntry[],
  ctxOf: (e: SampleEntry) => PointContext,
): Promise<TrimPlan> {
  const changes: TrimChange[] = [];
  let pointsBlocked = 0;
  for (let index = 0; index < files.length; index++) {
    const entry = files[index];
    const buffer = entry.audioBuffer;
    if (!buffer || !entry.isLoaded) continue;
    const audio = readAudio(buffer);
    const result = await trimSilence(audio, -60);
    const newFrames = result.buffer.frameCount;
    if (newFrames <= 0 || newFrames === audio.frameCount) continue;
    const oldDuration = audio.frameCount / audio.sampleRate;
    const newLength = newFrames / audio.sampleRate;
    const points = trimmedPoints(entry, result.startTrimmed, oldDuration, newLength, ctxOf(entry));
    if (!points) {
      pointsBlocked++;
      continue;
    }
    changes.push({
      index,
      from: buffer,
      expect: {
        inPoint: entry.inPoint,
        outPoint: entry.outPoint,
        loopStart: entry.loopStart,
        loopEnd: entry.loopEnd,
      },
      audioBuffer: bufferFromAsset(result.buffer),
      updates: { ...points, duration: newLength },
    });
  }
  return { changes, pointsBlocked };
}

export function trimSummary(plan: TrimPlan) {
  const b = plan.pointsBlocked;
  const note =
    b > 0
      ? ` Left ${plural(b, 'sample')} alone: ${countWord(b, 'its', 'their')} markers or loop sit in the silence.`
      : '';
  if (plan.changes.length === 0)
    return {
      title: 'Nothing to Trim',
      message: `No sample has silence at the start or end.${note}`,
    };
  const n = plan.changes.length;
  return {
    title: 'Trimmed Silence',
    message: `Trimmed the silence from ${plural(n, 'sample')}.${note}`,
  };
}
