// The greeting (command 1) names the product, its serial and firmware; internal-error frames are
// the device's own report that it is wedged.
import { debugWarn } from './log';
import { INTERNAL_ERROR_MARK, SYSEX_END, isSamplerFrame, readCString } from './sysex';

export interface GreetingRecord {
  product?: string;
  mode?: string;
  sku?: string;
  os_version?: string;
  sw_version?: string;
  bl_version?: string;
  serial?: string;
}

const GREETING_KEYS = new Set([
  'product',
  'mode',
  'sku',
  'os_version',
  'sw_version',
  'bl_version',
  'serial',
]);

export function parseGreetingResponse(reply: Uint8Array): GreetingRecord {
  const record: Record<string, string> = {};
  if (reply.length < 3) {
    debugWarn('[parseGreetingResponse] Response too short');
    return record;
  }
  const { text } = readCString(reply, 2);
  for (const raw of text.split(';')) {
    const part = raw.trim();
    const colon = part.indexOf(':');
    if (!part || colon < 0) continue;
    const key = part.slice(0, colon).trim();
    if (GREETING_KEYS.has(key)) record[key] = part.slice(colon + 1).trim();
  }
  return record;
}

/** The text of a device internal-error frame, or null when the frame is not one. */
export function internalErrorText(frame: Uint8Array): string | null {
  if (frame.length < 6 || !isSamplerFrame(frame) || frame[5] !== INTERNAL_ERROR_MARK) return null;
  const end = frame[frame.length - 1] === SYSEX_END ? frame.length - 1 : frame.length;
  let text = '';
  for (let i = 6; i < end; i++) {
    const b = frame[i];
    text += b >= 32 && b <= 126 ? String.fromCharCode(b) : ' ';
  }
  return text.trim().slice(0, 120);
}
