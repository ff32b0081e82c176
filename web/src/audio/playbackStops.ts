// Every playback the interface starts says how to stop it while it may sound, so one key
// (Escape, in the frame) can stop them all wherever they were started.
import { errorMessage } from '../platform/errors';
import { log } from '../platform/log';

const stops = new Set<() => void>();

/** Registers how to stop a playback; the answer takes it off again (once it has ended). */
export function whilePlaying(stop: () => void): () => void {
  stops.add(stop);
  return () => void stops.delete(stop);
}

/** Stops every playback registered; one that fails to stop never keeps the others playing. */
export function stopAllPlayback(): void {
  for (const stop of [...stops]) {
    try {
      stop();
    } catch (e) {
      log('warn', `[Audio] A playback did not stop: ${errorMessage(e)}`);
    }
  }
}
