// The full device backup: every sample (settings read fresh, audio checked against its crc) and
// every project, archived and kept in the device backup store, or saved to a file outside the
// shell. It stops at the first sample or project it cannot read rather than save an incomplete
// backup; the disc record shows how far it got.
import { errorMessage } from '../../platform/errors';
import { log } from '../../platform/log';
import { findFolders } from '../erase/eraseDevice';
import { createBackupArchive, formatFileSize, generateBackupFilename } from './archive';
import type { ExportedOutcome, OperationCore } from './operationCore';
import { readSamples, zonesMissing } from './sampleReads';
import { BackupCancelledError, BUSY, NO_PROJECTS_FOUND, ProjectReadError } from './words';

/** A full device backup, kept in the device backup store (saved to a file outside the shell). */
export async function backupDevice(
  ops: OperationCore,
  options: {
    alsoExport?: boolean;
    onExported?: (outcome: ExportedOutcome) => void;
    onNoProjectsFound?: (message: string) => void;
    onZonesMissing?: (slots: number[]) => void;
  } = {},
): Promise<boolean> {
  let stored = false;
  try {
    return await ops.run(async (device, id) => {
      ops.patch({
        disc: {
          slots: [],
          cached: [],
          slotIndex: 0,
          projectIds: [],
          projectIndex: 0,
          projectsSaved: [],
          projectsUnread: [],
          step: null,
          archive: 0,
          bytesProcessed: 0,
          totalBytes: 0,
          complete: false,
          outcome: 'running',
        },
      });
      ops.report({ phase: 'preparing', message: 'Starting backup...' });
      log('info', '[Backup] Device backup started');
      ops.report({ phase: 'preparing', message: 'Scanning device samples...' });
      const folders = await findFolders(device);
      let bytesDone = 0;
      const samples = await readSamples(ops, device, id, folders.sounds, {
        strict: true,
        prefix: '[BackupOps]',
        lines: (name, cached) =>
          cached ? `Step 1/3: Using cached ${name}...` : `Step 1/3: Downloading ${name}...`,
        onStart: (slots, total) => {
          ops.patchDisc({ slots, totalBytes: total, step: 'samples' });
          ops.report({
            phase: 'preparing',
            message: `Step 1/3: Preparing ${slots.length} samples...`,
            step: 'samples',
            totalItems: slots.length,
            currentItem: 0,
            totalBytes: total,
            bytesProcessed: 0,
          });
        },
        onRead: (s, i) => {
          bytesDone += s.data.length;
          const disc = ops.state.disc!;
          ops.patchDisc({
            slotIndex: i + 1,
            cached: s.cached ? [...disc.cached, s.slot] : disc.cached,
            bytesProcessed: bytesDone,
          });
          ops.patch({
            progress: { ...ops.state.progress!, currentItem: i + 1, bytesProcessed: bytesDone },
          });
        },
      }).catch((e: unknown) => {
        const disc = ops.state.disc;
        if (disc && !(e instanceof BackupCancelledError))
          ops.patchDisc({ stoppedAtSlot: disc.slots[disc.slotIndex] });
        throw e;
      });
      const projectTars: Record<string, Uint8Array> = {};
      let foundProjects = 0;
      if (folders.projects !== undefined) {
        ops.report({
          phase: 'downloading',
          message: 'Step 2/3: Downloading project data...',
          step: 'projects',
        });
        ops.patchDisc({ step: 'projects' });
        let current: string | undefined;
        try {
          const ids = (await device.listFiles(folders.projects))
            .filter((e) => e.isDirectory && /^\d\d$/.test(e.name))
            .sort((a, b) => (a.name < b.name ? -1 : 1));
          ops.patchDisc({ projectIds: ids.map((e) => e.name) });
          for (const [i, folder] of ids.entries()) {
            current = folder.name;
            ops.report({
              phase: 'downloading',
              message: `Step 2/3: Downloading project P${folder.name}...`,
              step: 'projects',
            });
            projectTars[folder.name] = (await device.downloadFile(folder.nodeId)).data;
            ops.patchDisc({
              projectIndex: i + 1,
              projectsSaved: [...ops.state.disc!.projectsSaved, folder.name],
            });
          }
          foundProjects = ids.length;
        } catch (e) {
          if (current) ops.patchDisc({ stoppedAtProject: current });
          if (e instanceof BackupCancelledError || e instanceof ProjectReadError) throw e;
          throw new ProjectReadError(
            "I couldn't read the device's projects, so I stopped rather than save a backup without them. Check the USB connection and try again.",
            current,
          );
        }
      }
      if (samples.length === 0 && foundProjects === 0)
        throw new Error('No samples or projects found on device');
      ops.report({
        phase: 'archiving',
        message: 'Step 3/3: Creating backup archive...',
        step: 'archive',
      });
      ops.patchDisc({ step: 'archive' });
      const now = ops.now();
      const archive = createBackupArchive(
        {
          type: 'full',
          deviceModel: id.model,
          deviceSerial: id.serial,
          deviceSku: id.sku,
          deviceVersion: id.version,
          samples,
          projectTars,
          appVersion: ops.deps.appVersion(),
          now,
        },
        (percent) => {
          ops.patchDisc({ archive: percent / 100 });
          ops.report({
            phase: 'archiving',
            message: `Step 3/3: Compressing backup archive... ${percent}%`,
            step: 'archive',
          });
        },
      );
      const total = samples.reduce((n, s) => n + s.data.length, 0);
      const noProjects = folders.projects !== undefined && foundProjects === 0;
      const done = noProjects
        ? NO_PROJECTS_FOUND
        : `Backup complete: ${samples.length} samples (${formatFileSize(total)})`;
      ops.patch({ progress: { phase: 'complete', message: done } });
      const filename = generateBackupFilename(id.model, id.serial, 'full', undefined, now);
      if (ops.deps.saveBackup) {
        await ops.deps.saveBackup({
          data: archive,
          serial: id.serial,
          model: id.model,
          type: 'full',
          filename,
          appVersion: ops.deps.appVersion(),
          createdAt: now.getTime(),
        });
        stored = true;
        if (options.alsoExport) {
          try {
            const r = await ops.deps.saveFile(archive, filename);
            options.onExported?.({ result: r.result });
          } catch (e) {
            log('error', `[Backup] Disk copy failed: ${errorMessage(e)}`);
            options.onExported?.({
              result: 'failed',
              message:
                errorMessage(e) ||
                "Couldn't save the disk copy. Try again from the backup library.",
            });
          }
        }
      } else {
        const r = await ops.deps.saveFile(archive, filename);
        if (r.result === 'cancelled') throw new BackupCancelledError();
        stored = true;
      }
      if (ops.cancelRequested) throw new BackupCancelledError();
      log('info', '[Backup] Device backup complete');
      ops.deps.track('backup_created', { type: 'full' });
      if (noProjects) {
        log('info', '[Backup] Device backup found no projects on the EP');
        if (options.onNoProjectsFound) options.onNoProjectsFound(NO_PROJECTS_FOUND);
        else
          ops.deps.notify({
            id: 'backup-no-projects',
            title: 'No Projects Found',
            message: NO_PROJECTS_FOUND,
            color: 'yellow',
            autoClose: false,
          });
      }
      const missing = zonesMissing(samples);
      if (missing.length > 0) {
        if (options.onZonesMissing) options.onZonesMissing(missing);
        else {
          log('warn', `[Backup] Zones not saved for slots ${missing.join(', ')}`);
          ops.deps.notify({
            id: 'backup-zones-missing',
            title: 'Multisample Zones Not Saved',
            message: ops.zonesSentence(missing, id),
            color: 'yellow',
            autoClose: false,
          });
        }
      }
      ops.patchDisc({ complete: true, outcome: 'done', archive: 1 });
      ops.patch({ lastDeviceBackup: 'saved', lastBackupManifest: null });
      return true;
    });
  } catch (e) {
    if (e instanceof BackupCancelledError) {
      if (stored) {
        log('info', '[Backup] Device backup cancelled after the save; the copy is kept');
        ops.patchDisc({ complete: true, outcome: 'done' });
        ops.patch({ lastDeviceBackup: 'saved' });
        return true;
      }
      log('info', '[Backup] Device backup cancelled');
      ops.patchDisc({ outcome: 'cancelled' });
      ops.patch({ lastDeviceBackup: 'cancelled' });
      return false;
    }
    const message = errorMessage(e) || 'Backup failed';
    if (message === BUSY) throw e;
    log('error', `[Backup] Device backup failed: ${message}`);
    ops.deps.trackError('backup_failed', e);
    ops.patchDisc({ outcome: 'failed' });
    const noticed = ops.deps.deviceNotAnswering?.(e) ?? false;
    ops.patch({ error: noticed ? null : message, lastDeviceBackup: 'failed' });
    return false;
  }
}

/** The same full backup before an erase; the caller tells the user about missing projects. */
export async function backupBeforeWipe(
  ops: OperationCore,
  options: {
    onSaved?: () => void;
    onNoProjectsFound?: (message: string) => void;
    onZonesMissing?: (slots: number[]) => void;
  } = {},
): Promise<'saved' | 'cancelled' | 'failed'> {
  const saved = await backupDevice(ops, {
    onNoProjectsFound: options.onNoProjectsFound ?? (() => {}),
    ...(options.onZonesMissing ? { onZonesMissing: options.onZonesMissing } : {}),
  });
  const outcome = saved ? 'saved' : (ops.state.lastDeviceBackup ?? 'failed');
  if (outcome === 'saved') options.onSaved?.();
  return outcome;
}
