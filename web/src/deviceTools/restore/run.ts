// The restore run: samples first, each to a slot checked against the live listing just before it
// is written, then a check of every written sample against the device's own listing, the settings
// put back, and the projects last with their pads pointed at where the samples really landed. A
// failure after the first write never writes projects that could point at an unconfirmed sound.
import { crc32 } from '../../platform/hash';
import { errorMessage } from '../../platform/errors';
import { log } from '../../platform/log';
import { rewritePadReferences } from '../../projects/padReferences';
import { isZonesNotLandedError } from '../../sampler/errors';
import type { FileEntry } from '../../sampler/fileProtocol';
import type { SampleWriteOptions } from '../../sampler/fileSystem';
import type { SoundMetadata } from '../../sampler/metadata';
import { sameArchive } from '../../sampler/sameArchive';
import {
  adjustmentLabel,
  applyWritePolicy,
  isMultisampleSettings,
  zonesOf,
} from '../../sampler/writePolicy';
import type { BackupProgress } from '../backups/state';
import type { ParsedBackup } from '../backups/archive';
import { validateBackupCompatibility } from '../backups/archive';
import { formatSlotList } from '../slotList';
import { analyseBackup, type BackupAnalysis, type DeviceTarget } from './analyse';
import { restoreWrites } from './figures';
import { isRomSlot, planRestore, type SlotPlacement } from './plan';
import { backupSampleName } from './records';
import { approvedOverwrites, RestoreReviewRequiredError, type ReviewedSound } from './review';
import type { RestoreDevice } from './device';
import { verifyWritten, type Written } from './verify';
import { ranOutOfSlots, writeTargetFor } from './writeTarget';
import { plural } from '../../platform/plural';

export const BETWEEN_SAMPLES_MS = 500;
export const EVERY_20_SAMPLES_MS = 2_000;
export const BETWEEN_PROJECTS_MS = 1_000;

export interface ReplacedSound {
  slot: number;
  nodeId: number;
  name: string;
  size: number;
}

export interface RestoreRunDeps {
  device: RestoreDevice;
  target: DeviceTarget;
  report(progress: BackupProgress): void;
  shouldStop(): boolean;
  wait(ms: number): Promise<void>;
  /** Keeps the sounds about to be replaced in the Recycle Bin; false when the user declined. */
  protectOverwrites?: (sounds: ReplacedSound[]) => Promise<boolean>;
  /** Keeps a project about to be replaced in the Recycle Bin. */
  keepProject(projectId: string, archive: Uint8Array): Promise<void>;
  zonesFor?: (metadata: SoundMetadata, data: Uint8Array) => Promise<unknown[] | undefined>;
  /** Clears the device's sample and project caches, so the next read sees the device as it is. */
  clearCaches(): Promise<void>;
}

export interface RestoreRunOptions {
  backup: ParsedBackup;
  overwrite: boolean;
  approvedOverwrite?: readonly ReviewedSound[];
  approvedDeviceSerial?: string;
  targetProject?: string;
  /** The bytes booked for the restore; a plan that now needs more stops before writing. */
  bookedBytes?: number;
  format?: Parameters<typeof restoreWrites>[0]['format'];
}

export interface RestoreResult {
  samplesUploaded: number;
  samplesSkipped: number;
  samplesRemapped: number;
  samplesRelocated: number;
  samplesOverwritten: number;
  referencesRewritten: number;
  projectsRestored: number;
  projectsFailed: number;
  bytesUploaded: number;
  bytesSaved: number;
  samplesAdjusted: { name: string; slot: number; changes: string[] }[];
  samplesRefused: { name: string; slot: number; reason: string }[];
  samplesSettingsRestored: number;
  multisamplesWithoutZones: number[];
  backupModelKnown: boolean;
  backupSameModel: boolean;
}

export class RestoreCancelledError extends Error {
  constructor(message = 'Restore cancelled. Nothing was changed.') {
    super(message);
    this.name = 'RestoreCancelledError';
  }
}

export class RestoreStoppedError extends Error {
  constructor(
    readonly samplesWritten: number,
    readonly projectsWritten: number,
  ) {
    super(
      samplesWritten + projectsWritten === 0
        ? 'Restore stopped. Nothing was written.'
        : `Restore stopped after ${plural(samplesWritten, 'sample')} and ${plural(projectsWritten, 'project')}.`,
    );
    this.name = 'RestoreStoppedError';
  }
}

export class RestoreVerificationError extends Error {
  constructor(message: string) {
    super(message);
    this.name = 'RestoreVerificationError';
  }
}

/** Pad-referenced project archives of the backup, each with the folder it goes to. */
function projectTargets(backup: ParsedBackup, targetProject: string | undefined) {
  return [...backup.projects].map(([id, archive]) => ({
    backupId: id,
    projectId: targetProject ?? id,
    archive,
  }));
}

function refusalText(count: number, slots: number[]) {
  return `${count === 1 ? '1 sample has' : `${count} samples have`} no free slot on the device (backup ${formatSlotList(slots)}). Nothing was changed. Free up some sample slots and try again.`;
}

export async function runRestore(
  deps: RestoreRunDeps,
  options: RestoreRunOptions,
): Promise<RestoreResult> {
  const { device, target, backup } = { ...deps, backup: options.backup };
  const report = deps.report;

  // 1. The backup must fit this device at all.
  const compat = validateBackupCompatibility(
    backup.manifest,
    target.model,
    target.serial,
    backup.projects.size,
  );
  if (!compat.isCompatible) throw new Error(compat.errors.join('. '));

  // 2. Analyse again: the device may have changed since the review.
  report({ phase: 'preparing', message: 'Analysing samples...' });
  const analysis: BackupAnalysis = await analyseBackup(device, target, backup);
  const { listing, accepted, refused, reserved, limits } = analysis;
  const planInput = { device: listing.sounds, backup: accepted, reserved, limits };

  // 3. Replacing is limited to what the user approved on this very device.
  const approved = options.overwrite
    ? approvedOverwrites(
        planInput,
        options.approvedOverwrite,
        options.approvedDeviceSerial,
        target.serial,
      )
    : new Set<number>();

  // 4. Plan.
  const plan = planRestore({ ...planInput, overwrite: options.overwrite, approved });
  const unplaceable = plan.placements.filter((p) => p.kind === 'unplaceable');
  if (unplaceable.length)
    throw new Error(
      refusalText(
        unplaceable.length,
        unplaceable.map((p) => p.backupSlot),
      ),
    );

  const projects = projectTargets(backup, options.targetProject);
  const writesProjects = projects.length > 0 && target.projectsFolderId !== undefined;
  const projectFolders = writesProjects
    ? await device.listFiles(target.projectsFolderId!)
    : ([] as FileEntry[]);

  // 5. The booking was made for the reviewed plan.
  if (options.bookedBytes !== undefined) {
    const peak = restoreWrites({
      plan,
      backup: accepted,
      device: listing.sounds,
      projects: writesProjects
        ? projects.map((p) => ({ projectId: p.projectId, bytes: p.archive.length }))
        : [],
      projectBytesBySlot: new Map(projectFolders.map((f) => [f.name, f.size])),
      format: options.format,
    }).peak;
    if (peak > options.bookedBytes)
      throw new RestoreReviewRequiredError(
        'The device changed since you reviewed this restore, so it now needs more space. Nothing was changed. Check the updated review and try again.',
      );
  }

  // 6. The sounds to replace go to the Recycle Bin first, and must still be those afterwards.
  const overwrites = plan.placements.filter((p) => p.kind === 'overwrite');
  if (overwrites.length) {
    const replaced: ReplacedSound[] = [];
    const bySlot = new Map(listing.sounds.map((s) => [s.slot, s]));
    for (const p of overwrites) {
      const file = listing.files.get(p.targetSlot!);
      if (!file)
        throw new RestoreReviewRequiredError(
          'A sound to replace is no longer listed on the device. Nothing was changed. Check the list of sounds to replace again.',
        );
      replaced.push({
        slot: p.targetSlot!,
        nodeId: file.nodeId,
        name: bySlot.get(p.targetSlot!)?.name ?? '',
        size: file.size,
      });
    }
    if (!deps.protectOverwrites)
      throw new Error('Replacing sounds needs the recycle bin. Nothing was changed.');
    report({
      phase: 'preparing',
      message:
        replaced.length === 1
          ? "Keeping the sound you're replacing in the Recycle Bin..."
          : `Keeping ${replaced.length} sounds you're replacing in the Recycle Bin...`,
    });
    if (!(await deps.protectOverwrites(replaced))) throw new RestoreCancelledError();
    for (const r of replaced) {
      const changed = () =>
        new RestoreReviewRequiredError(
          `The sound in slot ${r.slot} changed while the old sounds were being kept. Nothing was changed. Check the updated list and try again.`,
        );
      let now: FileEntry | undefined;
      try {
        now = (await device.listFiles(target.soundsFolderId)).find((e) => e.nodeId === r.nodeId);
      } catch {
        throw changed();
      }
      if (!now || now.size !== r.size) throw changed();
      const digest = bySlot.get(r.slot)?.digest;
      if (digest !== undefined) {
        const m = await device.getFileMetadata(r.nodeId).catch(() => null);
        if (m?.crc !== digest) throw changed();
      }
    }
  }

  // 7. Projects about to be replaced go to the Recycle Bin as they are now.
  const kept = new Map<string, Uint8Array | null>();
  if (writesProjects) {
    const ids = [...new Set(projects.map((p) => p.projectId))];
    const present = ids.filter((id) => projectFolders.some((f) => f.isDirectory && f.name === id));
    for (const id of ids) kept.set(id, null);
    if (present.length)
      report({
        phase: 'preparing',
        message:
          present.length === 1
            ? "Keeping the project you're replacing in the Recycle Bin..."
            : `Keeping ${present.length} projects you're replacing in the Recycle Bin...`,
      });
    for (const id of present) {
      const folder = projectFolders.find((f) => f.isDirectory && f.name === id)!;
      let data: Uint8Array;
      try {
        data = (await device.downloadFile(folder.nodeId)).data;
      } catch (e) {
        throw new Error(
          `Could not read the project in slot P${id}, so nothing was written to the device. Reconnect and try again.`,
          { cause: e },
        );
      }
      if (data.length === 0)
        throw new Error(
          `The device returned no data for slot P${id}, so nothing was written to it.`,
        );
      try {
        await deps.keepProject(id, data);
      } catch (e) {
        throw new Error(
          `The project in slot P${id} couldn't be moved to the Recycle Bin, so nothing was written to the device.`,
          { cause: e },
        );
      }
      kept.set(id, data);
    }
  }

  // 8. The plan as the record shows it.
  const count = (kind: SlotPlacement['kind']) => plan.placements.filter((p) => p.kind === kind);
  const toWrite = plan.placements.filter(
    (p) => p.kind === 'upload' || p.kind === 'relocate' || p.kind === 'overwrite',
  );
  const already = [...count('skip'), ...count('reuse')].map((p) => p.backupSlot);
  log(
    'info',
    `[SmartRestore] Plan: ${toWrite.length} to upload (${count('relocate').length} relocated, ${overwrites.length} overwritten), ${count('skip').length} skipped, ${count('reuse').length} reused, ${writesProjects ? projects.length : 0} projects`,
  );
  const sampleBySlot = new Map(accepted.map((a) => [a.slot, a]));
  const totalBytes = toWrite.reduce((n, p) => n + (sampleBySlot.get(p.backupSlot)?.size ?? 0), 0);
  const record: Omit<BackupProgress, 'phase' | 'message'> = {
    slots: [...plan.placements.map((p) => p.backupSlot), ...refused.map((r) => r.slot)].sort(
      (a, b) => a - b,
    ),
    slotsAlreadyThere: already,
    slotsRefused: refused.map((r) => r.slot),
    slotsWritten: [],
    slotsVerified: [],
    slotsSettingsRestored: [],
    projectIds: writesProjects ? projects.map((p) => p.projectId) : [],
    projectsWritten: [],
    projectsNotWritten: [],
    bytesProcessed: 0,
    totalBytes,
  };
  const step = (phase: BackupProgress['phase'], message: string, more: Partial<BackupProgress>) => {
    Object.assign(record, more);
    report({ ...record, phase, message, ...more } as BackupProgress);
  };

  // 9. A stop between items: nothing part-written, and no project for unconfirmed sounds.
  const written: Written[] = [];
  let projectsWritten = 0;
  let settingsWritten = 0;
  const stopIfAsked = async () => {
    if (!deps.shouldStop()) return;
    const wroteAnything = written.length + projectsWritten + settingsWritten > 0;
    if (wroteAnything)
      await deps
        .clearCaches()
        .catch((e) =>
          log('warn', `[SmartRestore] Could not clear the caches after a stop: ${errorMessage(e)}`),
        );
    log(
      'info',
      `[SmartRestore] Stopped by the user after ${written.length} samples and ${projectsWritten} projects`,
    );
    throw new RestoreStoppedError(written.length, projectsWritten);
  };

  // 10. The samples.
  const remap = new Map<number, number>();
  for (const p of count('reuse'))
    if (p.targetSlot !== p.backupSlot) remap.set(p.backupSlot, p.targetSlot!);
  const before = new Set(listing.sounds.map((s) => s.slot));
  const landed = new Set<number>();
  const adjusted: RestoreResult['samplesAdjusted'] = [];
  const withoutZones = new Set<number>();
  // A restore keeps every setting the device can take and leaves out the rest, as a sample from
  // another device would: a backup may come from other firmware than the device runs now.
  const intent = 'cross-device';
  let bytesUploaded = 0;
  if (toWrite.length)
    step('uploading', `Uploading ${toWrite.length} samples...`, { step: 'samples' });
  for (const [i, placement] of toWrite.entries()) {
    await stopIfAsked();
    const parsed = backup.samples.get(placement.backupSlot)!;
    const sample = sampleBySlot.get(placement.backupSlot)!;
    const name = backupSampleName(placement.backupSlot, parsed);

    // a. The slot must be free now, or the sample goes to the next free one.
    const live = new Set<number>();
    for (const e of await device.listFiles(target.soundsFolderId)) {
      const m = /^(\d{1,3})(?:\.|\s)/.exec(e.name);
      if (!e.isDirectory && m) live.add(Number(m[1]));
    }
    const planned = new Set(
      toWrite
        .slice(i + 1)
        .map((p) => p.targetSlot!)
        .filter((s) => s !== placement.targetSlot),
    );
    const where = writeTargetFor({
      placement,
      live,
      before,
      landed,
      approved,
      reserved,
      planned,
      limits,
    });
    if (where.kind === 'stop') {
      if (where.reason === 'no-free-slot') throw new Error(ranOutOfSlots(name));
      throw new Error(
        `Slot ${placement.targetSlot} now holds a sample this restore wrote, so ${name} wasn't written over it. Projects were not restored.`,
      );
    }
    const slot = where.slot;
    step(
      'uploading',
      slot === placement.backupSlot
        ? `Uploading ${name} to slot ${slot}...`
        : `Uploading ${name} to free slot ${slot}...`,
      { slot: placement.backupSlot, slotTo: slot },
    );

    // c. Settings fitted to this device.
    let metadata: SoundMetadata = { ...(parsed.metadata ?? {}) };
    const zonesMissing = isMultisampleSettings(metadata) && !zonesOf(metadata);
    let zonesRestored = false;
    if (zonesMissing && deps.zonesFor) {
      const regions = await deps.zonesFor(metadata, parsed.data).catch(() => undefined);
      if (regions?.length) {
        metadata = { ...metadata, regions };
        zonesRestored = true;
      }
    }
    const fitted = applyWritePolicy(target.model, slot, metadata, intent);
    if (fitted.blockedReason) throw new Error(fitted.blockedReason);
    const wasBpm = metadata['time.mode'] === 'bpm';
    const changes = fitted.adjustments
      .filter((a) => a.kind !== 'time-mode-dropped' || wasBpm)
      .map(adjustmentLabel);
    if (changes.length) {
      log(
        'info',
        `[SmartRestore] ${name} (slot ${slot}): dropped ${changes.join(', ')} for ${target.model}`,
      );
      adjusted.push({ name, slot, changes });
    }

    // d. The upload; its read-back names the slot the device used.
    const writeOptions: SampleWriteOptions = { slot, intent, acceptOtherSlot: true };
    let lostZones = false;
    const start = bytesUploaded;
    try {
      await device.uploadRawFile(
        parsed.data,
        name,
        target.soundsFolderId,
        slot,
        (done) => step('uploading', `Uploading ${name}...`, { bytesProcessed: start + done }),
        false,
        fitted.metadata,
        writeOptions,
      );
    } catch (e) {
      if (!isZonesNotLandedError(e)) throw e;
      log('warn', `[SmartRestore] ${name} (slot ${slot}): ${errorMessage(e)}`);
      lostZones = true;
    }
    const at = writeOptions.written?.slot ?? slot;

    // e. Follow the device.
    if (at !== slot)
      log(
        'info',
        `[SmartRestore] Device placed ${name} at slot ${at} (requested ${slot}); updating project references`,
      );
    if (at !== placement.backupSlot) remap.set(placement.backupSlot, at);
    else remap.delete(placement.backupSlot);
    if (lostZones || (zonesMissing && !zonesRestored)) withoutZones.add(at);
    landed.add(at);
    written.push({
      backupSlot: placement.backupSlot,
      requested: slot,
      landed: at,
      name,
      size: sample.size,
      digest: sample.digest ?? crc32(parsed.data),
      overwrite: placement.kind === 'overwrite',
    });
    bytesUploaded += sample.size;

    // f. Done (the connection caches what the slot read back).
    step('uploading', `Wrote ${name}`, {
      slot: placement.backupSlot,
      slotTo: at,
      bytesProcessed: bytesUploaded,
      slotsWritten: [...(record.slotsWritten ?? []), { slot: placement.backupSlot, to: at }],
    });

    // g. Pacing.
    await deps.wait(BETWEEN_SAMPLES_MS);
    if ((i + 1) % 20 === 0) await deps.wait(EVERY_20_SAMPLES_MS);
  }

  // 11. The check against the device's own listing.
  step('uploading', 'Checking the samples on the EP…', {
    step: 'check',
    slot: undefined,
    slotTo: undefined,
  });
  if (written.length) {
    const failure = await verifyWritten(device, target, written, before, remap);
    if (failure) {
      const tail = ` ${written.length === 1 ? '1 sample was' : `${written.length} samples were`} uploaded, but no projects were restored, so no pad points at a missing sound. Check the device and run the restore again.`;
      const message = failure + tail;
      await deps.clearCaches().catch(() => {});
      log('error', `[SmartRestore] Upload verification failed: ${message}`);
      throw new RestoreVerificationError(message);
    }
    step('uploading', 'Checked the samples on the EP', {
      step: 'check',
      slotsVerified: written.map((w) => w.backupSlot),
    });
  }

  // 12. Settings put back where the audio was already there.
  const settingsToRestore = plan.placements.filter(
    (p) => p.kind === 'skip' && p.restoreSettings && !isRomSlot(limits, p.backupSlot),
  );
  for (const p of settingsToRestore) {
    await stopIfAsked();
    const parsed = backup.samples.get(p.backupSlot)!;
    let metadata: SoundMetadata = { ...(parsed.metadata ?? {}) };
    if (isMultisampleSettings(metadata) && !zonesOf(metadata) && deps.zonesFor) {
      const regions = await deps.zonesFor(metadata, parsed.data).catch(() => undefined);
      if (regions?.length) metadata = { ...metadata, regions };
    }
    const fitted = applyWritePolicy(target.model, p.backupSlot, metadata, intent);
    if (fitted.blockedReason) throw new Error(fitted.blockedReason);
    const file = listing.files.get(p.backupSlot)!;
    await device.setFileMetadata(file.nodeId, fitted.metadata, { slot: p.backupSlot, intent });
    settingsWritten++;
    step('uploading', `Put back the settings for slot ${p.backupSlot}`, {
      slotsSettingsRestored: [...(record.slotsSettingsRestored ?? []), p.backupSlot],
    });
    log('info', `[SmartRestore] Slot ${p.backupSlot}: audio already there, settings put back`);
  }

  // 13. The projects, pointed at where the samples are.
  let referencesRewritten = 0;
  let projectsFailed = 0;
  if (projects.length && !writesProjects) {
    log(
      'warn',
      `[SmartRestore] Backup has ${projects.length} projects but device has no projects folder (projectsFolderId=${String(target.projectsFolderId)})`,
    );
  } else if (writesProjects) {
    log(
      'info',
      `[SmartRestore] Restoring ${projects.length} projects to folder ${target.projectsFolderId}`,
    );
    for (const [k, project] of projects.entries()) {
      await stopIfAsked();
      if (k > 0) await deps.wait(BETWEEN_PROJECTS_MS);
      const id = project.projectId;
      step('uploading', `Restoring project P${id}...`, { step: 'projects', projectId: id });
      try {
        const { bytes, rewritten } = rewritePadReferences(project.archive, remap);
        if (rewritten.length) {
          referencesRewritten += rewritten.length;
          log(
            'info',
            `[SmartRestore] P${id}: rewrote ${plural(rewritten.length, 'pad reference')}: ${rewritten.map((r) => `${r.path} ${r.from}->${r.to}`).join(', ')}`,
          );
        }
        const folders = await device.listFiles(target.projectsFolderId!);
        const now = folders.find((f) => f.isDirectory && f.name === id);
        const keptNow = kept.get(id) ?? null;
        if (now && !keptNow)
          throw new Error(
            `A project appeared in slot P${id} during the restore, so it wasn't written over. Try again.`,
          );
        if (now && keptNow) {
          const again = await device
            .downloadFile(now.nodeId)
            .then((r) => r.data)
            .catch(() => null);
          if (!again || !sameArchive(again, keptNow))
            throw new Error(
              `The project in slot P${id} changed during the restore, or couldn't be read again, so it wasn't written over. The earlier copy is in the Recycle Bin. Try again.`,
            );
        }
        await device.uploadRawFile(
          bytes,
          id,
          target.projectsFolderId!,
          now?.nodeId ?? 0,
          (done, total) =>
            step('uploading', `Restoring project P${id}...`, {
              bytesProcessed: done,
              totalBytes: total,
            }),
          true,
        );
        const back = (await device.listFiles(target.projectsFolderId!)).find(
          (f) => f.isDirectory && f.name === id,
        );
        const data = back ? (await device.downloadFile(back.nodeId)).data : null;
        if (!data || !sameArchive(data, bytes))
          throw new Error(`Slot P${id} doesn't match the project that was sent.`);
        kept.set(id, bytes);
        projectsWritten++;
        step('uploading', `Wrote project P${id}`, {
          projectsWritten: [...(record.projectsWritten ?? []), id],
        });
      } catch (e) {
        projectsFailed++;
        log('error', `[SmartRestore] Failed to restore project P${id}: ${errorMessage(e)}`);
        step('uploading', errorMessage(e) || `Couldn't write project P${id}`, {
          projectsNotWritten: [...(record.projectsNotWritten ?? []), id],
        });
      }
    }
  }

  // 14. Done: the caches are cleared so the next read sees the device as it is.
  await stopIfAsked();
  await deps
    .clearCaches()
    .catch((e) => log('warn', `[SmartRestore] Could not clear the caches: ${errorMessage(e)}`));
  await stopIfAsked();
  const reused = count('reuse').length;
  const skipped = count('skip').length;
  log(
    'info',
    `[SmartRestore] Done: uploaded=${written.length}, relocated=${count('relocate').length}, overwritten=${overwrites.length}, skipped=${skipped}, reused=${reused}, referencesRewritten=${referencesRewritten}, projects=${projectsWritten}, projectsFailed=${projectsFailed}`,
  );
  step(
    'complete',
    `Restore complete! Uploaded ${written.length} samples${projectsWritten ? `, ${projectsWritten} projects` : ''}, skipped ${skipped}, reused ${reused}${projectsFailed ? ` (${projectsFailed} projects failed)` : ''}`,
    { step: writesProjects ? 'projects' : 'check' },
  );
  return {
    samplesUploaded: written.length,
    samplesSkipped: skipped,
    samplesRemapped: reused,
    samplesRelocated: written.filter((w) => w.landed !== w.backupSlot && !w.overwrite).length,
    samplesOverwritten: overwrites.length,
    referencesRewritten,
    projectsRestored: projectsWritten,
    projectsFailed,
    bytesUploaded,
    bytesSaved: plan.bytesSaved,
    samplesAdjusted: adjusted,
    samplesRefused: refused,
    samplesSettingsRestored: settingsWritten,
    multisamplesWithoutZones: [...withoutZones].sort((a, b) => a - b),
    backupModelKnown: analysis.backupModelKnown,
    backupSameModel: analysis.sameModel,
  };
}
