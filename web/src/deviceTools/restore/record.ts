// The per-slot picture of a restore, built from its progress reports: what is already there, what
// was written and checked, where the run is, and how it ended. The page draws it while the restore
// runs and sums it up afterwards.
import type { BackupProgress } from '../backups/state';

export interface RestoreRecord {
  slots: number[];
  alreadyThere: number[];
  refused: number[];
  written: { slot: number; to: number }[];
  verified: number[];
  settingsRestored: number[];
  slot?: number;
  slotTo?: number;
  projectIds: string[];
  projectId?: string;
  projectsWritten: string[];
  projectsNotWritten: string[];
  step: 'samples' | 'check' | 'projects' | null;
  bytesProcessed: number;
  totalBytes: number;
  complete: boolean;
  outcome: 'running' | 'done' | 'failed' | 'cancelled';
}

export const initialRestoreRecord = (): RestoreRecord => ({
  slots: [],
  alreadyThere: [],
  refused: [],
  written: [],
  verified: [],
  settingsRestored: [],
  projectIds: [],
  projectsWritten: [],
  projectsNotWritten: [],
  step: null,
  bytesProcessed: 0,
  totalBytes: 0,
  complete: false,
  outcome: 'running',
});

export function restoreRecordReducer(record: RestoreRecord, p: BackupProgress): RestoreRecord {
  if (!p.step || p.step === 'archive') return record;
  const step = p.step;
  const next: RestoreRecord = {
    ...record,
    step,
    slots: p.slots ?? record.slots,
    alreadyThere: p.slotsAlreadyThere ?? record.alreadyThere,
    refused: p.slotsRefused ?? record.refused,
    written: p.slotsWritten ?? record.written,
    verified: p.slotsVerified ?? record.verified,
    settingsRestored: p.slotsSettingsRestored ?? record.settingsRestored,
    projectIds: p.projectIds ?? record.projectIds,
    projectsWritten: p.projectsWritten ?? record.projectsWritten,
    projectsNotWritten: p.projectsNotWritten ?? record.projectsNotWritten,
    complete: record.complete || p.phase === 'complete',
  };
  delete next.slot;
  delete next.slotTo;
  delete next.projectId;
  if (step === 'samples') {
    if (p.slot !== undefined) next.slot = p.slot;
    if (p.slotTo !== undefined) next.slotTo = p.slotTo;
    if (p.bytesProcessed !== undefined) next.bytesProcessed = p.bytesProcessed;
    if (p.totalBytes !== undefined) next.totalBytes = p.totalBytes;
  }
  if (step === 'projects' && p.projectId !== undefined) next.projectId = p.projectId;
  return next;
}

/** The backup slots this restore had to write (not already there, not refused). */
export function slotsToWrite(r: RestoreRecord): number[] {
  const skip = new Set([...r.alreadyThere, ...r.refused]);
  return r.slots.filter((s) => !skip.has(s));
}

/** How far the restore has come, 0 to 1. */
export function restoreFraction(r: RestoreRecord): number {
  if (r.complete) return 1;
  const order = ['samples', 'check', 'projects'];
  const at = r.step ? order.indexOf(r.step) : -1;
  const toWrite = slotsToWrite(r).length;
  const samples =
    at > 0
      ? 1
      : r.totalBytes > 0
        ? r.bytesProcessed / r.totalBytes
        : toWrite > 0
          ? r.written.length / toWrite
          : 0;
  const check = at > 1 ? 1 : 0;
  if (r.projectIds.length === 0) return Math.min(1, samples * 0.95 + check * 0.05);
  const done = r.projectsWritten.length + r.projectsNotWritten.length;
  const projects = done / r.projectIds.length;
  return Math.min(1, samples * 0.7 + check * 0.05 + projects * 0.25);
}

export type SlotCellState = 'skipped' | 'cached' | 'failed' | 'done' | 'current' | 'empty';

export function restoreSlotCells(
  r: RestoreRecord,
): { slot: number; state: SlotCellState; label: string }[] {
  const written = new Map(r.written.map((w) => [w.slot, w.to]));
  const verified = new Set(r.verified);
  const over = r.outcome !== 'running';
  return r.slots.map((slot) => {
    const to = written.get(slot);
    const named = to !== undefined && to !== slot ? `Slot ${slot}, to slot ${to}` : `Slot ${slot}`;
    if (r.refused.includes(slot)) return { slot, state: 'skipped', label: `Slot ${slot}` };
    if (r.alreadyThere.includes(slot)) return { slot, state: 'cached', label: `Slot ${slot}` };
    if (to !== undefined) {
      if (over && !verified.has(slot))
        return { slot, state: 'failed', label: `Slot ${slot}, sent, not checked` };
      return { slot, state: 'done', label: named };
    }
    if (r.slot === slot) {
      if (r.outcome === 'failed')
        return { slot, state: 'failed', label: `Slot ${slot}, failed, may be part-written` };
      return { slot, state: 'current', label: named };
    }
    return { slot, state: 'empty', label: `Slot ${slot}` };
  });
}

export function restoreProjectCells(
  r: RestoreRecord,
): { id: string; state: 'skipped' | 'done' | 'current' | 'empty'; label: string; name: string }[] {
  const allDone = r.complete && r.outcome !== 'failed';
  return r.projectIds.map((id) => {
    const n = Number(id);
    const base = { id, label: `P${n}`, name: `Project ${n}` };
    if (r.projectsNotWritten.includes(id)) return { ...base, state: 'skipped' };
    if (r.projectsWritten.includes(id) || allDone) return { ...base, state: 'done' };
    if (r.projectId === id) return { ...base, state: 'current' };
    return { ...base, state: 'empty' };
  });
}
