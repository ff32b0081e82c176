// How a failed restore is reported to usage analytics: a small fixed vocabulary, never the
// device's free text, so nothing the device or a backup said leaves the computer.
import { errorMessage } from '../../platform/errors';
import {
  isDeviceChangedError,
  isDeviceDisconnectedError,
  isDeviceNeedsPowerCycleError,
  isMetadataRefusedError,
} from '../../sampler/errors';

const KNOWN_SETTINGS = new Set([
  'envelope.attack',
  'envelope.release',
  'sample.end',
  'sample.hikey',
  'sample.lokey',
  'sample.mode',
  'sample.start',
  'sound.amplitude',
  'sound.bars',
  'sound.bpm',
  'sound.loopend',
  'sound.loopstart',
  'sound.pan',
  'sound.pitch',
  'sound.playmode',
  'sound.rootnote',
  'time.mode',
]);

export type RestoreFailure =
  { reason: 'no_space' } | { reason: 'error'; error_kind: string; setting?: string };

export function classifyRestoreFailure(error: unknown): RestoreFailure {
  const name = (error as { name?: unknown } | null)?.name;
  const message = errorMessage(error);
  const kind = (error_kind: string): RestoreFailure => ({ reason: 'error', error_kind });
  if (name === 'RestoreReviewRequiredError') return kind('review_required');
  if (name === 'RestoreVerificationError') return kind('verification_failed');
  if (isDeviceChangedError(error)) return kind('device_changed');
  if (isDeviceNeedsPowerCycleError(error)) return kind('needs_power_cycle');
  if (isDeviceDisconnectedError(error)) return kind('disconnected');
  if (isMetadataRefusedError(error)) {
    const setting = error.setting && KNOWN_SETTINGS.has(error.setting) ? error.setting : 'other';
    return { reason: 'error', error_kind: 'metadata_refused', setting };
  }
  if (message.startsWith('METADATA_SET failed')) return kind('metadata_set_failed');
  if (message.includes('Device error') || message.includes('Device returned status'))
    return kind('device_error');
  return kind('other');
}
