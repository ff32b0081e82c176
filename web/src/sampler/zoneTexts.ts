// What the user is told about multisample zones that a sampler does not send back.
import type { SoundMetadata } from './metadata';

/** "Teenage Engineering's EP-40 firmware (1.2.0)", or "The device's firmware". */
export function firmwarePhrase(
  product: string | null | undefined,
  firmware?: string | null,
): string {
  if (!product) return "The device's firmware";
  return firmware
    ? `Teenage Engineering's ${product} firmware (${firmware})`
    : `Teenage Engineering's ${product} firmware`;
}

/** The phrase inside a sentence: one that begins "The " is written with "the ". */
const inSentence = (phrase: string) => (phrase.startsWith('The ') ? `t${phrase.slice(1)}` : phrase);

const NOT_SENT_BACK = "doesn't send multisample zones back over USB";
const KEEP_ZONES_ADVICE =
  ' The recycle bin keeps the old audio, but it may not bring the zones back. To keep the zones, send this to an empty slot instead.';

export function copyWithoutZonesText(phrase: string): string {
  return `${phrase} ${NOT_SENT_BACK}, and Kestrin doesn't have a copy of this one's zones, so a copy would lose them.`;
}

export function copyToSlotWithoutZonesText(phrase: string, from: number, to: number): string {
  return `${phrase} ${NOT_SENT_BACK}, and Kestrin doesn't have a copy of this one's zones, so the copy in slot ${to} will play as one sample. The original in slot ${from} keeps its zones.`;
}

export function sendBackOverMultisampleText(phrase: string, slot: number): string {
  return `Slot ${slot} holds a multisample, but ${inSentence(phrase)} ${NOT_SENT_BACK}, so this is one sample. Sending it back replaces the slot's zones with this one sample. The recycle bin keeps the old audio, but restoring it brings back one sample, not the zones. To keep the zones, send this to an empty slot instead.`;
}

export function settingsNotReadText(slot: number): string {
  return `Slot ${slot} didn't open because its settings didn't read in full from the device, so Kestrin can't tell whether it's a multisample. Try again.`;
}

/** Sending one sample over a slot that holds, or may hold, a multisample. */
export function singleOverMultisampleText(slot: number, known: boolean): string {
  const lead = known
    ? `Slot ${slot} holds a multisample, and this is one sample. Sending it replaces the slot's zones with this one sample.`
    : `Slot ${slot}'s settings didn't read from the device, so it may hold a multisample. If it does, sending this one sample replaces its zones.`;
  return lead + KEEP_ZONES_ADVICE;
}

/** A multisample's settings as one sample: "single", no zones. */
export function asSingleSample(metadata: SoundMetadata): SoundMetadata {
  const out: SoundMetadata = { ...metadata, 'sample.mode': 'single' };
  delete out.regions;
  delete out.samplemode;
  return out;
}
