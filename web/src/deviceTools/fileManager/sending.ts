// Sending files onto the File Manager's slots: the checks made before anything is written, the
// worst-case space the run books, and the run itself, one sample after another with each one
// read back. Every refusal before the first write leaves the device as it was.
import { peakSpace } from '../../sampler/admission';
import { formatSlotList, joinAnd } from '../slotList';
import { LAST_SLOT, type SlotEntry } from './entry';

export const SUPPORTED_EXTENSIONS = ['.wav', '.aiff', '.aif', '.mp3'];
export const PICKER_ACCEPT = '.wav,.aiff,.aif,.mp3,audio/wav,audio/aiff,audio/mpeg';

export const isSupportedAudioName = (name: string): boolean =>
  SUPPORTED_EXTENSIONS.some((ext) => name.toLowerCase().endsWith(ext));

export const NONE_SUPPORTED_DROP = 'No supported audio files found. Supported: WAV, AIFF, MP3';
export const NONE_SUPPORTED_PICK = 'Unsupported file format. Supported: WAV, AIFF, MP3';

export interface Refusal {
  title: string;
  message: string;
}

/** The sample name a file is sent under: its name without the extension. */
export const sampleNameOfFile = (name: string): string => name.replace(/\.[^.]+$/, '');

/** The consecutive slots from `start`, or the refusal when the last would pass 999. */
export function targetSlots(count: number, start: number): number[] | Refusal {
  if (start + count - 1 > LAST_SLOT)
    return {
      title: 'Too Many Files',
      message: `Cannot upload ${count} files starting at slot ${start}. Would exceed slot ${LAST_SLOT}.`,
    };
  return Array.from({ length: count }, (_, i) => start + i);
}

/** Target slots the running upload already has. */
export function alreadyInRun(
  targets: readonly number[],
  inRun: ReadonlySet<number>,
): Refusal | undefined {
  const clash = targets.filter((s) => inRun.has(s));
  if (clash.length === 0) return undefined;
  return {
    title: 'Already in This Upload',
    message: `${formatSlotList(clash, { noun: 'capital' })} ${clash.length === 1 ? 'is' : 'are'} already in this upload. Drop them on other slots, or wait until it finishes.`,
  };
}

export type StoppingSource = 'drop' | 'add' | 'picker' | 'remaining';

export function stoppingRefusal(source: StoppingSource): Refusal {
  const line = {
    drop: 'Drop them again once it stops.',
    add: 'Add them again once it stops.',
    picker: 'Add it again once it stops.',
    remaining: 'Try Send Remaining again once it stops.',
  }[source];
  return { title: 'Sending Is Stopping', message: line };
}

// ---- protection -----------------------------------------------------------------------------------

export interface ProtectionFacts {
  protect: boolean;
  /** Project ids per slot, or null when usage is not known. */
  usage: ReadonlyMap<number, number[]> | null;
  /** The uncertainty note for "this slot"/"these slots", when usage is not certain. */
  note?: (what: 'this slot' | 'these slots') => string | undefined;
}

const pList = (ids: readonly number[]) =>
  ids.map((p) => `P${String(p).padStart(2, '0')}`).join(', ');

/** The refusal for writing over project samples with protection on; none when allowed. */
export function protectionRefusal(
  occupied: readonly SlotEntry[],
  facts: ProtectionFacts,
  verb: 'overwrite' | 'delete' = 'overwrite',
): Refusal | undefined {
  if (!facts.protect || occupied.length === 0) return undefined;
  const one = occupied.length === 1;
  const note = facts.note?.(one ? 'this slot' : 'these slots');
  if (note || facts.usage === null) {
    const title =
      verb === 'delete'
        ? one
          ? 'Sample Not Deleted'
          : 'Samples Not Deleted'
        : one
          ? 'Sample Not Replaced'
          : 'Samples Not Replaced';
    const tail =
      verb === 'delete'
        ? ` To delete ${one ? 'it' : 'them'} anyway, turn off “Protect samples used in projects”.`
        : ` To overwrite ${one ? 'it' : 'them'} anyway, turn off “Protect samples used in projects”.`;
    return { title, message: `${note ?? ''}${tail}`.trim() };
  }
  const used = occupied.filter((e) => (facts.usage!.get(e.slot!) ?? []).length > 0);
  if (used.length === 0) return undefined;
  if (used.length === 1) {
    const e = used[0];
    return {
      title: 'Sample Protected',
      message: `Slot ${e.slot} ("${e.sampleName ?? ''}") is used in ${pList(facts.usage.get(e.slot!)!)} and is protected. Disable "Protect samples used in projects" to ${verb === 'delete' ? 'delete' : 'overwrite'}.`,
    };
  }
  return {
    title: 'Samples Protected',
    message: `${formatSlotList(
      used.map((e) => e.slot!),
      { noun: 'capital' },
    )} hold samples used in projects, so nothing was uploaded. Disable "Protect samples used in projects" to overwrite.`,
  };
}

// ---- space ----------------------------------------------------------------------------------------

export interface SizedItem {
  /** The estimated bytes on the device (0 when the file cannot be read). */
  bytes: number;
  /** The size of the sample it replaces (0 for an empty slot). */
  replacedBytes: number;
}

/**
 * The bytes the run needs at worst: every other item's growth already landed, and this item's
 * whole size written before its old sample is gone.
 */
export const worstCaseBytes = (items: readonly SizedItem[]): number => peakSpace(items, false);

export function spaceRefusalLog(required: number, free: number, bookedByOther: boolean): string {
  return `[FileManager] Upload refused: needs ${required}, ${free} free${bookedByOther ? ' (booked by another job)' : ''}`;
}

// ---- long files -----------------------------------------------------------------------------------

export const LONG_SECONDS = 40;

export function overLongNotice(names: readonly string[]): Refusal | undefined {
  if (names.length === 0) return undefined;
  const one = names.length === 1;
  const shown =
    names.length <= 3
      ? joinAnd(names)
      : `${names.slice(0, 3).join(', ')} and ${names.length - 3} more`;
  return {
    title: `${names.length} ${one ? 'Sample' : 'Samples'} Over 40s`,
    message: `${shown} may not play in full on the device. Shorten ${one ? 'it' : 'them'} with Double Speed or a trim in the Sample Editor or Batch Processor, then send ${one ? 'it' : 'them'} again.`,
  };
}

export const UNREADABLE_AUDIO =
  "This file couldn't be read as audio. Export it as a WAV and try again.";
