// A backup compared with the device it is about to go back on: the device's sounds read now, the
// backup's samples fitted to that device (refusing what it cannot play), and the slots the
// backup's projects use that no backup sample fills. The review and the run both start here, so a
// device that changed between the two is seen by comparing their answers.
import { log } from '../../platform/log';
import type { FileEntry } from '../../sampler/fileProtocol';
import type { SoundMetadata } from '../../sampler/metadata';
import { autoSyncsProjects, modelFromName } from '../../sampler/models';
import type { ParsedBackup } from '../backups/archive';
import { slotLimitsFor, reservedSlots, type DeviceSound, type SlotLimits } from './plan';
import { backupSampleRecords, deviceSoundRecord, type RefusedSample } from './records';
import type { BackupSample } from './plan';

/** The connected device as the restore sees it. */
export interface DeviceTarget {
  model: string;
  serial: string;
  soundsFolderId: number;
  projectsFolderId?: number;
  sku?: string;
  version?: string;
}

export interface RestoreReader {
  listFiles(node: number): Promise<FileEntry[]>;
  getFileMetadata(node: number): Promise<SoundMetadata | null>;
}

export interface DeviceListing {
  entries: FileEntry[];
  sounds: DeviceSound[];
  /** Listed file of each slot, by slot. */
  files: Map<number, FileEntry>;
}

export interface BackupAnalysis {
  listing: DeviceListing;
  accepted: BackupSample[];
  refused: RefusedSample[];
  reserved: Set<number>;
  limits: SlotLimits;
  sameModel: boolean;
  /** The backup names a model this app knows. */
  backupModelKnown: boolean;
}

const isFolder = (e: FileEntry, name: string) => e.isDirectory && e.name.toLowerCase() === name;

/** The target of a restore; fails as the user should read it. */
export async function deviceTarget(
  reader: RestoreReader,
  id: { model: string; serial: string; sku?: string; version?: string; demo?: boolean } | null,
): Promise<DeviceTarget> {
  if (!id || !id.serial) throw new Error('No device connected');
  if (id.demo) throw new Error('Backup and restore are unavailable in mock device mode');
  const root = await reader.listFiles(0);
  const sounds = root.find((e) => isFolder(e, 'sounds'));
  if (!sounds) throw new Error('Could not find sounds folder on device');
  const projects = root.find((e) => isFolder(e, 'projects'));
  return {
    model: id.model || 'EP Device',
    serial: id.serial,
    soundsFolderId: sounds.nodeId,
    ...(projects ? { projectsFolderId: projects.nodeId } : {}),
    ...(id.sku ? { sku: id.sku } : {}),
    ...(id.version ? { version: id.version } : {}),
  };
}

/** Every sound of the device with its metadata (a failed read leaves the settings empty). */
export async function readDeviceSounds(
  reader: RestoreReader,
  soundsFolderId: number,
): Promise<DeviceListing> {
  const entries = await reader.listFiles(soundsFolderId);
  const sounds: DeviceSound[] = [];
  const files = new Map<number, FileEntry>();
  for (const entry of entries) {
    if (entry.isDirectory) continue;
    let metadata: SoundMetadata | null = null;
    if (deviceSoundRecord(entry, null)) {
      try {
        metadata = await reader.getFileMetadata(entry.nodeId);
      } catch {
        metadata = null;
      }
    }
    const record = deviceSoundRecord(entry, metadata);
    if (!record) continue;
    sounds.push(record);
    files.set(record.slot, entry);
  }
  return { entries, sounds, files };
}

export function targetModel(target: Pick<DeviceTarget, 'model' | 'sku'>) {
  return modelFromName(target.model) ?? (target.sku ? modelFromName(target.sku) : null);
}

export async function analyseBackup(
  reader: RestoreReader,
  target: DeviceTarget,
  backup: ParsedBackup,
): Promise<BackupAnalysis> {
  const listing = await readDeviceSounds(reader, target.soundsFolderId);
  const model = targetModel(target);
  const backupModel = modelFromName(backup.manifest.deviceModel);
  const sameModel = !!model && backupModel === model;
  const { accepted, refused } = backupSampleRecords(backup.samples, listing.sounds, {
    model: target.model,
    sameModel,
  });
  for (const r of refused) log('warn', `[SmartRestore] Not restoring slot ${r.slot}: ${r.reason}`);
  const reserved = reservedSlots(backup.projects.values(), new Set(accepted.map((a) => a.slot)));
  return {
    listing,
    accepted,
    refused,
    reserved,
    limits: slotLimitsFor(model),
    sameModel,
    backupModelKnown: !!backupModel,
  };
}

/** Whether the device reads its projects back for the app: then who uses a slot can be known. */
export function projectUsageReadable(target: Pick<DeviceTarget, 'model' | 'sku'>): boolean {
  return autoSyncsProjects(target.model) && (!target.sku || autoSyncsProjects(target.sku));
}
