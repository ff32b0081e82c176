// Plugs the project stores into the frame: the checklist reads the activity log, and Settings
// clears it and rescans the Project Library's folder.
import { checklistSources } from '../onboarding/checklist';
import { settingsServices } from '../pages/settings/settingsServices';
import { eventLog, projectLibrary } from '../projects/services';
import { rescanProjects } from '../projects/store/rescan';

let installed = false;

export function installProjectsArea(): void {
  if (installed) return;
  installed = true;
  checklistSources.insightsHasEvent = (types) => eventLog.hasEvent(types);
  settingsServices.clearInsights = () => eventLog.clearAllEvents();
  // The page runs `beforeRescan` first.
  settingsServices.rescanLibrary = async () => ({
    projects: await rescanProjects(projectLibrary),
    packs: 0,
    backups: 0,
  });
}
