// Deleting the selected samples: factory and protected samples are taken out first, and the
// question lists what goes. The run itself is the shared delete run in "bin" mode, so each one
// is in the Recycle Bin before it leaves the EP.
import type { DeleteItem, DeleteOutcome } from '../erase/deleteRun';
import { isRomLockedSlot } from '../../sampler/models';
import { formatSlotList } from '../slotList';
import { isOccupied, type SlotEntry } from './entry';
import type { Notice } from './sendFiles';
import { protectionRefusal, type ProtectionFacts } from './sending';
import { countWord, plural } from '../../platform/plural';
import { modelInText } from '../../sampler/models';

export interface BulkDeletePlan {
  items: DeleteItem[];
  notices: Notice[];
}

const projectName = (p: number) => `P${String(p).padStart(2, '0')}`;

export function planBulkDelete(
  selected: Iterable<number>,
  slots: ReadonlyMap<number, SlotEntry>,
  product: string | null,
  facts: ProtectionFacts,
): BulkDeletePlan {
  const notices: Notice[] = [];
  const chosen = [...new Set(selected)]
    .sort((a, b) => a - b)
    .flatMap((s) => {
      const e = slots.get(s);
      return isOccupied(e) ? [{ ...e, slot: s }] : [];
    });
  const rom = chosen.filter((e) => isRomLockedSlot(product, e.slot));
  if (rom.length > 0)
    notices.push({
      title: 'Factory ROM Samples Skipped',
      message: `${formatSlotList(
        rom.map((e) => e.slot),
        { noun: 'capital' },
      )} ${countWord(rom.length, 'holds', 'hold')} factory content in ROM on this device and cannot be deleted.`,
      color: 'yellow',
    });
  let left = chosen.filter((e) => !rom.includes(e));
  if (facts.protect && left.length > 0) {
    if (facts.usage === null || facts.note?.('these slots')) {
      const refusal = protectionRefusal(left, facts, 'delete');
      if (refusal) return { items: [], notices: [...notices, { ...refusal, color: 'yellow' }] };
    }
    const used = left.filter((e) => (facts.usage?.get(e.slot) ?? []).length > 0);
    if (used.length > 0) {
      notices.push({
        title: 'Protected Samples Skipped',
        message:
          used.length === 1
            ? '1 sample used in projects was skipped.'
            : `${used.length} samples used in projects were skipped.`,
        color: 'yellow',
      });
      left = left.filter((e) => !used.includes(e));
    }
  }
  return {
    items: left.map((e) => ({
      slot: e.slot,
      nodeId: e.nodeId,
      size: e.size,
      name: e.sampleName ?? '',
    })),
    notices,
  };
}

export interface BulkDeleteQuestion {
  title: 'Delete Samples';
  lead: string;
  list: string[];
  inUse?: { title: 'Samples In Use'; text: string };
  note?: string;
  confirmLabel: string;
}

export function bulkDeleteQuestion(
  items: readonly DeleteItem[],
  product: string | null,
  facts: ProtectionFacts,
): BulkDeleteQuestion {
  const n = items.length;
  const list = items.slice(0, 8).map((i) => (i.name ? `${i.slot}: ${i.name}` : `Slot ${i.slot}`));
  if (n > 8) list.push(`and ${n - 8} more`);
  const usedBy = new Set<number>();
  let used = 0;
  for (const i of items) {
    const projects = facts.usage?.get(i.slot) ?? [];
    if (projects.length > 0) used++;
    for (const p of projects) usedBy.add(p);
  }
  const projects = [...usedBy].sort((a, b) => a - b).map(projectName);
  return {
    title: 'Delete Samples',
    lead: `Delete ${plural(n, 'sample')} from your ${modelInText(product)}? Each one is copied to the Recycle Bin first, so you can bring it back.`,
    list,
    inUse:
      used > 0
        ? {
            title: 'Samples In Use',
            text: `${used} of these samples ${countWord(used, 'is', 'are')} used in ${countWord(projects.length, 'project', 'projects')} ${projects.join(', ')}. Deleting ${countWord(used, 'it', 'them')} will affect ${countWord(projects.length, 'this project', 'these projects')}.`,
          }
        : undefined,
    note: facts.note?.('these slots'),
    confirmLabel: `Delete ${n}`,
  };
}

/** The log line of a finished bulk delete. */
export const bulkDeleteLogLine = (o: DeleteOutcome) =>
  `[FileManager] Bulk delete ${o.outcome}: deleted=${o.deleted.length}, noCopy=${o.noCopy.length}, refused=${o.refused.length}`;

/** "Delete Remaining": the items left that the list, read again, still shows unchanged. */
export function remainingStillThere(
  remaining: readonly DeleteItem[],
  slots: ReadonlyMap<number, SlotEntry>,
): DeleteItem[] {
  return remaining.filter((i) => {
    const e = slots.get(i.slot);
    return isOccupied(e) && e.nodeId === i.nodeId;
  });
}
