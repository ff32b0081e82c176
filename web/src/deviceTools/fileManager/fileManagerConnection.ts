// The File Manager following the connection: a new EP gets a fresh list reader and selection,
// and each read of the list brings the projects' usage and the header's figures along.
import { errorMessage } from '../../platform/errors';
import { log } from '../../platform/log';
import { deviceListingCache } from '../../sampler/listingCache';
import { modelFromName } from '../../sampler/models';
import type { FileManagerCore, FileManagerSnapshot } from './fileManagerState';
import { syncProjectCache } from './projectCache';
import { recallSelection, rememberSelection } from './selection';
import { SlotListReader } from './slotListReader';

export function onDevice(core: FileManagerCore): void {
  const serial = core.serial;
  if (serial !== core.readerSerial) {
    const { selected, anchor, selectMode } = core.store.get();
    rememberSelection(core.readerSerial, { selected, anchor, selectMode });
    core.reader?.dispose();
    core.reader = null;
    core.readerSerial = serial;
    core.ops?.clearUndo();
    core.project = undefined;
    core.projectSyncLost = false;
    core.patch({
      bankIndex: 0,
      sort: null,
      place: 'computer',
      ...recallSelection(serial),
      expanded: new Set(),
    });
    if (serial) {
      core.reader = new SlotListReader({
        device: core.device,
        listings: deviceListingCache(),
        serial,
        report: (event, properties) => core.ui.track(event, properties),
      });
      core.reader.store.subscribe(() => core.changedSoon());
      void refresh(core, true);
    }
  }
  core.changed();
}

/** Reads the list (and the projects) again. */
export async function refresh(
  core: FileManagerCore,
  automatic = false,
  afterList?: () => Promise<void>,
): Promise<void> {
  const reader = core.reader;
  const serial = core.serial;
  if (!reader || !serial) return;
  await reader.read();
  await afterList?.();
  const snapshot = core.current();
  if (core.device.state.isMockMode) return;
  updateStorageFigures(core, snapshot);
  const product = snapshot.product;
  if (automatic && core.projectSyncLost) return;
  const resume = reader.pause();
  try {
    core.project = await core.projects.get(serial);
    core.changed();
    const result = await syncProjectCache({
      serial,
      device: core.device,
      store: core.projects,
      listOnly: modelFromName(product) === 'EP-1320',
      automatic,
    });
    if (result.kind === 'done' || result.kind === 'lost-device') core.project = result.record;
    if (result.kind === 'lost-device') core.projectSyncLost = true;
  } catch (e) {
    log('warn', `[FileManager] Project usage could not be read: ${errorMessage(e)}`);
  } finally {
    resume();
    core.changed();
  }
}

/**
 * The header's figures from the listing: the count always, the used bytes when the device
 * gives none. Only a confirmed list counts: an empty listing must not zero a reported count.
 */
function updateStorageFigures(core: FileManagerCore, snapshot: FileManagerSnapshot): void {
  if (snapshot.listState !== 'ready' || !core.reader) return;
  core.device.setSampleCount(core.reader.state.listedCount);
  if (core.device.state.storageUsed === null) {
    let used = 0;
    for (const e of snapshot.slots.values()) if (!e.queued) used += e.size;
    core.device.setStorageUsed(used);
  }
}
