// Project backups: one project with the samples its pads use, or every project as one ZIP of
// project backups. Each stops at the first project or sample it cannot read.
import { log } from '../../platform/log';
import { decodeProject } from '../../projects/codec';
import { usedSoundIds } from '../../projects/store/missingSounds';
import { findFolders } from '../erase/eraseDevice';
import {
  createBackupArchive,
  createProjectsArchive,
  formatFileSize,
  generateBackupFilename,
  generateProjectsArchiveFilename,
} from './archive';
import type { BackupDevice, OperationCore } from './operationCore';
import type { DeviceIdentity } from './state';
import { readSamples, zonesMissing, type Folders } from './sampleReads';
import { BackupCancelledError, ProjectNotFoundError, ProjectReadError } from './words';

/** The project archive and the samples its pads use, as a project backup. */
async function projectBackup(
  ops: OperationCore,
  device: BackupDevice,
  id: DeviceIdentity,
  folders: Folders,
  projectId: string,
  prefix = '',
): Promise<{ archive: Uint8Array; zones: number[]; samples: number; bytes: number }> {
  const line = (m: string) => `${prefix}${m}`;
  const entries = await device.listFiles(folders.projects!);
  const folder = entries.find((e) => e.isDirectory && e.name === projectId);
  if (!folder) throw new ProjectNotFoundError(projectId);
  let tar: Uint8Array;
  try {
    tar = (await device.downloadFile(folder.nodeId)).data;
  } catch (e) {
    if (e instanceof BackupCancelledError) throw e;
    throw new ProjectReadError(
      `I couldn't read project P${projectId}, so I stopped rather than save a backup without it. Check the USB connection and try again.`,
      projectId,
    );
  }
  let slots: number[];
  try {
    slots = usedSoundIds(decodeProject(tar, `P${projectId}`)).sort((a, b) => a - b);
  } catch {
    throw new ProjectReadError(
      `I couldn't read a pad in project P${projectId}, so I stopped rather than save a backup that leaves out its samples. Check the USB connection and try again.`,
      projectId,
    );
  }
  ops.report({
    phase: 'preparing',
    message: line(`Found ${slots.length} samples in project P${projectId}...`),
  });
  ops.report({ phase: 'preparing', message: line(`Preparing project ${projectId} backup...`) });
  const samples = await readSamples(ops, device, id, folders.sounds, {
    slots,
    strict: true,
    prefix: '[BackupOps]',
    lines: (name, cached) =>
      line(cached ? `Step 1/3: Using cached ${name}...` : `Step 1/3: Downloading ${name}...`),
  });
  ops.report({ phase: 'archiving', message: line('Step 3/3: Creating backup archive...') });
  const archive = createBackupArchive({
    type: 'project',
    deviceModel: id.model,
    deviceSerial: id.serial,
    deviceSku: id.sku,
    deviceVersion: id.version,
    samples,
    projectId,
    projectTars: { [projectId]: tar },
    appVersion: ops.deps.appVersion(),
    now: ops.now(),
  });
  const bytes = samples.reduce((n, s) => n + s.data.length, 0);
  return { archive, zones: zonesMissing(samples), samples: samples.length, bytes };
}

export async function backupProjectSamples(
  ops: OperationCore,
  projectId: string,
): Promise<boolean> {
  try {
    return await ops.run(async (device, id) => {
      const folders = await findFolders(device);
      if (folders.projects === undefined) throw new Error('Projects folder not found on device');
      ops.report({ phase: 'preparing', message: `Reading project P${projectId} data...` });
      log('info', `[Backup] Project backup started: projectId=${projectId}`);
      const r = await projectBackup(ops, device, id, folders, projectId);
      ops.report({
        phase: 'complete',
        message: `Backup complete: ${r.samples} samples (${formatFileSize(r.bytes)})`,
      });
      const name = generateBackupFilename(id.model, id.serial, 'project', projectId, ops.now());
      const text = await ops.saveToFile(r.archive, name, (v) =>
        ops.finishText(`${v} the Project ${projectId} backup as ${name}.`, r.zones, id),
      );
      if (text === null) {
        log('info', `[Backup] Project backup save cancelled: projectId=${projectId}`);
        return false;
      }
      log('info', `[Backup] Project backup complete: projectId=${projectId}`);
      ops.deps.track('backup_created', { type: 'project' });
      ops.deps.notify({ title: 'Backup Saved', message: text, color: 'green' });
      return true;
    });
  } catch (e) {
    return ops.failed(
      e,
      `[Backup] Project backup failed: projectId=${projectId}, `,
      'Backup failed',
    );
  }
}

export async function backupProjects(ops: OperationCore): Promise<boolean> {
  try {
    return await ops.run(async (device, id) => {
      const folders = await findFolders(device);
      if (folders.projects === undefined) throw new Error('Projects folder not found on device');
      ops.report({ phase: 'preparing', message: 'Starting projects backup...' });
      ops.report({ phase: 'preparing', message: 'Preparing to backup all projects...' });
      const now = ops.now();
      const files: { name: string; data: Uint8Array }[] = [];
      const zones = new Set<number>();
      for (let n = 1; n <= 9; n++) {
        const pid = String(n).padStart(2, '0');
        ops.report({ phase: 'downloading', message: `Backing up project P${pid}...` });
        try {
          const r = await projectBackup(ops, device, id, folders, pid, `P${pid}: `);
          files.push({
            name: generateBackupFilename(id.model, id.serial, 'project', pid, now),
            data: r.archive,
          });
          r.zones.forEach((z) => zones.add(z));
        } catch (e) {
          if (e instanceof ProjectNotFoundError) continue;
          if (e instanceof BackupCancelledError) throw e;
          throw new ProjectReadError(
            `I couldn't read project P${pid}, so I stopped rather than save a backup without it. Check the USB connection and try again.`,
            pid,
          );
        }
      }
      if (files.length === 0)
        throw new Error("I didn't find any projects on the EP, so there's no backup to save.");
      ops.report({ phase: 'archiving', message: 'Creating projects archive...' });
      const zip = createProjectsArchive(files);
      ops.report({
        phase: 'complete',
        message: `Projects backup complete: ${files.length} projects backed up`,
      });
      const name = generateProjectsArchiveFilename(id.model, id.serial, now);
      const text = await ops.saveToFile(zip, name, (v) =>
        ops.finishText(
          `${v} the backup of every project as ${name}.`,
          [...zones].sort((a, b) => a - b),
          id,
        ),
      );
      if (text === null) return false;
      ops.deps.track('backup_created', { type: 'projects' });
      ops.deps.notify({ title: 'Backup Saved', message: text, color: 'green' });
      return true;
    });
  } catch (e) {
    return ops.failed(e, '[Backup] All projects backup failed: ', 'Projects backup failed');
  }
}
