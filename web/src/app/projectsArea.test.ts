// @vitest-environment node
// The project stores as the checklist and Settings reach them.
import 'fake-indexeddb/auto';
import { checklistSources } from '../onboarding/checklist';
import { settingsServices } from '../pages/settings/settingsServices';
import { eventLog } from '../projects/services';
import { installProjectsArea } from './projectsArea';
import { startupSlots } from './slots';

it('lets the checklist read the activity log and Settings clear it', async () => {
  installProjectsArea();
  expect(await checklistSources.insightsHasEvent(['sample_pack_pushed'])).toBe(false);
  await eventLog.logEvent('sample_pack_pushed', { packId: 'p' });
  expect(await checklistSources.insightsHasEvent(['sample_uploaded', 'sample_pack_pushed'])).toBe(
    true,
  );
  await settingsServices.clearInsights!();
  expect(await eventLog.getEvents()).toEqual([]);
  await expect(startupSlots.storageMigrations()).resolves.toBeUndefined();
  // Outside the shell the rows hold the bytes: there is no folder to rescan.
  expect(await settingsServices.rescanLibrary!()).toEqual({ projects: 0, packs: 0, backups: 0 });
});
