// The page's one project sets store, on the projects database and queue the library uses.
import { errorMessage } from '../../platform/errors';
import { log } from '../../platform/log';
import { eventLog, projectsDb, storesQueue } from '../services';
import type { ProjectSet } from './records';
import { createSetStore, type SetStore } from './store';

export const setStore = createSetStore({
  db: () => projectsDb.open(),
  queue: storesQueue,
  events: { log: (type, payload) => void eventLog.logEvent(type, payload) },
});

export const CREATE_SET_FAILED = 'The set could not be created. Please try again.';

export type CreateSetResult = { ok: true; set: ProjectSet } | { ok: false; message: string };

/**
 * Makes a set of library projects in the order given (the first nine, each once). Failures come
 * back as the words the page shows, never as a throw.
 */
export async function createSetFromProjects(
  name: string,
  projectIds: readonly string[],
  description?: string,
  store: SetStore = setStore,
): Promise<CreateSetResult> {
  try {
    return { ok: true, set: await store.create(name, projectIds, description) };
  } catch (e) {
    log('error', `[ProjectSets] Create set failed: ${errorMessage(e)}`);
    return { ok: false, message: CREATE_SET_FAILED };
  }
}
