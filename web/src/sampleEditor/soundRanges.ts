// The pitch and pan ranges the knobs offer: those the target sampler accepts, so a value set here
// is what the sampler plays. The target is the connected sampler, else the one the document came
// from; without either, the EP-133's ranges.
import {
  capabilitiesOf,
  isModelId,
  modelFromName,
  soundRangesFor,
  STANDARD_SOUND_RANGES,
  type ModelId,
  type SettingRange,
} from '../sampler/models';

export interface ParamRanges {
  pitch: [number, number];
  pan: [number, number];
}

const pair = (r: SettingRange): [number, number] => [r.min, r.max];

/** The model named by the first of `names` that names one. */
export function targetModel(...names: (string | null | undefined)[]): ModelId | null {
  for (const name of names) {
    const model = isModelId(name) ? name : modelFromName(name);
    if (model) return model;
  }
  return null;
}

export function paramRangesFor(model: ModelId | null): ParamRanges {
  if (!model) {
    return {
      pitch: pair(STANDARD_SOUND_RANGES['sound.pitch']),
      pan: pair(STANDARD_SOUND_RANGES['sound.pan']),
    };
  }
  // A model without its own ranges keeps the EP-133's pitch range; its pan is what a write to it
  // lets through, so the knob never offers a value the write would change.
  const own = capabilitiesOf(model).soundRanges;
  return {
    pitch: pair((own ?? STANDARD_SOUND_RANGES)['sound.pitch']),
    pan: pair(soundRangesFor(model)['sound.pan']),
  };
}

const clampInto = (v: number, [lo, hi]: [number, number]) => Math.min(hi, Math.max(lo, v));

/** The help line for stored pitch and pan values the target would clamp, empty when none. */
export function outsideRangeNotes(
  values: { pitch: number; pan: number },
  ranges: ParamRanges,
): string[] {
  const notes: string[] = [];
  for (const name of ['pitch', 'pan'] as const) {
    const value = values[name];
    const range = ranges[name];
    const sent = clampInto(value, range);
    if (sent !== value)
      notes.push(
        `The ${name} is ${value}, outside ${range[0]} to ${range[1]}, so it's sent as ${sent}.`,
      );
  }
  return notes;
}
