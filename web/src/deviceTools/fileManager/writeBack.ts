// The Batch Processor's write-back: processed samples go back over the slots they came from, or
// into the lowest free slots. Every target is checked against the slot as it is now, so a sample
// never lands on a slot whose sound changed since it was loaded.
import { failedWriteText } from '../overwriteGuard';
import { findWavData, readTngeSettings } from '../../audio/samplerWav';
import { errorMessage } from '../../platform/errors';
import { isDeviceChangedError } from '../../sampler/errors';
import type { SoundMetadata } from '../../sampler/metadata';
import { isRomLockedSlot, soundRangesFor } from '../../sampler/models';
import { deviceSampleName } from '../../sampler/soundTransfers';
import { applyWritePolicy, isMultisampleSettings } from '../../sampler/writePolicy';
import type { ConfirmTarget } from '../../sampler/deviceConnectionController';
import type { PendingBatch, PendingSample } from '../pending';
import { formatSlotList } from '../slotList';
import type { SlotEntry } from './entry';
import type { Notice } from './sendFiles';
import { admitSlotWrites, type PendingSendDeps } from './sendPending';
import { countWord, plural } from '../../platform/plural';

const LAST_SLOT = 999;

export const DIFFERENT_DEVICE: Notice = {
  title: 'Different device connected',
  message:
    'These samples were loaded from a different device. Reconnect the original device and the write-back will resume by itself.',
  color: 'yellow',
};
const DEVICE_CHANGED: Notice = {
  title: 'Device changed',
  message:
    'The connected device changed while the confirmation was open. Reload the samples from the original device and run the write-back again.',
  color: 'yellow',
};
export const DISCARD_WRITE_BACK = 'Discard write-back batch';

/** Whether every sample came from the EP connected now. */
export const fromConnectedDevice = (batch: PendingBatch, serial: string | null | undefined) =>
  batch.samples.every((s) => !!serial && s.originDeviceSerial === serial);

export function writeBackQuestion(batch: PendingBatch): {
  title: string;
  message: string;
  confirmLabel: string;
} {
  const n = batch.samples.length;
  if (batch.writeBack?.placement === 'free_slots')
    return {
      title: `Write ${plural(n, 'Sample')} to Free Slots`,
      message: `${n} processed ${countWord(n, 'sample', 'samples')} will be written to the next empty slots on the device. Your originals are kept.`,
      confirmLabel: 'Write',
    };
  const slots = batch.samples.flatMap((s) => (s.originSlot === undefined ? [] : [s.originSlot]));
  const more = slots.length > 12 ? '…' : '';
  return {
    title: `Overwrite ${plural(n, 'Sample')}`,
    message: `The processed audio will be written back over ${n} original ${countWord(n, 'slot', 'slots')} (${slots.slice(0, 12).join(', ')}${more}).\nThis cannot be undone without a backup.`,
    confirmLabel: 'Overwrite',
  };
}

export interface WriteBackTarget {
  sample: PendingSample;
  slot: number;
  /** The slot's settings before the write (overwrite only). */
  previous?: SoundMetadata;
}

export interface WriteBackPlan {
  targets: WriteBackTarget[];
  notices: Notice[];
}

/** Pitch the slot's own settings down an octave would take it past the model's lowest pitch. */
function tooLowForDoubleSpeed(settings: SoundMetadata, product: string | null): boolean {
  const pitch = Number(settings['sound.pitch'] ?? 0);
  return pitch - 12 < soundRangesFor(product)['sound.pitch'].min;
}

/** Where each sample goes, checked against the slots as they are now, and what was skipped. */
export function planWriteBack(
  batch: PendingBatch,
  slots: ReadonlyMap<number, SlotEntry>,
  product: string | null,
): WriteBackPlan {
  const notices: Notice[] = [];
  const samples = batch.samples;
  if (batch.writeBack?.placement === 'free_slots') {
    const targets: WriteBackTarget[] = [];
    for (let slot = 1; slot <= LAST_SLOT && targets.length < samples.length; slot++) {
      if (isRomLockedSlot(product, slot) || slots.has(slot)) continue;
      targets.push({ sample: samples[targets.length], slot });
    }
    if (targets.length === 0)
      notices.push({
        title: 'Nothing written',
        message: 'No free slots are available on the device.',
        color: 'yellow',
      });
    return { targets, notices };
  }

  const targets: WriteBackTarget[] = [];
  const none: PendingSample[] = [];
  const rom: PendingSample[] = [];
  const changed: PendingSample[] = [];
  const looped: PendingSample[] = [];
  const unreadable: number[] = [];
  const tooLow: number[] = [];
  for (const sample of samples) {
    const slot = sample.originSlot;
    if (slot === undefined) none.push(sample);
    else if (isRomLockedSlot(product, slot)) rom.push(sample);
    else {
      const entry = slots.get(slot);
      // The listing's settings may not be read yet; the ones taken when the sample was loaded
      // belong to the same file while the node id matches.
      const settings = entry?.metadata ?? sample.slotSettings;
      if (!entry || entry.queued || entry.nodeId !== sample.originNodeId) changed.push(sample);
      else if (!settings) unreadable.push(slot);
      else if (sample.slotLooped || isMultisampleSettings(settings)) looped.push(sample);
      else if (sample.doubleSpeed && tooLowForDoubleSpeed(settings, product)) tooLow.push(slot);
      else targets.push({ sample, slot, previous: settings });
    }
  }
  const one = (list: readonly unknown[]) => list.length === 1;
  if (unreadable.length > 0)
    notices.push({
      title: "Couldn't Read Slot Settings",
      message: `I couldn't read the settings of ${formatSlotList(unreadable)}, so ${one(unreadable) ? 'it was' : 'they were'} not overwritten. Try the write-back again.`,
      color: 'yellow',
    });
  if (tooLow.length > 0)
    notices.push({
      title: 'Pitch Too Low for Double Speed',
      message: `${formatSlotList(tooLow, { noun: 'capital' })} ${one(tooLow) ? 'is' : 'are'} already pitched too low for Double Speed to take an octave off, so I didn't overwrite ${one(tooLow) ? 'it' : 'them'}. Reload ${one(tooLow) ? 'it' : 'them'} from the device and write back again to choose what to do.`,
      color: 'yellow',
    });
  if (targets.length === 0) {
    const all = (list: readonly unknown[]) => list.length === samples.length;
    const why = all(rom)
      ? 'Every selected sample lives in a read-only ROM slot and cannot be overwritten.'
      : all(looped)
        ? 'Every selected sample is looped or multi-region, so overwriting would lose its loop settings. Use New Free Slots instead.'
        : all(changed)
          ? 'Every target slot changed since the samples were loaded. Reload them from the device and try again.'
          : unreadable.length + tooLow.length === samples.length
            ? undefined
            : 'The selected samples had no origin slot to overwrite.';
    if (why) notices.push({ title: 'Nothing written', message: why, color: 'yellow' });
    return { targets, notices };
  }
  if (changed.length > 0)
    notices.push({
      title: 'Some slots changed',
      message: one(changed)
        ? '1 sample skipped — the slot changed since loading. Reload from the device to write it back.'
        : `${changed.length} samples skipped — the slots changed since loading. Reload from the device to write them back.`,
      color: 'yellow',
    });
  if (looped.length > 0)
    notices.push({
      title: 'Looped samples skipped',
      message: `${looped.length} looped or multi-region ${one(looped) ? 'sample was' : 'samples were'} not overwritten, because the write-back can't carry their loop settings. Use New Free Slots for ${one(looped) ? 'it' : 'them'}.`,
      color: 'yellow',
    });
  if (rom.length > 0)
    notices.push({
      title: 'ROM slots skipped',
      message: one(rom)
        ? '1 sample lives in read-only ROM slots and cannot be overwritten.'
        : `${rom.length} samples live in read-only ROM slots and cannot be overwritten.`,
      color: 'yellow',
    });
  return { targets, notices };
}

export type WriteBackOutcome =
  | { kind: 'different-device' | 'refused' | 'cancelled' }
  | { kind: 'done'; written: number; total: number; failed: boolean };

/** Runs the write-back: confirm, plan against the slots as they are now, keep, then write. */
export async function sendWriteBack(
  batch: PendingBatch,
  deps: PendingSendDeps,
): Promise<WriteBackOutcome> {
  if (!fromConnectedDevice(batch, deps.serial)) {
    deps.notify(DIFFERENT_DEVICE);
    return { kind: 'different-device' };
  }
  const folder = deps.soundsFolderId();
  if (folder === null) {
    deps.notify({
      title: 'Nothing Was Sent',
      message: 'Sounds folder not discovered. Please reload files first.',
      color: 'red',
    });
    return { kind: 'refused' };
  }
  const captured = deps.captureTarget();
  const target: ConfirmTarget | null = await deps.confirm(writeBackQuestion(batch));
  if (!target) return { kind: 'cancelled' };
  if (target.serial !== captured.serial || target.generation !== captured.generation) {
    deps.notify(DEVICE_CHANGED);
    return { kind: 'refused' };
  }

  const before = deps.slots();
  const overwrite = batch.writeBack?.placement !== 'free_slots';
  const plan = planWriteBack(batch, before, deps.product);
  plan.notices.forEach((n) => deps.notify(n));
  if (plan.targets.length === 0) return { kind: 'refused' };

  const total = plan.targets.length;
  const prepared = [];
  const droppedModes = new Set<string>();
  for (const t of plan.targets) {
    const data = findWavData(t.sample.wavData);
    if (!data) {
      deps.notify({
        title: 'Write-Back Failed',
        message: `Wrote 0 of ${total} before error: Could not extract PCM data from WAV file`,
        color: 'red',
      });
      return { kind: 'done', written: 0, total, failed: true };
    }
    const base = overwrite
      ? { ...t.previous, ...t.sample.slotSettingEdits }
      : (readTngeSettings(t.sample.wavData) ?? {});
    const policy = applyWritePolicy(
      deps.product,
      t.slot,
      {
        ...base,
        name: deviceSampleName(t.sample.sampleName, t.slot),
        channels: t.sample.channels,
        samplerate: t.sample.sampleRate,
        format: t.sample.format,
      },
      'cross-device',
    );
    for (const a of policy.adjustments)
      if (a.kind === 'playmode-dropped') droppedModes.add(a.playmode);
    prepared.push({
      ...t,
      pcm: data.audioData,
      metadata: policy.metadata,
      blocked: policy.blockedReason,
    });
  }

  const occupied = prepared
    .map((p) => before.get(p.slot))
    .filter((e): e is SlotEntry => !!e && !e.queued);
  const admission = await admitSlotWrites(deps, prepared, before);
  if (!admission) return { kind: 'refused' };

  let endJob: (() => void) | undefined;
  let written = 0;
  let writing: number | null = null;
  const binned = new Set<number>();
  try {
    endJob = deps.beginJobFor(target);
    if (occupied.length > 0) {
      const kept = await deps.guard(
        occupied.map((e) => ({
          slot: e.slot!,
          nodeId: e.nodeId,
          deviceName: e.sampleName,
          size: e.size,
          metadata: e.metadata,
        })),
        target,
      );
      for (const slot of kept.stored) binned.add(slot);
      if (!kept.proceed) {
        deps.notify({
          title: 'Write-Back Cancelled',
          message: 'Nothing was written. The samples on the device are unchanged.',
          color: 'yellow',
        });
        return { kind: 'cancelled' };
      }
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
        message: `Slot ${formatSlotList(changed, { noun: 'none' })} changed while the old samples were being kept, so the write-back skipped it.`,
        color: 'yellow',
      });
    for (const p of prepared.filter((x) => !changed.includes(x.slot))) {
      if (p.blocked !== undefined) throw new Error(p.blocked);
      writing = p.slot;
      const nodeId = await deps.uploadRaw(
        p.pcm,
        String(p.metadata.name ?? p.sample.sampleName),
        folder,
        p.slot,
        p.metadata,
        'cross-device',
      );
      written++;
      await deps.afterSend(p.slot, p.pcm, nodeId);
    }
    deps.notify({
      title: 'Write-Back Complete',
      message: `${written} of ${plural(total, 'sample')} written to the device.`,
      color: 'green',
    });
    if (droppedModes.size > 0)
      deps.notify({
        title: 'Play Mode Not Supported',
        message: `This device does not support the ${[...droppedModes].join(' or ')} play mode, so ${overwrite ? 'the samples keep the play mode they had.' : 'the new samples use the device default.'}`,
        color: 'yellow',
      });
    return { kind: 'done', written, total, failed: false };
  } catch (e) {
    if (written === 0 && isDeviceChangedError(e)) {
      deps.notify(DEVICE_CHANGED);
      return { kind: 'refused' };
    }
    deps.notify({
      title: 'Write-Back Failed',
      message: `Wrote ${written} of ${total} before error: ${
        writing === null
          ? errorMessage(e) || 'Unknown error'
          : failedWriteText(e, writing, binned.has(writing))
      }`,
      color: 'red',
    });
    return { kind: 'done', written, total, failed: true };
  } finally {
    endJob?.();
    admission.hold?.release();
  }
}
