// The file and member names exports use. Every name is made from outside text (project and
// sound names come from devices and the community), so each one is reduced to characters that
// cannot leave the folder they are written to.
import { safeFileName } from '../../platform/fileNames';
import type { GroupId } from '../codec/types';
import { padLabel } from '../model/pads';

/** Letters, digits, "_", "-" and (when asked) space; everything else "_". */
export function wordChars(text: string, keepSpace = false): string {
  return text.replace(keepSpace ? /[^A-Za-z0-9_\- ]/g : /[^A-Za-z0-9_-]/g, '_');
}

/** A project name in a file name: "Project" when empty. */
export function projectFilePart(name: string): string {
  return name === '' ? 'Project' : wordChars(name);
}

/** "A Pad7 - Kick": the title a pad's MIDI file carries. */
export function midiTitle(group: GroupId, padNumber: number, soundName: string | undefined) {
  const sound = soundName ? wordChars(soundName, true) : 'Unknown';
  return `${group.toUpperCase()} Pad${padLabel(padNumber)} - ${sound}`;
}

/** "A_Pad7_Kick.mid". */
export function midiFileName(group: GroupId, padNumber: number, soundName: string | undefined) {
  return `${midiTitle(group, padNumber, soundName).replace(' - ', '_').replace(/ /g, '_')}.mid`;
}

/** "<project>_MIDI.zip", or "MIDI.zip" for a project without a name. */
export function midiZipName(projectName: string): string {
  const safe = safeFileName(projectName.trim());
  return `${safe ? `${safe}_MIDI` : 'MIDI'}.zip`;
}

/**
 * A name usable as one path component of a ZIP member: NFKD, the characters no file system
 * takes and white space as "_", and never "." or ".." (which would climb out when extracted).
 */
export function memberComponent(name: string, fallback: string): string {
  // eslint-disable-next-line no-control-regex
  const s = name.normalize('NFKD').replace(/[\\/:*?"<>|\u0000-\u001f\u007f\s]/g, '_');
  if (s === '') return fallback;
  return /^\.+$/.test(s) ? s.replace(/\./g, '_') : s;
}
