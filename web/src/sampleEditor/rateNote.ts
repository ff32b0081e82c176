// The Output Settings' note about a connected sampler that keeps uploads only at its own rate.
import { kilohertzText } from '../deviceTools/fileManager/entry';
import type { SoundFormat } from '../sampler/metadata';
import { modelInText } from '../sampler/models';
import { devicePlaysRate, nativeRateOf, playsOnlyNativeRate } from '../sampler/soundTransfers';

/**
 * The note, or nothing while the sampler takes other rates, nobody knows yet, or the sample
 * already goes at the rate it stores (nothing is converted then).
 */
export function uploadRateNote(
  product: string | null | undefined,
  format: SoundFormat | null,
  declaredRate: number,
): string | undefined {
  if (!format || !playsOnlyNativeRate(format) || devicePlaysRate(declaredRate, format))
    return undefined;
  return `The ${modelInText(product, 'connected device')} stores uploads at ${kilohertzText(nativeRateOf(format))}, so they're converted when you send them`;
}
