// The seam between the audio code and the webview's Web Audio: decoding compressed formats,
// decoding through the shared playback context, and offline rendering. Every change of rate or
// speed in a render is made by our own resampler (`renderRateAndSpeed`), on both sides of the
// seam; the webview only filters and plays. The page uses Web Audio; unit tests install a fake
// (`test-support/audio/fakeAudioBackend`) whose differences are listed at its top, and the same
// contract runs against both (rendering behaviour is checked in the real window too).
import type { AudioBackend } from './backendTypes';
import { webAudioBackend } from './webAudioBackend';

export type { AudioBackend, BiquadBand, GraphRenderRequest, RenderRequest } from './backendTypes';

let current: AudioBackend | undefined;

/** The page's backend: Web Audio unless a test installed another. */
export function audioBackend(): AudioBackend {
  current ??= webAudioBackend();
  return current;
}

/** Installs a backend (tests); `undefined` goes back to Web Audio. */
export function setAudioBackend(backend: AudioBackend | undefined): void {
  current = backend;
}
