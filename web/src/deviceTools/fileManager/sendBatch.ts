// A batch another tool handed over, placed from the slot the user picks upwards: factory slots
// and protected samples are stepped over, occupied slots confirmed and their samples kept in the
// Recycle Bin, and every upload runs inside one device job for the EP that was confirmed.
import { findWavData, readTngeSettings } from '../../audio/samplerWav';
import { errorMessage } from '../../platform/errors';
import { log } from '../../platform/log';
import { isDeviceChangedError } from '../../sampler/errors';
import type { SoundMetadata } from '../../sampler/metadata';
import { isRomLockedSlot } from '../../sampler/models';
import { deviceSampleName, wouldCutSampleName } from '../../sampler/soundTransfers';
import { adjustmentLabel, applyWritePolicy } from '../../sampler/writePolicy';
import type { SlotRecord } from '../overwriteGuard';
import { failedWriteText } from '../overwriteGuard';
import type { PendingBatch, PendingSample } from '../pending';
import { formatSlotList, joinAnd } from '../slotList';
import type { SlotEntry } from './entry';
import { SlotMapNotReadyError, assertSlotMapReady } from './listState';
import type { Notice } from './sendFiles';
import { admitSlotWrites, EP_CHANGED_TITLE, type PendingSendDeps } from './sendPending';
import type { ProtectionFacts } from './sending';
import { countWord, plural } from '../../platform/plural';
import { modelInText } from '../../sampler/models';

const LAST_SLOT = 999;

export interface BatchPlacement {
  /** Sample index to slot, in sample order. */
  pairs: { index: number; slot: number }[];
  /** Slots stepped over because projects use their samples. */
  protectedSkipped: number[];
  /** Samples that did not fit below the last slot. */
  overflow: number;
}

const usedByProjects = (slot: number, entry: SlotEntry | undefined, facts: ProtectionFacts) =>
  facts.protect &&
  !!entry &&
  !entry.queued &&
  (facts.usage === null || (facts.usage.get(slot) ?? []).length > 0);

/** Slots from `start` upwards, stepping over factory slots and, with protection on, project samples. */
export function placeBatch(
  count: number,
  start: number,
  product: string | null,
  slots: ReadonlyMap<number, SlotEntry>,
  facts: ProtectionFacts,
): BatchPlacement {
  const pairs: BatchPlacement['pairs'] = [];
  const protectedSkipped: number[] = [];
  let slot = start;
  while (pairs.length < count && slot <= LAST_SLOT) {
    if (isRomLockedSlot(product, slot)) {
      // Factory slots take nothing.
    } else if (usedByProjects(slot, slots.get(slot), facts)) protectedSkipped.push(slot);
    else pairs.push({ index: pairs.length, slot });
    slot++;
  }
  return { pairs, protectedSkipped, overflow: count - pairs.length };
}

/** The question before a batch goes over occupied slots. */
export function batchOverwriteQuestion(
  placement: BatchPlacement,
  occupied: readonly SlotEntry[],
): { title: string; message: string; confirmLabel: string } {
  const n = placement.pairs.length;
  const first = placement.pairs[0]?.slot;
  const last = placement.pairs.at(-1)?.slot;
  const k = placement.protectedSkipped.length;
  const range = first === last ? `slot ${first}` : `slots ${first}–${last}`;
  const skipping = k > 0 ? ` (skipping ${k} protected)` : '';
  const lines = occupied.map((e) => `Slot ${e.slot}: "${e.sampleName ?? ''}"`);
  return {
    title: `Upload ${plural(n, 'Sample')}`,
    message: [
      `Upload ${plural(n, 'sample')} to ${range}${skipping}.`,
      `${occupied.length} existing ${countWord(occupied.length, 'sample', 'samples')} will be overwritten:`,
      ...lines,
    ].join('\n'),
    confirmLabel: 'Overwrite & Upload',
  };
}

interface Fitted {
  slot: number;
  sample: PendingSample;
  pcm: Uint8Array;
  name: string;
  metadata: SoundMetadata;
}

export type BatchOutcome =
  | { kind: 'refused' | 'cancelled' }
  | { kind: 'done'; uploaded: number; total: number; failed: boolean };

export async function sendPendingBatch(
  batch: PendingBatch,
  start: number,
  deps: PendingSendDeps,
): Promise<BatchOutcome> {
  const refuse = (title: string, message: string, color: Notice['color'] = 'red') => {
    deps.notify({ title, message, color });
    return { kind: 'refused' as const };
  };
  try {
    assertSlotMapReady(deps.listState());
  } catch (e) {
    if (e instanceof SlotMapNotReadyError) return refuse('Nothing Was Sent', e.message, 'yellow');
    throw e;
  }
  const folder = deps.soundsFolderId();
  if (folder === null)
    return refuse('Nothing Was Sent', 'Sounds folder not discovered. Please reload files first.');
  const total = batch.samples.length;
  if (total === 0) return { kind: 'refused' };

  const before = deps.slots();
  const placement = placeBatch(total, start, deps.product, before, deps.protection());
  if (placement.overflow > 0)
    return refuse(
      'Nothing Was Sent',
      `Cannot upload ${total} files starting at slot ${start}. Would exceed slot ${LAST_SLOT}.`,
    );
  if (placement.protectedSkipped.length > 0)
    deps.notify({
      title: 'Skipping Protected Slots',
      message: `${formatSlotList(placement.protectedSkipped, { noun: 'capital' })} ${countWord(placement.protectedSkipped.length, 'is', 'are')} used in projects and will be skipped.`,
      color: 'blue',
    });

  // Each sample's own settings fitted to the slot it lands in; what the model drops is said once.
  const fitted: Fitted[] = [];
  const dropped = new Set<string>();
  for (const { index, slot } of placement.pairs) {
    const sample = batch.samples[index];
    const data = findWavData(sample.wavData);
    if (!data) return refuse('Nothing Was Sent', 'Could not extract PCM data from WAV file');
    const name = deviceSampleName(sample.sampleName, slot);
    const policy = applyWritePolicy(
      deps.product,
      slot,
      {
        ...(readTngeSettings(sample.wavData) ?? {}),
        name,
        channels: sample.channels,
        samplerate: sample.sampleRate,
        format: sample.format,
      },
      'cross-device',
    );
    if (policy.blockedReason !== undefined) return refuse('Nothing Was Sent', policy.blockedReason);
    for (const a of policy.adjustments) dropped.add(adjustmentLabel(a));
    fitted.push({ slot, sample, pcm: data.audioData, name, metadata: policy.metadata });
  }
  if (dropped.size > 0)
    deps.notify({
      title: "Some Settings Won't Carry Over",
      message: `The ${modelInText(deps.product)} can't take some of these settings, so these samples go without them: ${joinAnd([...dropped])}.`,
      color: 'yellow',
    });

  const occupied = fitted
    .map((f) => before.get(f.slot))
    .filter((e): e is SlotEntry => !!e && !e.queued);
  let target = deps.captureTarget();
  if (occupied.length > 0) {
    const confirmed = await deps.confirm(batchOverwriteQuestion(placement, occupied));
    if (!confirmed) return { kind: 'cancelled' };
    target = confirmed;
  }

  const admission = await admitSlotWrites(deps, fitted, before);
  if (!admission) return { kind: 'refused' };
  if (admission.check.status === 'unknown')
    log('info', '[FileManager] Upload not checked against free space');

  let endJob: (() => void) | undefined;
  let uploaded = 0;
  let writing: number | null = null;
  const binned = new Set<number>();
  try {
    endJob = deps.beginJobFor(target);
    const records: SlotRecord[] = occupied.map((e) => ({
      slot: e.slot!,
      nodeId: e.nodeId,
      deviceName: e.sampleName,
      size: e.size,
      metadata: e.metadata,
    }));
    if (records.length > 0) {
      const kept = await deps.guard(records, target);
      if (!kept.proceed) return { kind: 'cancelled' };
      for (const slot of kept.stored) binned.add(slot);
    }
    const after = deps.slots();
    const changed = occupied
      .filter((e) => {
        const now = after.get(e.slot!);
        return !now || now.nodeId !== e.nodeId || now.size !== e.size;
      })
      .map((e) => e.slot!);
    if (changed.length > 0)
      deps.notify({
        title: 'Slots Changed',
        message: `Slot ${formatSlotList(changed, { noun: 'none' })} changed while the old samples were being kept, so the batch skipped it.`,
        color: 'yellow',
      });
    const go = fitted.filter((f) => !changed.includes(f.slot));
    let shortened = 0;
    for (const f of go) {
      writing = f.slot;
      const nodeId = await deps.uploadRaw(
        f.pcm,
        f.name,
        folder,
        f.slot,
        f.metadata,
        'cross-device',
      );
      uploaded++;
      if (wouldCutSampleName(f.sample.sampleName)) shortened++;
      await deps.afterSend(f.slot, f.pcm, nodeId);
    }
    const names =
      shortened > 0
        ? ` ${shortened} ${countWord(shortened, 'name was', 'names were')} shortened to the device's 16-character limit.`
        : '';
    deps.notify({
      title: 'Batch Upload Complete',
      message: `${uploaded} of ${plural(total, 'sample')} uploaded successfully.${names}`,
      color: 'green',
    });
    return { kind: 'done', uploaded, total, failed: false };
  } catch (e) {
    if (uploaded === 0 && isDeviceChangedError(e))
      return refuse(
        EP_CHANGED_TITLE,
        'A different EP was connected before the upload started, so nothing was written. Check which EP is connected and pick the slot again.',
        'yellow',
      );
    deps.notify({
      title: 'Batch Upload Failed',
      message: `Uploaded ${uploaded} of ${total} before error: ${
        writing === null ? errorMessage(e) : failedWriteText(e, writing, binned.has(writing))
      }`,
      color: 'red',
    });
    return { kind: 'done', uploaded, total, failed: true };
  } finally {
    endJob?.();
    admission.hold?.release();
  }
}
