// Plugs the project stores into the frame: the checklist reads the activity log, and Settings
// clears it and rescans the stores' folders, the start-up migrates the stores, and the Recycle
// Bin puts projects back.
import { checklistSources } from '../onboarding/checklist';
import { settingsServices } from '../pages/settings/settingsServices';
import { startupSlots } from './slots';
import { binServices } from '../library/binServices';
import { configureLaunchImport } from '../library/launchImport';
import { getPreference } from '../platform/preferences';
import { eventLog, packStore, projectBin, projectLibrary } from '../projects/services';
import { migrationSteps } from '../projects/store/migration';
import { createLaunchHealth } from './launchHealth/launchHealth';
import { rescanProjects } from '../projects/store/rescan';
import { deviceBackups } from '../deviceTools/backups/services';

let installed = false;

export function installProjectsArea(): void {
  if (installed) return;
  installed = true;
  const launchHealth = createLaunchHealth();
  startupSlots.storageMigrations = () =>
    launchHealth.runStorageMigration(migrationSteps(projectLibrary, packStore));
  configureLaunchImport({
    projectLaunchStep: async () =>
      projectBin.launchStep({
        retentionDays: await getPreference('recycleBinRetentionDays').catch(() => undefined),
      }),
  });
  binServices.projects = { restoreBinProjects: (ids) => projectBin.restoreBinProjects(ids) };
  checklistSources.insightsHasEvent = (types) => eventLog.hasEvent(types);
  checklistSources.multisampleCount = async () =>
    (await eventLog.getEvents({ types: ['multisample_created'] })).length;
  settingsServices.clearInsights = () => eventLog.clearAllEvents();
  // The page runs `beforeRescan` first.
  settingsServices.rescanLibrary = async () => ({
    projects: await rescanProjects(projectLibrary),
    packs: await packStore.rescan(),
    backups: await deviceBackups.rescanDeviceBackups(),
  });
}
