// Deleting one sample: kept in the Recycle Bin first, then deleted, so it can be undone; and the
// same two steps for each sample of the bulk delete run.
import { errorMessage } from '../../platform/errors';
import { log } from '../../platform/log';
import { isConnectionError } from '../../sampler/errors';
import { isRomLockedSlot } from '../../sampler/models';
import { cannotKeepText } from '../overwriteGuard';
import { protectionRefusal } from './sending';
import { countWord, plural } from '../../platform/plural';
import type { SlotOperationsCore } from './slotOperationCore';
import type { SlotOpsDeps } from './slotMoves';
import { quoted } from './slotOperationTexts';

export async function deleteOne(c: SlotOperationsCore, slot: number): Promise<void> {
  if (c.busy) return;
  const source = c.sample(slot);
  if (!source) return;
  const name = source.name ?? '';
  if (isRomLockedSlot(c.deps.product(), slot))
    return void c.refuse({
      title: 'Factory ROM Sample',
      message: `“${name}” is factory content in ROM on this device and cannot be deleted.`,
    });
  const facts = c.deps.protection();
  const protectedRefusal = protectionRefusal([source.entry], facts, 'delete');
  if (protectedRefusal) return void c.refuse(protectedRefusal);
  const projects = facts.usage?.get(slot) ?? [];
  const sections: { title: string; text: string }[] = [];
  if (projects.length > 0)
    sections.push({
      title: 'Sample In Use',
      text: `This sample is used in ${plural(projects.length, 'project')}: ${projects.map((p) => `P${String(p).padStart(2, '0')}`).join(', ')}. Deleting it will affect ${countWord(projects.length, 'this project', 'these projects')}.`,
    });
  const note = facts.note?.('this slot');
  if (note) sections.push({ title: '', text: note });
  const target = await c.deps.confirm({
    title: 'Delete Sample',
    lines: [
      `Are you sure you want to delete ${quoted(name)}? You can restore it from the Recycle Bin.`,
    ],
    sections,
    confirmLabel: 'Delete',
    destructive: true,
  });
  if (!target) return;
  await c.exclusive(target, async () => {
    const ops = c.opsWithSteps();
    const kept = await ops.keep({
      slot,
      nodeId: source.nodeId,
      name,
      expectedSize: source.size,
      metadata: source.entry.metadata,
    });
    if (!kept.ok)
      return void c.refuse(
        {
          title: 'Sample Not Deleted',
          message: `Slot ${slot} wasn't deleted because I couldn't save a recovery copy. ${cannotKeepText(kept, { touch: ops.touch })}`,
        },
        'red',
      );
    try {
      await ops.device.deleteFile(source.nodeId);
    } catch (e) {
      c.deps.trackError('delete_failed', errorMessage(e));
      return void c.refuse({ title: 'Delete Failed', message: errorMessage(e) }, 'red');
    }
    ops.wrote?.(slot, null);
    c.deps.notify({
      title: 'Sample Deleted',
      message: `Deleted ${name ? `'${name}'` : 'the sample'} from slot ${slot}. A copy is in the Recycle Bin.`,
      color: 'green',
    });
    c.deps.track('file_deleted', { fileCount: 1 });
    c.deps.changed([slot]);
  });
}

/** A sample for the bulk delete run: kept in the Recycle Bin, then deleted. */
export function binDeleteItem(ops: SlotOpsDeps) {
  return async (
    item: { slot: number; nodeId: number; size: number; name: string },
    setPhase: (phase: 'copying' | 'deleting') => void,
  ): Promise<'deleted' | 'no-copy' | 'refused'> => {
    setPhase('copying');
    const kept = await ops.keep({
      slot: item.slot,
      nodeId: item.nodeId,
      name: item.name,
      expectedSize: item.size,
    });
    if (!kept.ok) {
      if (kept.cause === 'disconnected') throw new Error(kept.reason);
      return 'no-copy';
    }
    setPhase('deleting');
    try {
      await ops.device.deleteFile(item.nodeId);
      ops.wrote?.(item.slot, null);
      return 'deleted';
    } catch (e) {
      log('warn', `[FileManager] Slot ${item.slot} was not deleted: ${errorMessage(e)}`);
      if (isConnectionError(e)) throw e;
      return 'refused';
    }
  };
}
