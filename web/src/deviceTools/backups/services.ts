// The page's one device backup store, on the projects database and the stores' shared queue.
import { isNativeShell } from '../../platform/bridge';
import { appDataStore } from '../../platform/files';
import { projectsDb, storesQueue } from '../../projects/services';
import { createDeviceBackupStore, DEVICE_BACKUPS_FOLDER } from './store';

export const deviceBackups = createDeviceBackupStore({
  db: () => projectsDb.open(),
  // Outside the native shell the archive stays in the row.
  folders: isNativeShell() ? appDataStore(DEVICE_BACKUPS_FOLDER) : null,
  queue: storesQueue,
});
