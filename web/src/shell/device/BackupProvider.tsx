// The backup provider: one set of backup operations for the whole interface, so that only one
// backup runs at a time wherever it was started from.
import { notifications } from '@mantine/notifications';
import { createContext, useContext, useMemo, type ReactNode } from 'react';
import { track, trackError } from '../../platform/analytics';
import { BUILT_IN_VERSION } from '../../platform/appInfo';
import { isNativeShell } from '../../platform/bridge';
import { errorMessage } from '../../platform/errors';
import { saveExportedFile } from '../../platform/exportSaving';
import { useValue } from '../../platform/useValue';
import type { DeviceConnectionController } from '../../sampler/deviceConnectionController';
import { sampleDataCache } from '../../sampler/sampleCache';
import { zoneMemory } from '../../sampler/zoneMemory';
import { useOptionalDeviceConnection } from './DeviceConnectionProvider';
import { BackupOperations } from '../../deviceTools/backups/operations';
import type { BackupState, DeviceIdentity } from '../../deviceTools/backups/state';
import { deviceBackups } from '../../deviceTools/backups/services';
import { ProjectCacheStore } from '../../deviceTools/fileManager/projectCache';
import { guardOverwrite } from '../../deviceTools/overwriteGuard';
import type { SmartRestoreDeps } from '../../deviceTools/restore/smartRestore';
import { projectBin } from '../../projects/services';

export const BACKUP_FILE_FILTERS = [{ name: 'EP Backup', extensions: ['pak', 'ppak', 'zip'] }];

export function identityOf(controller: DeviceConnectionController): DeviceIdentity | null {
  const { currentDevice: d, isConnected, isMockMode } = controller.state;
  if (!isConnected || !d) return null;
  return {
    model: d.product || 'EP Device',
    serial: d.serial ?? '',
    ...(d.sku ? { sku: d.sku } : {}),
    ...(d.os_version || d.sw_version ? { version: d.os_version || d.sw_version } : {}),
    demo: isMockMode,
  };
}

export function createBackupOperations(controller: DeviceConnectionController | null) {
  return new BackupOperations({
    device: () => (controller?.state.isConnected ? controller : null),
    identity: () => (controller ? identityOf(controller) : null),
    beginDeviceJob: () => controller?.beginDeviceJob() ?? (() => {}),
    cache: sampleDataCache(),
    zones: { zonesForMetadata: (m, bytes) => zoneMemory().zonesForMetadata(m, bytes) },
    saveBackup: isNativeShell() ? (input) => deviceBackups.saveDeviceBackup(input) : null,
    saveFile: (data, name) =>
      saveExportedFile(data, name, {
        kind: 'backup',
        title: 'Save Backup',
        filters: BACKUP_FILE_FILTERS,
      }),
    notify: (n) =>
      notifications.show({
        ...(n.id ? { id: n.id } : {}),
        title: n.title,
        message: n.message,
        color: n.color,
        autoClose: n.autoClose ?? 4000,
      }),
    track: (event, properties) => track(event, properties),
    trackError: (name, e) => trackError(name, 'backup_restore', { message: errorMessage(e) }),
    appVersion: () => BUILT_IN_VERSION,
    deviceNotAnswering: (e) => controller?.showIfNotAnswering(e) ?? false,
    eraser: () => (controller?.state.isConnected ? controller : null),
    restore: restoreServices(controller),
    contentsChanged: () => void controller?.refreshDeviceStorage(),
    ...(controller
      ? {
          cacheSync: {
            pause: () => controller.pauseCacheSync(),
            resume: () => controller.resumeCacheSync(),
          },
        }
      : {}),
  });
}

function restoreServices(controller: DeviceConnectionController | null): SmartRestoreDeps {
  const connected = () => (controller?.state.isConnected ? controller : null);
  const projectCache = new ProjectCacheStore();
  return {
    device: () => {
      const c = connected();
      if (!c) return null;
      return {
        listFiles: (n) => c.listFiles(n),
        getFileMetadata: (n) => c.getFileMetadata(n),
        downloadFile: (n) => c.downloadFile(n),
        uploadRawFile: (...a) => c.uploadRawFile(...a),
        setFileMetadata: (n, m, o) => c.setFileMetadata(n, m, o),
        getStorageInfo: () => c.getStorageInfo(),
        getSoundFormat: () => c.runOnConnection((conn) => conn.getSoundFormat()),
      };
    },
    identity: () => (controller ? identityOf(controller) : null),
    captureTarget: () => controller?.captureConfirmTarget() ?? null,
    beginJobFor: (target) => {
      if (!controller) throw new Error('No device connected');
      return controller.beginDeviceJobFor(target);
    },
    onDeviceChange: (listener) => controller?.onDeviceChange(listener) ?? (() => {}),
    admit: (bytes) =>
      controller
        ? controller.admitDeviceWrite(bytes)
        : Promise.reject(new Error('No device connected')),
    protectOverwrites: async (sounds, target) => {
      if (!controller) return false;
      const outcome = await guardOverwrite(
        controller.state.currentDevice?.serial ?? null,
        sounds.map((s) => ({ slot: s.slot, nodeId: s.nodeId, name: s.name, expectedSize: s.size })),
        controller,
        target ? { connection: controller, target } : undefined,
      );
      return outcome.proceed;
    },
    keepProject: async (projectId, tarData, id) => {
      const at = Date.now();
      await projectBin.keepReplacedSlot(
        {
          id: crypto.randomUUID(),
          name: `P${projectId} (replaced)`,
          tags: ['replaced'],
          groups: [],
          createdAt: at,
          modifiedAt: at,
          tarData,
          samples: [],
          sourceSlot: `P${projectId}`,
          ...(id.serial ? { sourceDevice: id.serial } : {}),
          sourceDeviceModel: id.model,
        },
        `P${projectId}`,
      );
    },
    zonesFor: async (metadata, data) =>
      (await zoneMemory().zonesForMetadata(metadata, data.length))?.regions,
    clearCaches: async (serial) => {
      await sampleDataCache().clearDevice(serial);
      await projectCache.clear(serial);
    },
    ...(controller
      ? {
          cacheSync: {
            pause: () => controller.pauseCacheSync(),
            resume: () => controller.resumeCacheSync(),
          },
        }
      : {}),
    notify: (n) =>
      notifications.show({ title: n.title, message: n.message, color: n.color ?? 'yellow' }),
    schedule: (ms, fn) => void setTimeout(fn, ms),
  };
}

const Context = createContext<BackupOperations | null>(null);

export function BackupProvider({ children }: { children: ReactNode }) {
  const device = useOptionalDeviceConnection();
  const controller = device?.controller ?? null;
  const ops = useMemo(() => createBackupOperations(controller), [controller]);
  return <Context.Provider value={ops}>{children}</Context.Provider>;
}

/** The backup operations and their state; outside the provider, a set with no device. */
export function useBackup(): { ops: BackupOperations; state: BackupState } {
  const fromContext = useContext(Context);
  const fallback = useMemo(
    () => (fromContext ? null : createBackupOperations(null)),
    [fromContext],
  );
  const ops = (fromContext ?? fallback)!;
  const state = useValue(ops.store);
  return { ops, state };
}
