// The Project Library's records as they are stored and handed out.
import type { GroupSummary } from '../codec';
import { usableTempo } from '../codec/settings';

export interface MissingSound {
  soundId: number;
  file?: { fileName: string; size: number; crc?: number };
}

/** Sounds that could not be copied with a project; valid while `asOf` is the record's `modifiedAt`. */
export interface MissingSounds {
  sounds: MissingSound[];
  soundCount: number;
  asOf: number;
}

export interface ProjectSample {
  soundId: number;
  /** A WAV in the samplers' form; empty in a stored row whose bytes live in its folder. */
  wavData: Uint8Array;
  name?: string;
  metadata?: unknown;
}

export interface LibraryProject {
  id: string;
  name: string;
  tags: string[];
  bpm?: number;
  groups: GroupSummary[];
  createdAt: number;
  modifiedAt: number;
  sourceDevice?: string;
  sourceDeviceModel?: string;
  /** "P01" to "P09". */
  sourceSlot?: string;
  /** The project archive; empty in a stored row whose bytes live in its folder. */
  tarData: Uint8Array;
  samples: ProjectSample[];
  /** The record's folder in `project-library` ("<id>__<uuid>"). */
  dataDir?: string;
  missingSounds?: MissingSounds;
  soundsChecked?: boolean;
  /** The Recycle Bin restore that brought the record back. */
  binRestoreOp?: string;
}

/** A record without its bytes. */
export type ProjectMetadata = Omit<LibraryProject, 'tarData' | 'samples'>;

/** What a new record is made from; the store gives it its id and times. */
export type NewProject = Omit<LibraryProject, 'id' | 'createdAt' | 'modifiedAt' | 'dataDir'>;

/** The fields an update may change. */
export type ProjectChanges = Partial<
  Omit<LibraryProject, 'id' | 'createdAt' | 'modifiedAt' | 'dataDir'>
>;

export type ProjectSort = 'name' | 'bpm' | 'createdAt' | 'modifiedAt';

export class ProjectModifiedError extends Error {
  constructor() {
    super('The project changed after it was read.');
    this.name = 'ProjectModifiedError';
  }
}

/** The tempo a record is shown, sorted and filtered with (134 when it has none, or 0). */
export const recordBpm = (p: Pick<LibraryProject, 'bpm'>): number => usableTempo(p.bpm);

/** Whether the record's missing-sounds list describes its current bytes. */
export function missingSoundsValid(p: Pick<LibraryProject, 'missingSounds' | 'modifiedAt'>) {
  return p.missingSounds !== undefined && p.missingSounds.asOf === p.modifiedAt;
}
