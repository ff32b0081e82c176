// Fit More: a smaller stored form of one sample for the EP-133 (Double Speed when the pitch can
// take the octave, mono, the Mid rate), with the sizes before and after.
import {
  estimateSampleBytes,
  FORM_RATES,
  formatBytes,
  formatSavings,
  PITCH_RANGE,
} from '../../audio';
import type { EditorAction } from '../actions';
import { durationAccount } from '../derived';
import type { EditorDocument, OutputSettings } from '../document';

export interface FitMorePlan {
  action: Extract<EditorAction, { type: 'APPLY_FIT_MORE' }>;
  oldSize: string;
  newSize: string;
  /** "<p>% smaller", or nothing when it is not smaller. */
  savings?: string;
}

/** Whether Double Speed can lower the pitch a whole octave. */
export const canTakeOctave = (pitch: number) => pitch - 12 >= PITCH_RANGE.min;

/** The stored size of the document's audio under an output form. */
export function storedBytes(
  doc: EditorDocument,
  output: OutputSettings = doc.outputSettings,
): number {
  return estimateSampleBytes(durationAccount(doc).totalDuration, output);
}

export function fitMorePlan(doc: EditorDocument): FitMorePlan {
  const output = doc.outputSettings;
  const doubleSpeed = output.pitchShiftOctaves > 0 || canTakeOctave(doc.globalParams.pitch);
  const next: OutputSettings = {
    ...output,
    channels: 1,
    sampleRate: doubleSpeed ? FORM_RATES.mid / 2 : FORM_RATES.mid,
    pitchShiftOctaves: doubleSpeed ? 1 : 0,
  };
  const before = storedBytes(doc);
  const after = storedBytes(doc, next);
  const savings = formatSavings(after, before);
  return {
    action: {
      type: 'APPLY_FIT_MORE',
      sampleRate: next.sampleRate,
      channels: 1,
      pitchShiftOctaves: next.pitchShiftOctaves,
    },
    oldSize: formatBytes(before),
    newSize: formatBytes(after),
    ...(savings ? { savings } : {}),
  };
}
