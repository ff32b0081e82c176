// The status byte of a reply and the device's own error texts, turned into messages that say
// what happened and what to do.
import { debug } from './log';
import { readCString } from './sysex';

export interface DeviceErrorInfo {
  rawString: string;
  status: number;
  message: string;
  hint: string;
  requiresPowerCycle: boolean;
  /** The device turned down a value in the request; the settings repair corrects and resends. */
  refusesValue: boolean;
}

interface KnownText {
  match: string;
  message: string;
  hint: string;
  requiresPowerCycle?: boolean;
  refusesValue?: boolean;
}

const SAME_ID = {
  message: 'The device does not have a file at that ID.',
  hint: 'Refresh the device file list and try again.',
};

// Searched in order: "invalid file id" must win over "invalid id".
const KNOWN_TEXTS: KnownText[] = [
  {
    match: 'offset not supported for raw',
    message: 'This slot stores raw PCM and only supports reads from offset 0.',
    hint: 'Restart the transfer from the beginning of the file.',
  },
  {
    match: 'sample load failed',
    message: 'The device could not load this sample into its audio engine.',
    hint: 'Power cycle the device and try again. The device may be in a wedged state.',
    requiresPowerCycle: true,
  },
  {
    match: 'failed to delete',
    message: 'The device refused to delete this slot.',
    hint: 'Stop any playback that references this sample and unassign it from any pad, then try again.',
  },
  {
    match: 'not initialized',
    message: 'A file session was not started before this write.',
    hint: 'Reconnect the device or restart this operation so the session is re-initialised.',
  },
  {
    match: 'unknown playmode',
    message: 'This device does not support that playback mode.',
    hint: 'Loop mode (and other EP-40-only playback modes) are not supported on the EP-133 or EP-1320. Use One Shot or Key mode instead, or export to a ZIP.',
    refusesValue: true,
  },
  {
    match: 'unknown command',
    message: 'The device firmware did not recognise that command.',
    hint: 'Update the device firmware to the latest version and try again.',
  },
  { match: 'invalid file id', ...SAME_ID },
  { match: 'invalid id', ...SAME_ID },
  {
    match: 'invalid area',
    message: 'That operation is not allowed in this location.',
    hint: 'Confirm the parent folder is correct (samples live in /sounds, projects in /projects).',
  },
  {
    match: 'invalid offset',
    message: 'The byte offset for this transfer was outside the file.',
    hint: 'Restart the transfer from offset 0.',
  },
  {
    match: 'range error',
    message: 'A sound setting is outside the range this device accepts.',
    hint: "The device's message names the setting. Bring it within range and send the sample again.",
    refusesValue: true,
  },
  {
    match: 'metadata setting not supported for this id',
    message: "The device didn't take one of this sample's settings.",
    hint: 'Send the sample again. If it keeps happening, send it without its sound settings.',
    refusesValue: true,
  },
  {
    match: 'invalid length',
    message: "The sample's settings were too long for the device.",
    hint: 'Give the sample a shorter name and send it again.',
    refusesValue: true,
  },
  {
    match: 'value out of range',
    message: 'The metadata payload contains a value the device does not accept.',
    hint: 'This usually means device-computed read-only fields (crc, loop points) were sent back on a write; they are stripped automatically now.',
    refusesValue: true,
  },
];

export function statusHex(status: number): string {
  return status.toString(16).padStart(2, '0');
}

/** Null for a successful reply, otherwise what the device said and what to do about it. */
export function classifyDeviceError(reply: Uint8Array): DeviceErrorInfo | null {
  if (reply.length < 2) {
    return {
      rawString: '',
      status: 255,
      message: 'Device returned an empty response.',
      hint: 'Check the USB connection and try again.',
      requiresPowerCycle: false,
      refusesValue: false,
    };
  }
  const status = reply[1];
  if (status === 0) return null;
  const rawString = readCString(reply, 2).text.trim();
  debug(`[classifyDeviceError] status=0x${statusHex(status)} raw="${rawString}"`);
  const known = KNOWN_TEXTS.find((k) => rawString.includes(k.match));
  if (known) {
    return {
      rawString,
      status,
      message: known.message,
      hint: known.hint,
      requiresPowerCycle: known.requiresPowerCycle ?? false,
      refusesValue: known.refusesValue ?? false,
    };
  }
  return {
    rawString,
    status,
    message: rawString
      ? `Device error: ${rawString}`
      : `Device returned status 0x${statusHex(status)}.`,
    hint: 'Try the operation again. If it keeps failing, reconnect or power cycle the device.',
    requiresPowerCycle: false,
    refusesValue: false,
  };
}

export function formatDeviceError(info: DeviceErrorInfo): string {
  const parts = [info.message, info.hint];
  if (info.requiresPowerCycle) parts.push('Power cycle recommended.');
  if (info.rawString) parts.push(`(device: "${info.rawString}")`);
  return parts.join('  ');
}

/** The text of a failed reply as used inside "… failed: <text>" messages. */
export function replyErrorText(reply: Uint8Array): string {
  const info = classifyDeviceError(reply);
  return info ? formatDeviceError(info) : `status ${reply[1] ?? 255}`;
}
