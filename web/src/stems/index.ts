// The interface's one `StemsClient`, on the bridge, the sample packs and local storage. The app
// area plugs in what needs the views (notices, navigation); until then notices go nowhere.
import { listen } from '../platform/bridge';
import { track } from '../platform/analytics';
import { log } from '../platform/log';
import { openFilePieces } from '../platform/files';
import { callCommand } from '../platform/native';
import { packStore } from '../projects/services';
import { reviewPrompt } from '../review';
import type { BatchFile } from '../batch/queue';
import { StemsClient, type Notice, type StemsDeps } from './client';

export const stemsHooks = {
  notify: (_n: Notice): void => {},
  hideNotices: (_ids: string[]): void => {},
  openPage: (): void => {},
  /** Adds files to the Batch Processor's queue; null until the app plugs the queue in. */
  addToBatch: null as ((files: BatchFile[]) => Promise<number>) | null,
};

const storage: StemsDeps['storage'] = {
  getItem: (k) => window.localStorage.getItem(k),
  setItem: (k, v) => window.localStorage.setItem(k, v),
  removeItem: (k) => window.localStorage.removeItem(k),
};

export const stemsClient = new StemsClient({
  call: (command, args) => callCommand(command, args),
  listen: (event, handler) => listen(event, handler),
  packs: {
    list: () => packStore.list(),
    add: (p) => packStore.add(p),
    appendSample: (packId, s) => packStore.appendSample(packId, s),
    getEntry: (packId, entryId) => packStore.getEntry(packId, entryId),
  },
  openFile: (path) => openFilePieces(path),
  storage,
  notify: (n) => stemsHooks.notify(n),
  hideNotices: (ids) => stemsHooks.hideNotices(ids),
  track,
  log: (level, message) => log(level, message),
  uuid: () => crypto.randomUUID(),
  now: () => Date.now(),
  openPage: () => stemsHooks.openPage(),
  considerReview: () => void reviewPrompt.requestAfterSuccess('stems').catch(() => {}),
});

export * from './client';
export * from './model';
export * from './livePeaks';
export * from './stemWav';
export * from './mixer';
export * from './staging';
export * from './resultAudio';
