// The page's one session, made when first asked for, and its place in the start-up recovery.
import { audioContextManager } from '../audio/contextManager';
import { errorMessage } from '../platform/errors';
import { log } from '../platform/log';
import { createSessionPersistence, registerRecoverableTool } from '../unsavedWork';
import { AutoSamplerSession, preferencesSettings } from './sessionStore';

let shared: AutoSamplerSession | null = null;

export const decodeWithSharedContext = (bytes: ArrayBuffer) =>
  audioContextManager().decodeAudioData(bytes);

export function autoSamplerSession(): AutoSamplerSession {
  if (!shared) {
    shared = new AutoSamplerSession({
      persistence: createSessionPersistence('autosampler', (e) =>
        log('error', `[AutoSamplerContext] Session persistence error: ${errorMessage(e)}`),
      ),
      decode: decodeWithSharedContext,
      settings: preferencesSettings,
    });
    void shared.start();
  }
  return shared;
}

/** Offers a saved session at start-up and restores it when accepted. */
export function registerAutoSamplerRecovery(): () => void {
  return registerRecoverableTool('autosampler', {
    checkForRecoverableSession: () => autoSamplerSession().checkForRecoverableSession(),
    recoverSession: (record) => autoSamplerSession().recoverSession(record),
  });
}
