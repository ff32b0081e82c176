// Device nicknames, kept on this computer per serial ("unknown" for a device without one). The
// record itself belongs to the device preferences; this is the device tools' door to it.
import { DevicePreferences, type KeyValue } from '../sampler/devicePreferences';

export const NICKNAME_MAX_CHARS = 40;

const prefs = (store?: KeyValue | null) =>
  store === undefined ? new DevicePreferences() : new DevicePreferences(store);

export function deviceNickname(
  serial: string | null | undefined,
  store?: KeyValue | null,
): string | null {
  return prefs(store).nickname(serial);
}

/** An empty text (after trimming) removes the nickname. */
export function setDeviceNickname(
  serial: string | null | undefined,
  text: string,
  store?: KeyValue | null,
): void {
  prefs(store).setNickname(serial, text.trim().slice(0, NICKNAME_MAX_CHARS));
}
