// Where the editing views (the note grid and its tools) plug into the viewer for library
// projects. This build has none, so the viewer offers no Edit and Pad View needs no note.
import type { ComponentType } from 'react';
import type { SamplerProject } from '../../projects/codec/types';
import type { ViewerProject } from '../../projects/viewer/open';

export interface EditSlotProps {
  /** The library project as opened (its revision keys any draft). */
  opened: ViewerProject;
  /** Hands the edited project to the timeline and the player. */
  onProjectChange: (project: SamplerProject) => void;
}

export const EditSlot: ComponentType<EditSlotProps> | null = null;
