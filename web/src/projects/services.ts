// The page's one instance of each project store: one database connection, one queue that every
// change to the projects, packs and bin runs on, and the activity log they write to.
import { libraryBackend } from '../library/backend';
import { createSerialQueue } from '../library/binServices';
import { isNativeShell } from '../platform/bridge';
import { appDataStore } from '../platform/files';
import { createEventLog } from './activity/eventLog';
import {
  createFolderDraftStore,
  createLocalDraftStore,
  PROJECT_DRAFTS_FOLDER,
} from './drafts/draftStore';
import { createPackStore } from './packs/store';
import { createProjectsDbOpener } from './store/db';
import { createProjectBin } from './store/projectBin';
import { createProjectLibrary } from './store/projectLibrary';

export const PROJECT_LIBRARY_FOLDER = 'project-library';
export const SAMPLE_PACKS_FOLDER = 'sample-packs';

export const eventLog = createEventLog();
export const projectsDb = createProjectsDbOpener();
/** Changes to projects, packs and the bin run one after another on this queue. */
export const storesQueue = createSerialQueue();

export const projectLibrary = createProjectLibrary({
  db: () => projectsDb.open(),
  // Outside the native shell the bytes stay in the rows.
  folders: isNativeShell() ? appDataStore(PROJECT_LIBRARY_FOLDER) : null,
  queue: storesQueue,
  events: { log: (type, payload) => void eventLog.logEvent(type, payload) },
});

export const packStore = createPackStore({
  db: () => projectsDb.open(),
  folders: isNativeShell() ? appDataStore(SAMPLE_PACKS_FOLDER) : null,
  queue: storesQueue,
  events: { log: (type, payload) => void eventLog.logEvent(type, payload) },
});

export const projectBin = createProjectBin({ library: projectLibrary, client: libraryBackend });

/** Drafts of edited library projects: slot files in `project-drafts`, local storage outside the shell. */
export const projectDrafts = isNativeShell()
  ? createFolderDraftStore(appDataStore(PROJECT_DRAFTS_FOLDER))
  : createLocalDraftStore();
