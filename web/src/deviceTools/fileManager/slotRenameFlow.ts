// Renaming one sample, or the selection by a pattern; the old names are kept for undo.
import { errorMessage } from '../../platform/errors';
import { isPartialMetadata, type SoundMetadata } from '../../sampler/metadata';
import { isRomLockedSlot } from '../../sampler/models';
import { formatSlotList } from '../slotList';
import { type SlotEntry } from './entry';
import { PACING_MS, type SlotOpsDeps } from './slotMoves';
import { planBatchRename, renamedName } from './slotPlans';
import { type RenamedSlot } from './undoStack';
import { countWord, plural } from '../../platform/plural';
import type { SlotOperationsCore } from './slotOperationCore';

/** The settings to write a new name with, re-read when the listing's are incomplete. */
export async function settingsFor(
  entry: SlotEntry,
  ops: SlotOpsDeps,
): Promise<SoundMetadata | null> {
  const m = entry.metadata;
  const complete =
    !!m &&
    !isPartialMetadata(m) &&
    typeof m.channels === 'number' &&
    typeof m.samplerate === 'number';
  if (complete) return m;
  return ops.device.getFileMetadata(entry.nodeId).catch(() => null);
}

/**
 * Writes a new name through the device's rename, which reads the slot and writes only the name
 * and format fields: settings changed on the device since the list was read stay as they are.
 */
export async function writeName(
  ops: SlotOpsDeps,
  slot: number,
  nodeId: number,
  name: string,
): Promise<void> {
  await ops.device.rename(nodeId, slot, name);
}

export async function rename(c: SlotOperationsCore, slot: number, text: string): Promise<void> {
  if (c.busy) return;
  if (isRomLockedSlot(c.deps.product(), slot))
    return void c.refuse({
      title: 'Rename Failed',
      message: `Slot ${slot} holds a factory sound on this device, so it can't be renamed.`,
    });
  const source = c.sample(slot);
  if (!source) return;
  const name = renamedName(text, slot);
  const oldName = source.name ?? '';
  if (name === null || name === oldName) return;
  const target = c.deps.captureTarget();
  await c.exclusive(target, async () => {
    const ops = c.opsWithSteps();
    const settings = await settingsFor(source.entry, ops);
    if (!settings)
      return void c.refuse(
        {
          title: 'Rename Failed',
          message: `I couldn't read the settings for slot ${slot}, so I didn't rename it. Reconnect the device and try again.`,
        },
        'red',
      );
    try {
      await writeName(ops, slot, source.nodeId, name);
    } catch (e) {
      return void c.refuse({ title: 'Rename Failed', message: errorMessage(e) }, 'red');
    }
    c.record({
      type: 'rename',
      slot,
      oldName,
      nodeId: source.nodeId,
      serial: target.serial ?? '',
    });
    c.deps.track('file_renamed');
    c.deps.changed([slot], new Map([[slot, name]]));
  });
}

/** Renames the selected samples by a pattern, 150 ms apart; the renamed ones undo together. */
export async function batchRename(
  c: SlotOperationsCore,
  slots: readonly number[],
  pattern: string,
  start: number,
): Promise<boolean> {
  if (c.busy) return false;
  const samples = slots.flatMap((s) => {
    const x = c.sample(s);
    return x ? [{ slot: s, name: x.name ?? '', x }] : [];
  });
  const plan = planBatchRename(pattern, start, samples);
  if (!plan.ok) return c.refuse({ title: plan.title ?? 'Rename Failed', message: plan.message });
  const target = c.deps.captureTarget();
  await c.exclusive(target, async () => {
    const ops = c.opsWithSteps();
    const renamed: RenamedSlot[] = [];
    const names = new Map<number, string>();
    const errors: string[] = [];
    let changedDevice = false;
    for (const [i, r] of plan.names.entries()) {
      if (!c.deps.targetCurrent(target)) {
        changedDevice = true;
        break;
      }
      if (i > 0) await ops.wait(PACING_MS);
      const x = samples.find((s) => s.slot === r.slot)!.x;
      c.step(r.slot, 'Renaming...');
      const settings = await settingsFor(x.entry, ops);
      try {
        if (!settings)
          throw new Error(
            `I couldn't read the settings for slot ${r.slot}, so I didn't rename it. Reconnect the device and try again.`,
          );
        await writeName(ops, r.slot, x.nodeId, r.name);
        renamed.push({ slot: r.slot, oldName: r.oldName, nodeId: x.nodeId });
        names.set(r.slot, r.name);
        c.deps.track('file_renamed');
      } catch (e) {
        errors.push(errorMessage(e));
      }
      c.step(r.slot, 'Done');
    }
    const n = plan.names.length;
    if (changedDevice)
      c.refuse({
        title: 'Rename Stopped',
        message: `Your EP changed partway through, so only ${renamed.length} of ${n} samples were renamed: ${formatSlotList(renamed.map((r) => r.slot))}.`,
      });
    else if (errors.length > 0)
      c.refuse({
        title: 'Rename Incomplete',
        message: `${plural(errors.length, 'sample')} ${countWord(errors.length, "wasn't", "weren't")} renamed. ${errors[0]}`,
      });
    else
      c.deps.notify({
        title: 'Samples Renamed',
        message: `Renamed ${plural(n, 'sample')}.`,
        color: 'green',
      });
    if (renamed.length > 0)
      c.record({ type: 'batchRename', entries: renamed, serial: target.serial ?? '' });
    c.deps.changed(
      renamed.map((r) => r.slot),
      names,
    );
  });
  return true;
}
