// The sentence a backup ends with when a multisample's zones could not be saved with it.
import { FACTORY_MULTISAMPLES } from '../../sampler/factoryMultisamples';
import { firmwarePhrase } from '../../sampler/zoneTexts';
import { EP_DEVICE } from './archive';
import { formatSlotList } from '../slotList';

/** "1, 2 and 3", or the first five and " and <k> more". */
const slotList = (slots: readonly number[]): string =>
  formatSlotList(slots, { noun: 'none', runs: false, limit: 5 });

export function zonesNotSavedText(
  slots: readonly number[],
  model: string | null | undefined,
  version: string | null | undefined,
): string {
  if (slots.length === 0) return '';
  const known = model && model !== EP_DEVICE ? model : null;
  const firmware = firmwarePhrase(known, version || null);
  const lead = `${firmware} doesn't send multisample zones back over USB, so`;
  let out =
    slots.length === 1
      ? `${lead} slot ${slots[0]} is saved with its audio and settings but not its zones. Restoring it would bring back one sample, not the zones. Keep the original multisample file as well.`
      : `${lead} slots ${slotList(slots)} are saved with their audio and settings but not their zones. Restoring them would bring back each one as a single sample, not its zones. Keep the original multisample files as well.`;
  if (/ep-?40\b/i.test(model ?? '') || /riddim/i.test(model ?? '')) {
    const listed = slots.length > 5 ? slots.slice(0, 5) : slots;
    const factory = listed.filter((s) => FACTORY_MULTISAMPLES.some((f) => f.slot === s));
    if (factory.length === 1)
      out += ` Slot ${factory[0]} is a factory multisample's slot. If it still holds that sound, the EP-40's factory sound restore can put its zones back now this backup is saved.`;
    else if (factory.length > 1)
      out += ` Slots ${slotList(factory)} are factory multisample slots. If they still hold those sounds, the EP-40's factory sound restore can put their zones back now this backup is saved.`;
  }
  return out;
}
