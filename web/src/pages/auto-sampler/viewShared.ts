// What the Auto-Sampler view's cards share: the page's state as its hook gives it, and one
// drawing per recorded buffer.
import type { AutoSamplerAction } from '../../autoSampler';
import { bufferFromAsset, type AudioAsset, type PcmBuffer } from '../../audio/asset';
import type { useAutoSamplerPage } from './useAutoSamplerPage';

export type AutoSamplerPageModel = ReturnType<typeof useAutoSamplerPage>;

/** What each card of the view is given. */
export interface CardProps {
  p: AutoSamplerPageModel;
  dispatch: (a: AutoSamplerAction) => void;
}

// One view per recorded buffer, so a card's drawing is kept until its sample is recorded again.
const views = new WeakMap<AudioAsset, PcmBuffer>();
export function viewOf(audio: AudioAsset): PcmBuffer {
  let view = views.get(audio);
  if (!view) views.set(audio, (view = bufferFromAsset(audio)));
  return view;
}
