// What a set load needs of the connected sampler, taken from the device context.
import { keepSlotsBeforeReplace } from '../../sampler/binCapture';
import type {
  DeviceConnectionController,
  DeviceConnectionState,
} from '../../sampler/deviceConnectionController';
import type { ProjectDevice } from '../../sampler/projectTransfers';
import { projectBin } from '../../projects/services';
import type { SetLoadDeps, SetLoadLibrary } from '../../projects/sets/load';

export function deviceView(controller: DeviceConnectionController): ProjectDevice {
  return {
    listFiles: (n) => controller.listFiles(n),
    downloadFile: (n) => controller.downloadFile(n),
    getFileMetadata: (n) => controller.getFileMetadata(n),
    uploadRawFile: (...a) => controller.uploadRawFile(...a),
  };
}

/** The backup operations a full device backup runs through. */
export interface FullBackupOps {
  backupBeforeWipe(): Promise<'saved' | 'cancelled' | 'failed'>;
  readonly state: { error: string | null };
}

export function setLoadDeps(
  controller: DeviceConnectionController | null,
  state: DeviceConnectionState | null,
  library: SetLoadLibrary,
  backups: FullBackupOps | null = null,
): SetLoadDeps {
  const current = state?.isConnected ? state.currentDevice : null;
  const serial = current?.serial ?? null;
  const connected =
    controller && current ? { product: current.product ?? current.name ?? null, serial } : null;
  const refuse = () => Promise.reject(new Error('Connect your device before loading a set.'));
  return {
    library,
    connected,
    device: controller
      ? deviceView(controller)
      : {
          listFiles: refuse,
          downloadFile: refuse,
          getFileMetadata: refuse,
          uploadRawFile: refuse,
        },
    keepReplacedProject: (project, slot) => projectBin.keepReplacedSlot(project, slot),
    admit: (bytes) => controller!.admitDeviceWrite(bytes),
    hold: (run, signal) =>
      controller!.withExclusiveDeviceSession((session) => run(session), signal),
    ...(backups
      ? {
          fullBackup: async () => {
            const outcome = await backups.backupBeforeWipe();
            if (outcome === 'cancelled') throw new Error('The backup was cancelled.');
            if (outcome === 'failed') throw new Error(backups.state.error ?? 'The backup failed.');
          },
        }
      : {}),
    keepReplaced: async (device, conflicts) => {
      if (!serial) throw new Error('The device has no serial number.');
      await keepSlotsBeforeReplace(
        {
          getFileMetadata: (n) => device.getFileMetadata(n),
          downloadFile: (n) => device.downloadFile(n),
        },
        serial,
        conflicts.map((c) => ({
          slot: c.slot,
          nodeId: c.nodeId,
          expectedSize: c.size,
          name: c.deviceName,
        })),
      );
    },
  };
}
