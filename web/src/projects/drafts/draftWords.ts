// What the user is told about drafts and saves: the questions at opening and leaving, and why a
// save failed with where the edits are now.
import { errorMessage } from '../../platform/errors';
import { saveFailureReason } from '../../platform/saveFailures';
import type { GroupSummary } from '../codec/types';
import { flaggedForMissing } from '../store/missingSounds';
import type { ProjectLibrary } from '../store/projectLibrary';
import type { LibraryProject, ProjectMetadata } from '../store/types';
import { EditedSaveError } from './savedArchive';

export const RESUME_TITLE = 'Resume Unsaved Edits?';
export const RESUME_HINT =
  'Resume to carry on editing, or discard them and open the saved version.';
export const UNREADABLE_TITLE = "Couldn't Open Your Draft";
export const UNREADABLE_HINT = 'The project in your Library is unchanged.';
export const LEAVE_FAILING =
  "Your latest edits couldn't be written to a draft on this device, so leaving now loses them.";
export const LEAVE_FAILING_OLDER = 'Keep Draft holds the draft from before this problem.';
export const LEAVE_UNSAVABLE = "These edits can't be saved here, so leaving now loses them.";

const edits = (n: number) => `${n} ${n === 1 ? 'edit' : 'edits'}`;

export function resumeMessage(name: string, editCount: number, savedAt: number): string {
  const d = new Date(savedAt);
  const hhmm = `${String(d.getHours()).padStart(2, '0')}:${String(d.getMinutes()).padStart(2, '0')}`;
  return `${name} has ${edits(editCount)} you haven't saved, from ${d.toLocaleDateString('en-GB', { day: 'numeric', month: 'long' })} at ${hhmm}.`;
}

export function unreadableMessage(name: string): string {
  return `The unsaved edits for ${name} can't be read, so they haven't been applied.`;
}

export const leaveTitle = (name: string) => `Leave ${name}?`;
export const leaveMessage = (n: number) => `You have ${n} edits that aren't in the Library yet.`;

const NO_SPACE = "There isn't enough free space on this device.";
const NOT_ALLOWED = "The app isn't allowed to write to the Library.";
const NOT_WRITTEN = "The Library couldn't be written to. Try again, or free up space.";
const SAFE_IN_DRAFT = 'Your edits are safe in the draft.';
const ONLY_HERE =
  "Your edits couldn't be written to a draft either, so they're only open here. Keep the app open and try again.";

/** Why a save failed, then where the edits are now. */
export function saveFailureWords(error: unknown, draftFailing: boolean): string {
  let why: string;
  if (error instanceof EditedSaveError)
    why = /[.!?]$/.test(error.message) ? error.message : `${error.message}.`;
  else {
    const known = saveFailureReason(errorMessage(error));
    if (known?.reason === 'the disk is full') why = NO_SPACE;
    else if (known && known.reason !== 'the folder is no longer there') why = NOT_ALLOWED;
    else why = NOT_WRITTEN;
  }
  return `${why} ${draftFailing ? ONLY_HERE : SAFE_IN_DRAFT}`;
}

// ---- Save a Copy to Edit -------------------------------------------------------------------

export const COPY_TO_EDIT_TITLE = 'Save a Copy to Edit';
export const COPY_TO_EDIT_LINES = (name: string) => [
  'Save a copy to your Library to edit it.',
  `${name} stays as it is.`,
];
export const COPY_TO_EDIT_FAILED = "Couldn't Save a Copy";

export class CopyToEditError extends Error {
  constructor(readonly cause: unknown) {
    super(errorMessage(cause));
    this.name = 'CopyToEditError';
  }
}

export interface DeviceProjectCopy {
  name: string;
  tarData: Uint8Array;
  samples: LibraryProject['samples'];
  bpm?: number;
  groups: GroupSummary[];
  sourceDevice?: string;
  sourceDeviceModel?: string;
  sourceSlot?: string;
}

/** A project only on the device goes into the Library first; it is edited there. */
export async function saveCopyToEdit(
  library: Pick<ProjectLibrary, 'add'>,
  copy: DeviceProjectCopy,
): Promise<ProjectMetadata> {
  try {
    const {
      tarData: _t,
      samples: _s,
      ...rest
    } = await library.add(flaggedForMissing({ ...copy, tags: [] }));
    return rest;
  } catch (e) {
    throw new CopyToEditError(e);
  }
}
