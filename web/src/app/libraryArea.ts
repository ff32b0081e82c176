// Plugs the library into the start-up order, the frame and Settings: the device kinds it
// registers, the sightings of the launch import, the older bin's import in its start-up slot,
// and the Recycle Bin's count in the navigation.
import { configureLibraryBackend } from '../library/backend';
import { binCount, subscribeBinCount } from '../library/binCount';
import { configureLaunchImport, recycleLaunchImport } from '../library/launchImport';
import { settingsServices } from '../pages/settings/settingsServices';
import { deviceProfiles, sightDevice } from '../sampler/profiles';
import { frameSlots, startupSlots } from './slots';

let installed = false;

export function installLibraryArea(): void {
  if (installed) return;
  installed = true;
  configureLibraryBackend({ deviceProfiles });
  configureLaunchImport({ sightDevice: (client, serial) => sightDevice(client, serial) });
  // The launch import logs its own failure; the start-up does not wait for it.
  startupSlots.recycleLaunchImport = () => recycleLaunchImport().catch(() => {});
  frameSlots.recycleBinCount = binCount;
  frameSlots.subscribeRecycleBinCount = subscribeBinCount;
  // A rescan of the stores waits for the older bin to come across first.
  settingsServices.beforeRescan.push(() => recycleLaunchImport().catch(() => {}));
}
