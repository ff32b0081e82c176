// Fit More: a smaller stored form of one sample for the EP-133 (Double Speed when the pitch can
// take the octave, mono, the Mid rate), with the sizes before and after; the "Change…" sheet
// picks the form by hand, and the panel's notes say what Double Speed costs.
import {
  DEFAULT_SAMPLE_FORM,
  estimateSampleBytes,
  formatBytes,
  formatSavings,
  FORM_RATES,
  type FormRate,
  pitchShortfall,
  PITCH_RANGE,
  sampleFormOutput,
  type SampleForm,
} from '../../audio';
import type { EditorAction } from '../actions';
import { durationAccount } from '../derived';
import { isSingleMode, SLOT_KEY, type EditorDocument, type OutputSettings } from '../document';

export interface FitMorePlan {
  action: Extract<EditorAction, { type: 'APPLY_FIT_MORE' }>;
  oldSize: string;
  newSize: string;
  /** "<p>% smaller", or nothing when it is not smaller. */
  savings?: string;
}

/** Whether Double Speed can lower the pitch a whole octave. */
export const canTakeOctave = (pitch: number) => pitch - 12 >= PITCH_RANGE.min;

/** Whether the sheet's Double Speed can be switched on. */
export const canDoubleSpeed = (doc: EditorDocument) =>
  doc.outputSettings.pitchShiftOctaves > 0 || canTakeOctave(doc.globalParams.pitch);

/** The stored size of the document's audio under an output form. */
export function storedBytes(
  doc: EditorDocument,
  output: OutputSettings = doc.outputSettings,
): number {
  return estimateSampleBytes(durationAccount(doc).totalDuration, output);
}

/** The channels the sample itself has, so that unticking Mono gives them back. */
function sourceChannels(doc: EditorDocument): number {
  const sample = isSingleMode(doc.mode) ? doc[SLOT_KEY[doc.mode]] : null;
  return sample?.originalChannels ?? doc.outputSettings.channels;
}

/** The rates the connected sampler plays; every rate when nobody knows. */
export type PlaysRate = (rate: number) => boolean;
const anyRate: PlaysRate = () => true;

/** The stored rates a form may pick on the connected sampler. */
export const formRatesPlayed = (plays: PlaysRate = anyRate): FormRate[] =>
  (Object.keys(FORM_RATES) as FormRate[]).filter((r) => plays(FORM_RATES[r]));

/** The form Fit More applies, which the "Change…" sheet starts from: the Mid rate only where the
 * sampler plays it (elsewhere it would be converted back up on the way). */
export const fitMoreForm = (doc: EditorDocument, plays: PlaysRate = anyRate): SampleForm => ({
  ...DEFAULT_SAMPLE_FORM,
  rate: plays(FORM_RATES[DEFAULT_SAMPLE_FORM.rate]) ? DEFAULT_SAMPLE_FORM.rate : 'high',
  doubleSpeed: canDoubleSpeed(doc),
});

/** The step a form applies and the sizes before and after it. */
export function fitFormPlan(doc: EditorDocument, form: SampleForm): FitMorePlan {
  const output = doc.outputSettings;
  const stored = sampleFormOutput(output, form, sourceChannels(doc), doc.globalParams.pitch);
  const next: OutputSettings = { ...output, ...stored, channels: stored.channels === 1 ? 1 : 2 };
  const before = storedBytes(doc);
  const after = storedBytes(doc, next);
  const savings = formatSavings(after, before);
  return {
    action: {
      type: 'APPLY_FIT_MORE',
      sampleRate: next.sampleRate,
      channels: next.channels,
      pitchShiftOctaves: next.pitchShiftOctaves,
    },
    oldSize: formatBytes(before),
    newSize: formatBytes(after),
    ...(savings ? { savings } : {}),
  };
}

export const fitMorePlan = (doc: EditorDocument, plays: PlaysRate = anyRate): FitMorePlan =>
  fitFormPlan(doc, fitMoreForm(doc, plays));

const kilohertz = (hz: number) => {
  const k = hz / 1000;
  return Number.isInteger(k) ? String(k) : k.toFixed(1);
};

/** What the panel notes while Double Speed is on; nothing without it. */
export function doubleSpeedNotes(doc: EditorDocument): string[] {
  const output = doc.outputSettings;
  if (!(output.pitchShiftOctaves > 0)) return [];
  // The stored audio holds frequencies up to half its own rate; played an octave down, that
  // is where the top end stops (a quarter of the declared, doubled rate).
  const notes = [
    `The pad plays it an octave down, so the top end stops at about ${kilohertz(output.sampleRate / 2)} kHz. Fine for kicks, bass and lo-fi sounds, not for hi-hats or cymbals.`,
  ];
  const short = pitchShortfall(doc.globalParams.pitch, true);
  if (short > 0)
    notes.push(
      `The pitch is already too low to drop a full octave, so it will play ${short} ${short === 1 ? 'semitone' : 'semitones'} higher than you set.`,
    );
  return notes;
}
