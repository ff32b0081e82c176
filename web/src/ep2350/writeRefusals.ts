// What the EP-2350 page says when a write is refused or stopped half-way, and the refusals
// themselves: a flow throws `refuse(...)`, and the gate in front of it turns that into the
// result the page shows.
import { SLOT_COUNT, type JsonObject } from './config';
import type { DeviceState, WriteResult } from './deviceState';

export const messageOf = (e: unknown) => (e instanceof Error ? e.message : String(e));

export function refusal(code: string, message: string, path = ''): WriteResult {
  return { ok: false, errors: [{ severity: 'error', code, path, message }], warnings: [] };
}

export class Refused extends Error {
  constructor(readonly result: WriteResult) {
    super(result.errors[0]?.message ?? 'refused');
  }
}

export const refuse = (code: string, message: string, path = ''): never => {
  throw new Refused(refusal(code, message, path));
};

const STEP_PHRASES: Record<string, string> = {
  snapshot: 'saving a copy',
  'interim-config': 'clearing the slot',
  'pre-deletions': 'freeing space',
  audio: 'writing the sample',
  config: 'writing the config',
};

export const stepPhrase = (step: string) => STEP_PHRASES[step] ?? step;

export function checkSlot(slot: number) {
  if (!Number.isInteger(slot) || slot < 0 || slot >= SLOT_COUNT)
    refuse('slot-out-of-range', `Slot ${slot} does not exist; the device has slots 0 to 3.`);
}

/** The config a write starts from; refused when the one on the mic could not be read. */
export function currentConfig(s: DeviceState): JsonObject {
  if (s.volume?.hasConfig && !s.config)
    refuse(
      'config-unreadable',
      'The config on this device cannot be read, so it will not be changed. Any write would throw away the presets it contains. Use the config recovery options to keep a copy first.',
    );
  return s.config ?? {};
}
