// The Output Settings' note about a connected sampler that keeps uploads only at its own rate.
import { SAMPLER_NATIVE_RATE } from '../audio';
import { kilohertzText } from '../deviceTools/fileManager/entry';

/** The note, or nothing while the sampler takes other rates or nobody knows yet. */
export function uploadRateNote(
  product: string | null | undefined,
  acceptsOtherRates: boolean | null,
): string | undefined {
  if (acceptsOtherRates !== false) return undefined;
  const model = product?.trim() || 'connected device';
  return `The ${model} stores uploads at ${kilohertzText(SAMPLER_NATIVE_RATE)}, so they're converted when you send them`;
}
