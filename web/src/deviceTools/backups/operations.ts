// The backup operations over a connected sampler: a full device backup kept in the device backup
// store, a project backup, every project in one ZIP, every sample as WAV files, the erase actions
// and restoring. One runs at a time; each flow lives in its own module and acts through the core.
import type { DeleteItem, DeleteOutcome } from '../erase/deleteRun';
import { SmartRestore, type SmartRestoreDeps } from '../restore/smartRestore';
import { backupBeforeWipe, backupDevice } from './deviceBackup';
import {
  clearAllProjects,
  clearSamples,
  clearSingleProject,
  deletableCount,
  performFactoryReset,
  type ClearSamplesRunner,
} from './eraseActions';
import { OperationCore, type BackupDeps } from './operationCore';
import { backupProjects, backupProjectSamples } from './projectBackups';
import { exportSamples } from './sampleExport';
import { NO_DEVICE } from './words';

export class BackupOperations extends OperationCore {
  /** Loading a backup into a review and running it. */
  readonly restore: SmartRestore;

  constructor(deps: BackupDeps) {
    super(deps);
    this.restore = new SmartRestore(deps.restore ?? noRestoreDevice(deps), {
      busy: () => this.isOperationInProgress(),
      begin: () => {
        this.cancelRequested = false;
        this.patch({ operation: 'restore', progress: null, error: null });
      },
      end: () => {
        this.patch({ operation: 'idle', finished: this.state.finished + 1 });
        this.deps.contentsChanged?.();
      },
      progress: (progress) => this.patch({ progress }),
      error: (error) => this.patch({ error }),
    });
  }

  backupDevice(options?: Parameters<typeof backupDevice>[1]) {
    return backupDevice(this, options);
  }

  backupBeforeWipe(options?: Parameters<typeof backupBeforeWipe>[1]) {
    return backupBeforeWipe(this, options);
  }

  backupProjectSamples(projectId: string) {
    return backupProjectSamples(this, projectId);
  }

  backupProjects() {
    return backupProjects(this);
  }

  exportSamples() {
    return exportSamples(this);
  }

  deletableCount() {
    return deletableCount(this);
  }

  clearSingleProject(projectId: string) {
    return clearSingleProject(this, projectId);
  }

  clearAllProjects() {
    return clearAllProjects(this);
  }

  performFactoryReset() {
    return performFactoryReset(this);
  }

  clearSamples(
    runner: ClearSamplesRunner,
    resume?: { serial: string; items: readonly DeleteItem[] },
  ): Promise<DeleteOutcome | null> {
    return clearSamples(this, runner, resume);
  }
}

/** Restore services for operations built without a device: every restore is refused. */
/** Restore services for operations built without a device: every restore is refused. */
function noRestoreDevice(deps: BackupDeps): SmartRestoreDeps {
  const refuse = () => Promise.reject(new Error(NO_DEVICE));
  return {
    device: () => null,
    identity: () => null,
    captureTarget: () => null,
    beginJobFor: () => {
      throw new Error(NO_DEVICE);
    },
    onDeviceChange: () => () => {},
    admit: refuse,
    protectOverwrites: async () => false,
    keepProject: refuse,
    clearCaches: async () => {},
    notify: (n) => deps.notify(n),
  };
}
