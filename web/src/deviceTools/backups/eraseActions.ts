// The erase actions over a connected sampler: clear one project, clear every project, factory
// reset, and clear every sample through the page's bulk delete run. Each runs with the cache's
// background read paused and tells the device's counts to re-read when it ends.
import { errorMessage } from '../../platform/errors';
import { log } from '../../platform/log';
import { isConnectionError } from '../../sampler/errors';
import { modelFromName } from '../../sampler/models';
import type { DeleteItem, DeleteOutcome } from '../erase/deleteRun';
import {
  clearEveryProject,
  clearProject,
  clearSamplesSubtitle,
  deletableSamples,
  factoryReset,
  findFolders,
  remainingOf,
  type EraseDevice,
} from '../erase/eraseDevice';
import type { OperationCore } from './operationCore';
import type { DeviceIdentity, Operation } from './state';
import { BackupCancelledError, NO_DEVICE } from './words';

/** Hands the samples to the page's bulk delete run and answers how it ended. */
export type ClearSamplesRunner = (
  items: DeleteItem[],
  options: {
    subtitle: string;
    deleteOne: (item: DeleteItem) => Promise<'deleted' | 'refused'>;
  },
) => Promise<DeleteOutcome>;

/** Runs an erase action with the cache sync paused; the device's writes come from the eraser. */
async function erase<T>(
  ops: OperationCore,
  operation: Operation,
  work: (device: EraseDevice, id: DeviceIdentity) => Promise<T>,
): Promise<T> {
  return ops
    .run(async (_read, id) => {
      const device = ops.deps.eraser?.();
      if (!device) throw new Error(NO_DEVICE);
      ops.deps.cacheSync?.pause();
      try {
        return await work(device, id);
      } finally {
        ops.deps.cacheSync?.resume();
      }
    }, operation)
    .finally(() => ops.deps.contentsChanged?.());
}

/** How many samples Clear All Samples or Factory Reset would delete now; null when unknown. */
export async function deletableCount(ops: OperationCore): Promise<number | null> {
  const device = ops.deps.eraser?.();
  const id = ops.deps.identity();
  if (!device || !id || id.demo) return null;
  try {
    return (await deletableSamples(device, await findFolders(device), id.model)).length;
  } catch (e) {
    log('warn', `[Backup] Couldn't count the samples to delete: ${errorMessage(e)}`);
    return null;
  }
}

function clearingLine(ops: OperationCore) {
  return (message: string) => ops.patch({ progress: { phase: 'clearing', message } });
}

export async function clearSingleProject(ops: OperationCore, projectId: string): Promise<boolean> {
  const clearing = clearingLine(ops);
  try {
    return await erase(ops, 'clearProject', async (device) => {
      clearing(`Clearing project ${projectId}...`);
      log('info', `[Backup] Clear project started: projectId=${projectId}`);
      const done = await clearProject(device, await findFolders(device), projectId, clearing);
      ops.deps.notify({
        title: 'Project Cleared',
        message:
          done === 'cleared'
            ? `Cleared Project ${projectId} on the EP.`
            : `Project ${projectId} was already clear on the EP, so nothing was written.`,
        color: 'green',
      });
      log('info', `[Backup] Clear project complete: projectId=${projectId}`);
      ops.deps.track('device_cleared', {
        operation: 'clear_project',
        projectNumber: Number(projectId),
      });
      return true;
    });
  } catch (e) {
    return ops.failed(
      e,
      `[Backup] Clear project failed: projectId=${projectId}, `,
      'Clear project failed',
      'device_clear_failed',
    );
  }
}

export async function clearAllProjects(ops: OperationCore): Promise<boolean> {
  const clearing = clearingLine(ops);
  try {
    return await erase(ops, 'clearProjects', async (device) => {
      clearing('Clearing all projects...');
      log('info', '[Backup] Clear all projects started');
      const { pads } = await clearEveryProject(device, await findFolders(device), clearing);
      clearing(`Cleared all projects: ${pads} pads cleared`);
      ops.deps.notify({
        title: 'Projects Cleared',
        message: 'Cleared every project on the EP.',
        color: 'green',
      });
      log('info', '[Backup] Clear all projects complete');
      ops.deps.track('device_cleared', { operation: 'clear_all_projects' });
      return true;
    });
  } catch (e) {
    return ops.failed(
      e,
      '[Backup] Clear all projects failed: ',
      'Clear all projects failed',
      'device_clear_failed',
    );
  }
}

export async function performFactoryReset(ops: OperationCore): Promise<boolean> {
  const clearing = clearingLine(ops);
  try {
    return await erase(ops, 'factoryReset', async (device, id) => {
      log('info', '[Backup] Factory reset started');
      await factoryReset(device, id.model, clearing);
      ops.deps.notify({
        title: 'Factory Reset Done',
        message: 'Factory reset done. Every sample and project on the EP is cleared.',
        color: 'green',
      });
      log('info', '[Backup] Factory reset complete');
      ops.deps.track('device_cleared', { operation: 'factory_reset' });
      return true;
    });
  } catch (e) {
    ops.failed(e, '[Backup] Factory reset failed: ', 'Factory reset failed', 'device_clear_failed');
    if (!(e instanceof BackupCancelledError) && ops.state.error)
      ops.patch({ error: 'Factory reset failed' });
    return false;
  }
}

/** Deletes every sample outside the factory slots through the page's run; resumable by serial. */
export async function clearSamples(
  ops: OperationCore,
  runner: ClearSamplesRunner,
  resume?: { serial: string; items: readonly DeleteItem[] },
): Promise<DeleteOutcome | null> {
  const clearing = clearingLine(ops);
  let outcome: DeleteOutcome | null = null;
  try {
    return await erase(ops, 'clearSamples', async (device, id) => {
      clearing('Clearing all samples...');
      log('info', '[Backup] Clear samples started');
      if (resume && resume.serial !== id.serial)
        throw new Error(
          "This isn't the EP you started clearing, so I didn't delete anything. Connect that EP to delete the rest.",
        );
      const folders = await findFolders(device);
      let items = await deletableSamples(device, folders, id.model, ops.deps.sampleName);
      if (resume) items = remainingOf(items, resume.items);
      if (items.length === 0) {
        log('info', '[Backup] Clear samples had nothing to delete: deleted=0, refused=0');
        return null;
      }
      outcome = await runner(items, {
        subtitle: clearSamplesSubtitle(items, modelFromName(id.model) ?? null),
        deleteOne: async (item) => {
          try {
            await device.deleteFile(item.nodeId);
            return 'deleted';
          } catch (e) {
            if (isConnectionError(e)) throw e;
            return 'refused';
          }
        },
      });
      const line = `[Backup] Clear samples ${outcome.outcome}: deleted=${outcome.deleted.length}, refused=${outcome.refused.length}${outcome.error ? `, error=${outcome.error}` : ''}`;
      log(outcome.outcome === 'failed' ? 'error' : 'info', line);
      ops.deps.track('device_cleared', { operation: 'clear_samples' });
      return outcome;
    });
  } catch (e) {
    ops.failed(e, '[Backup] Clear samples failed: ', 'Clear samples failed', 'device_clear_failed');
    return outcome;
  }
}
