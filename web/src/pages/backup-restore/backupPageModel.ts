// The Backup & Restore page's words and figures, apart from React.
import { formatFileSize } from '../../deviceTools/backups/archive';
import type { BackupProgress, BackupState, DiscRecord } from '../../deviceTools/backups/state';
import type { DeviceBackupSummary } from '../../deviceTools/backups/store';
import { LARGE_LIBRARY_BYTES, ROWS_PER_PAGE } from '../../deviceTools/backups/store';
import { joinNames } from '../../deviceTools/backups/importArchive';
import { EXPORT_ZIP_LIMIT } from '../../platform/exportSaving';
import { plural } from '../../platform/plural';

export function progressPercent(p: BackupProgress | null): number {
  if (!p) return 0;
  if (p.phase === 'complete') return 100;
  if (p.totalBytes && p.bytesProcessed !== undefined)
    return Math.round((p.bytesProcessed / p.totalBytes) * 100);
  if (p.totalItems && p.currentItem !== undefined)
    return Math.round((p.currentItem / p.totalItems) * 100);
  return 0;
}

export function statusLine(state: BackupState, connected: boolean): string {
  if (!connected) return 'Device not connected';
  if (state.operation === 'backup')
    return `Backup in progress: ${progressPercent(state.progress)}% complete`;
  if (state.operation === 'restore')
    return `Restore in progress: ${progressPercent(state.progress)}% complete`;
  return 'Ready';
}

/** The note shown while the sample cache still fills and no backup runs; null otherwise. */
export function cacheSyncNotice(
  sync: { state: string; cachedCount: number; totalCount: number } | undefined,
  operationRunning: boolean,
): { title: string; message: string } | null {
  if (!sync || operationRunning) return null;
  if (sync.state !== 'scanning' && sync.state !== 'syncing' && sync.state !== 'paused') return null;
  return {
    title: 'Sample cache sync in progress',
    message: `${sync.cachedCount} / ${sync.totalCount} samples cached. For fastest backups, wait for caching to complete.`,
  };
}

/** How far a full backup has come: samples 80 %, projects 10 %, the archive 10 %. */
export function discFraction(d: DiscRecord): number {
  if (d.complete) return 1;
  const order = ['samples', 'projects', 'archive'];
  const at = d.step ? order.indexOf(d.step) : -1;
  const samples =
    at > 0
      ? 1
      : d.totalBytes > 0
        ? d.bytesProcessed / d.totalBytes
        : d.slots.length > 0
          ? d.slotIndex / d.slots.length
          : 0;
  const projects =
    at > 1 ? 1 : d.projectIds.length > 0 ? d.projectIndex / d.projectIds.length : at === 1 ? 0 : 0;
  const archive = at === 2 ? d.archive : 0;
  return Math.min(1, samples * 0.8 + projects * 0.1 + archive * 0.1);
}

export function discSummary(d: DiscRecord): string {
  const p = d.projectIds.length;
  return `Full Device · ${d.slots.length} samples${p > 0 ? ` · ${p} projects` : ''}`;
}

const pName = (id: string) => `P${id}`;

export function discOutcome(
  d: DiscRecord,
  inShell: boolean,
): { title: string; message: string } | null {
  if (d.outcome === 'done') {
    const unread = d.projectsUnread.length
      ? ` ${joinNames(d.projectsUnread.map(pName))} couldn't be read, so they aren't in it.`
      : '';
    return {
      title: 'Backup Saved',
      message: `${d.slots.length} samples and ${d.projectsSaved.length} projects, saved to ${
        inShell ? 'your backup library' : 'a .pak file'
      }.${unread}`,
    };
  }
  if (d.outcome === 'failed') {
    const where =
      d.stoppedAtProject !== undefined
        ? `It stopped while reading project ${Number(d.stoppedAtProject)}. `
        : d.stoppedAtSlot !== undefined
          ? `It stopped while reading slot ${d.stoppedAtSlot}. `
          : '';
    return {
      title: 'Backup Failed',
      message: `${where}Nothing was saved as a backup. Samples read so far are cached, so the next try is quicker. Check the cable and that the EP is awake, then try again.`,
    };
  }
  if (d.outcome === 'cancelled')
    return { title: 'Backup Cancelled', message: 'Nothing was saved as a backup.' };
  return null;
}

export type DiskCopy = 'none' | 'saved' | 'shared' | 'downloaded' | 'cancelled' | 'failed';

export function backupSavedText(copy: DiskCopy, reason = ''): string {
  switch (copy) {
    case 'none':
      return 'Saved to your backup library.';
    case 'saved':
    case 'downloaded':
      return 'Saved to your backup library and exported a copy to disk.';
    case 'shared':
      return 'Saved to your backup library and shared a copy.';
    case 'cancelled':
      return 'Saved to your backup library. The disk copy was cancelled.';
    case 'failed':
      return `Saved to your backup library, but the disk copy wasn't made. ${reason}`;
  }
}

export function savedToLibraryText(saved: number, failed: number): string {
  const failure = failed > 0 ? `${plural(failed, 'slot')} could not be saved.` : '';
  if (saved === 0)
    return `No projects were saved.${failure ? ` ${failure}` : ' No non-empty projects found on device.'}`;
  return `${plural(saved, 'project')} saved to library.${failure ? `  ${failure}` : ''}`;
}

// ---- Your Backups -------------------------------------------------------------------------------

export function deviceLabel(
  b: Pick<DeviceBackupSummary, 'model' | 'serial'>,
  nickname: string | null,
): { title: string; model: string | null; serial: string | null } {
  return {
    title: nickname || b.model || 'Unknown device',
    model: nickname ? b.model || null : null,
    serial: b.serial === 'unknown' ? null : b.serial,
  };
}

export function emptyListText(view: 'device' | 'all', serial: string | null): string {
  if (view === 'all') return 'No backups yet. Take a full device backup above to keep one here.';
  return serial
    ? 'No backups yet for this device. Take a full device backup above to keep one here.'
    : 'Connect a device to see its backups.';
}

export function largeLibraryWarning(total: number): string | null {
  return total > LARGE_LIBRARY_BYTES
    ? `Your backup library is using ${formatFileSize(total)}. Delete older backups or export them to disk to free up space.`
    : null;
}

export function pageOf<T>(rows: readonly T[], page: number): { rows: T[]; pages: number } {
  const pages = Math.max(1, Math.ceil(rows.length / ROWS_PER_PAGE));
  const p = Math.min(Math.max(1, page), pages);
  return { rows: rows.slice((p - 1) * ROWS_PER_PAGE, p * ROWS_PER_PAGE), pages };
}

export function bulkDeleteQuestion(n: number, kept: number): string {
  let out = `Delete ${plural(n, 'backup')} from your library? This cannot be undone.`;
  if (kept === 1) out += ' One of them is marked as kept.';
  else if (kept > 1) out += ` ${kept} of them are marked as kept.`;
  return out;
}

export function bulkDeleteResult(n: number, failed: number): { title: string; message: string } {
  if (failed === 0)
    return {
      title: 'Backups Deleted',
      message: `Removed ${plural(n, 'backup')} from your library.`,
    };
  return {
    title: 'Some Backups Not Deleted',
    message: `Removed ${n - failed} of ${n} backups.  ${failed} could not be deleted.`,
  };
}

/** What one ZIP of the selection may take outside the desktop, as the export service counts it. */
export function bulkExportEstimate(files: readonly { filename: string; sizeBytes: number }[]) {
  if (files.length === 1) return files[0].sizeBytes;
  const enc = new TextEncoder();
  let total = 22;
  for (const f of files) total += 2 * f.sizeBytes + 92 + 2 * enc.encode(f.filename).length;
  return total;
}

export function bulkExportTooLarge(files: readonly { filename: string; sizeBytes: number }[]) {
  const estimate = bulkExportEstimate(files);
  if (estimate <= EXPORT_ZIP_LIMIT) return null;
  const one = files.length === 1;
  const size = formatFileSize(files.reduce((n, f) => n + f.sizeBytes, 0)).replace('.0 ', ' ');
  return `${one ? 'This backup comes' : `These ${files.length} backups come`} to ${size}. On a phone or in the browser, you can export up to about ${one ? 200 : 100} MB at once. ${one ? 'Use the desktop app for this one.' : 'Select fewer, or use the desktop app.'}`;
}

const MONTHS = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];

export function bulkExportZipName(now: Date): string {
  return `EP Backups ${now.getDate()} ${MONTHS[now.getMonth()]} ${now.getFullYear()}`;
}

// ---- the running backup's grids ----------------------------------------------------------------

export type SlotState = 'waiting' | 'reading' | 'read' | 'cached' | 'stopped';
export type ProjectState = 'waiting' | 'reading' | 'read' | 'stopped' | 'unread' | 'absent';

export const SLOT_LEGEND: [SlotState, string][] = [
  ['cached', 'From Cache'],
  ['read', 'Read from EP'],
  ['stopped', 'Stopped Here'],
  ['waiting', 'Still to Read'],
];

export function slotCells(d: DiscRecord): { slot: number; state: SlotState }[] {
  const cached = new Set(d.cached);
  return d.slots.map((slot, i) => ({
    slot,
    state:
      i < d.slotIndex
        ? cached.has(slot)
          ? 'cached'
          : 'read'
        : d.stoppedAtSlot === slot
          ? 'stopped'
          : i === d.slotIndex && d.outcome === 'running' && d.step === 'samples'
            ? 'reading'
            : 'waiting',
  }));
}

export function slotsDetail(slots: readonly number[]): string {
  if (slots.length === 0) return '0 samples';
  if (slots.length === 1) return `slot ${slots[0]}`;
  return `${slots.length} samples, slots ${slots[0]} to ${slots[slots.length - 1]}`;
}

export function projectCells(d: DiscRecord): { id: string; state: ProjectState }[] {
  const listed = new Set(d.projectIds);
  const saved = new Set(d.projectsSaved);
  const unread = new Set(d.projectsUnread);
  return Array.from({ length: 9 }, (_, i) => {
    const id = String(i + 1).padStart(2, '0');
    const state: ProjectState = saved.has(id)
      ? 'read'
      : unread.has(id)
        ? 'unread'
        : d.stoppedAtProject === id
          ? 'stopped'
          : !listed.has(id)
            ? 'absent'
            : d.outcome === 'running' &&
                d.step === 'projects' &&
                d.projectIds[d.projectIndex] === id
              ? 'reading'
              : 'waiting';
    return { id, state };
  });
}

/** A model name that says which sampler it is: not empty and not a stand-in for none. */
function knownModel(model: string | null | undefined): string | null {
  const m = model?.trim() ?? '';
  return m && !/^(unknown|ep device)$/i.test(m) ? m : null;
}

export interface RestoreQuestion {
  title: string;
  paragraphs: string[];
  confirm: string;
}

/**
 * What Restore asks before loading a stored backup: a plain question for this device's own
 * backups, a warning when the backup was taken from another device or another model.
 */
export function restoreQuestion(
  b: Pick<DeviceBackupSummary, 'model' | 'serial'>,
  connected: { model: string | null; serial: string | null },
  takenAt: string,
): RestoreQuestion {
  const backupModel = knownModel(b.model);
  const nowModel = knownModel(connected.model);
  const nowSerial = connected.serial?.trim() || null;
  const modelsDiffer =
    !!backupModel && !!nowModel && backupModel.toLowerCase() !== nowModel.toLowerCase();
  const serialDiffers = !!nowSerial && nowSerial !== b.serial.trim();
  if (!modelsDiffer && !serialDiffers)
    return {
      title: 'Restore Backup',
      paragraphs: [
        `Restore the backup from ${takenAt}? I will load it and show you exactly what will change before anything is written to your device.`,
      ],
      confirm: 'Restore Backup',
    };
  const from = `${backupModel ?? 'Unknown device'}${b.serial === 'unknown' ? '' : ` (${b.serial})`}`;
  const to = `${nowModel ?? 'the connected device'}${nowSerial ? ` (${nowSerial})` : ''}`;
  return {
    title: 'Restore a Backup from Another Device?',
    paragraphs: [
      'This backup is from a different device.',
      `It was taken from ${from}, but ${to} is connected now. Restoring it will overwrite the connected device${
        modelsDiffer ? ', and content from a different model may not be compatible.' : '.'
      }`,
      'Only continue if this is what you intend.',
    ],
    confirm: 'Restore Anyway',
  };
}
