// The words of the Erase Device section: one confirmation per action, the typed word that arms it,
// and how the bulk delete run reads while it deletes.
import { firmwarePhrase } from '../../sampler/zoneTexts';

export type EraseAction = 'clearProject' | 'clearProjects' | 'clearSamples' | 'factoryReset';

export const CONFIRM_WORD = 'DELETE';

/** Only the exact word arms the buttons: "delete" in lower case does not. */
export const confirmArmed = (typed: string) => typed === CONFIRM_WORD;

export interface EraseDialogText {
  title: string;
  warning: string;
  detail: string;
}

const count = (n: number) => `${n} ${n === 1 ? 'sample' : 'samples'}`;

export function eraseDialogText(
  action: EraseAction,
  projectId: string,
  samples: number | null,
): EraseDialogText {
  switch (action) {
    case 'clearProject':
      return {
        title: `Clear Project ${projectId}`,
        warning: `This will clear Project ${projectId}.`,
        detail: `It deletes all pad assignments from Project ${projectId}. Samples stay on the device. This can't be undone on the device.`,
      };
    case 'clearProjects':
      return {
        title: 'Clear All Projects',
        warning: 'This will clear all 9 projects.',
        detail:
          "It deletes all pad assignments from all projects. Samples stay on the device. This can't be undone on the device.",
      };
    case 'clearSamples':
      return {
        title: 'Clear All Samples',
        warning: 'This will delete all samples from your device.',
        detail:
          "They don't go to the Recycle Bin, so only a backup can bring them back." +
          (samples === null ? '' : ` Your EP has ${count(samples)} now.`),
      };
    case 'factoryReset':
      return {
        title: 'Factory Reset',
        warning: 'This will wipe your device.',
        detail:
          "It deletes all samples and clears all projects, leaving the device empty. This can't be undone on the device." +
          (samples === null ? '' : ` ${samples} samples and all project data will be deleted.`),
      };
  }
}

/** The action's name in "Step 1 of 2: Backing Up Before <action>". */
export const actionName = (action: EraseAction, projectId: string) =>
  eraseDialogText(action, projectId, null).title;

export function backupProblem(outcome: 'cancelled' | 'failed'): string {
  return outcome === 'cancelled'
    ? "You cancelled the backup, so I didn't delete anything."
    : "The backup didn't finish, so I didn't delete anything.";
}

/** How far the run is, counting the sample in progress by its phase. */
// The run's progress reads the same wherever the run is offered.
export { deleteFraction, deleteNote } from '../../deviceTools/erase/deleteRun';

export interface WipeQuestion {
  title: string;
  lead: string;
  bold?: string;
  slots?: number[];
  tail?: string;
  confirm: string;
}

/** Asked after Back Up First found no projects to keep. */
export const noProjectsQuestion = (action: string): WipeQuestion => ({
  title: 'No Projects in This Backup',
  lead: "I didn't find any projects on the EP, so they aren't in this backup. Wipe anyway?",
  confirm: `${action} Anyway`,
});

/** Asked after Back Up First could not keep some multisamples' zones. */
export function zonesQuestion(
  action: string,
  slots: readonly number[],
  model: string | null | undefined,
  version: string | null | undefined,
): WipeQuestion {
  const one = slots.length === 1;
  const firmware = firmwarePhrase(model && model !== 'EP Device' ? model : null, version || null);
  return {
    title: 'Lose Multisample Zones?',
    lead: `${one ? `The backup saved slot ${slots[0]} without its zones.` : `The backup saved ${slots.length} multisamples without their zones.`} ${firmware} doesn't send multisample zones back over USB, so the backup holds ${one ? 'it' : 'each one'} as a single sample.`,
    bold: `${action} deletes the zones, and restoring the backup brings ${one ? 'the slot' : 'each slot'} back as one sample.`,
    ...(one ? {} : { slots: [...slots] }),
    tail: `Keep your original multisample ${one ? 'file' : 'files'}, or cancel to leave the device as it is.`,
    confirm: `${action} Anyway`,
  };
}
