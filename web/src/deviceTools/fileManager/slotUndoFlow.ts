// Undo: the newest operation reversed, slot by slot, as far as the EP still holds what it left.
import { errorMessage } from '../../platform/errors';
import type { ConfirmTarget } from '../../sampler/deviceConnectionController';
import { cannotKeepText } from '../overwriteGuard';
import {
  PACING_MS,
  moveSample,
  swapSamples,
  type ListedSlot,
  type MovingSample,
  type SlotOpsDeps,
} from './slotMoves';
import { type SlotMove } from './slotPlans';
import { type RenamedSlot, type UndoEntry } from './undoStack';
import { plural } from '../../platform/plural';
import type { SlotOperationsCore } from './slotOperationCore';
import { settingsFor, writeName } from './slotRenameFlow';

export async function undo(c: SlotOperationsCore): Promise<void> {
  const entry = c.undoStack.peek();
  if (!entry || c.busy) return;
  if (entry.serial !== c.deps.serial()) {
    c.undoStack.settle();
    c.set({});
    return void c.refuse({
      title: 'Nothing Undone',
      message: 'That change was made on another device, so I left this one as it is.',
    });
  }
  const target = c.deps.captureTarget();
  await c.exclusive(target, async () => {
    const ops = c.opsWithSteps();
    let outcome: UndoOutcome;
    try {
      outcome = await reverse(c, entry, ops, target);
    } catch (e) {
      outcome = { ok: false, message: errorMessage(e), rest: entry };
    }
    c.undoStack.settle(outcome.rest);
    c.set({});
    c.deps.notify({
      title: outcome.title ?? (outcome.ok ? 'Undo Successful' : 'Undo Failed'),
      message: outcome.message,
      color: outcome.ok ? 'green' : 'red',
    });
    if (outcome.slots) c.deps.changed(outcome.slots, outcome.names);
  });
}

async function listOrFail(ops: SlotOpsDeps): Promise<ReadonlyMap<number, ListedSlot> | null> {
  return ops.device.listSlots().catch(() => null);
}

async function reverse(
  c: SlotOperationsCore,
  entry: UndoEntry,
  ops: SlotOpsDeps,
  target: ConfirmTarget,
): Promise<UndoOutcome> {
  const stays = (message: string, title?: string): UndoOutcome => ({
    ok: false,
    message,
    rest: entry,
    title,
  });
  const notRead =
    "I couldn't read the device's slots, so nothing was moved back. Check the connection, then undo again.";
  const unavailable = 'Cannot undo: slot data not available. Try refreshing.';
  const movingOf = (listed: ReadonlyMap<number, ListedSlot>, slot: number): MovingSample => ({
    slot,
    nodeId: listed.get(slot)!.nodeId,
    size: listed.get(slot)!.size,
    name: c.deps.slots().get(slot)?.sampleName,
  });
  switch (entry.type) {
    case 'move': {
      const listed = await listOrFail(ops);
      if (!listed) return stays(notRead);
      const { sourceSlot: a, targetSlot: b } = entry;
      if (!listed.has(b)) return stays(unavailable);
      if (listed.has(a))
        return stays(
          `Slot ${b} wasn't moved back because slot ${a} has a sample in it now. Move or delete that sample, then undo again.`,
        );
      ops.step(b, 'Undoing...');
      const r = await moveSample(ops, movingOf(listed, b), a);
      return r.ok && r.sourceDeleted
        ? { ok: true, message: r.message, slots: [a, b] }
        : { ...stays(r.message), slots: [a, b] };
    }
    case 'swap': {
      const listed = await listOrFail(ops);
      if (!listed) return stays(notRead);
      const { slotA: a, slotB: b } = entry;
      if (!listed.has(a) || !listed.has(b)) return stays(unavailable);
      ops.step(a, 'Undoing...');
      const r = await swapSamples(ops, movingOf(listed, a), movingOf(listed, b));
      return r.ok
        ? { ok: true, message: r.message, slots: [a, b] }
        : { ...stays(r.message), slots: [a, b] };
    }
    case 'duplicate': {
      const listed = await listOrFail(ops);
      if (!listed) return stays(notRead);
      const b = entry.targetSlot;
      const copy = listed.get(b);
      if (!copy) return { ok: false, message: 'Target slot no longer exists.' };
      ops.step(b, 'Removing duplicate...');
      const kept = await ops.keep({
        slot: b,
        nodeId: copy.nodeId,
        expectedSize: copy.size,
        name: c.deps.slots().get(b)?.sampleName,
      });
      if (!kept.ok)
        return stays(
          `Slot ${b} wasn't deleted because I couldn't save a recovery copy. ${cannotKeepText(kept, { touch: ops.touch })}`,
        );
      await ops.device.deleteFile(copy.nodeId);
      ops.wrote?.(b, null);
      return {
        ok: true,
        message: `Removed duplicate from slot ${b}. It's in the Recycle Bin if you need it back.`,
        slots: [b],
      };
    }
    case 'rename': {
      ops.step(entry.slot, 'Restoring name...');
      const r = await restoreName(c, ops, entry);
      if (!r.ok) return stays(r.message);
      return {
        ok: true,
        message: `Restored name to "${entry.oldName}".`,
        slots: [entry.slot],
        names: new Map([[entry.slot, entry.oldName]]),
      };
    }
    case 'batchRename': {
      const left: RenamedSlot[] = [];
      const reasons: string[] = [];
      const names = new Map<number, string>();
      const n = entry.entries.length;
      for (const [i, e] of entry.entries.entries()) {
        if (i > 0) await ops.wait(PACING_MS);
        if (!c.deps.targetCurrent(target)) {
          left.push(e);
          reasons.push('Your EP changed.');
          continue;
        }
        ops.step(e.slot, `Restoring name ${i + 1}/${n}...`);
        const r = await restoreName(c, ops, e);
        if (r.ok) names.set(e.slot, e.oldName);
        else {
          left.push(e);
          reasons.push(r.message);
        }
      }
      const restored = n - left.length;
      const slots = entry.entries.map((e) => e.slot);
      if (left.length === 0)
        return {
          ok: true,
          message: `Restored ${plural(restored, 'sample name')}.`,
          slots,
          names,
        };
      return {
        ok: false,
        title: "Some Names Weren't Restored",
        message: `${left.length} of ${n} names weren't restored. ${reasons[0]} You can undo ${left.length === 1 ? 'it' : 'them'} again from the same place.`,
        rest: { ...entry, entries: left },
        slots,
        names,
      };
    }
    case 'batchMove': {
      const listed = await listOrFail(ops);
      if (!listed) return stays(notRead);
      const occupied = new Set(listed.keys());
      const left: SlotMove[] = [];
      const reasons: string[] = [];
      let reversed = 0;
      const n = entry.moves.length;
      const backwards = [...entry.moves].reverse();
      for (const [i, m] of backwards.entries()) {
        if (!occupied.has(m.to)) continue;
        if (occupied.has(m.from)) {
          left.unshift(m);
          reasons.push(`Slot ${m.from} has a sample in it now.`);
          continue;
        }
        if (i > 0) await ops.wait(PACING_MS);
        ops.step(m.to, `Reversing move ${i + 1}/${n}...`);
        const node = listed.get(m.to)!;
        const r = await moveSample(
          ops,
          {
            slot: m.to,
            nodeId: node.nodeId,
            size: node.size,
            name: c.deps.slots().get(m.to)?.sampleName,
          },
          m.from,
        );
        if (r.ok && r.sourceDeleted) {
          reversed++;
          occupied.delete(m.to);
          occupied.add(m.from);
        } else {
          left.unshift(m);
          reasons.push(r.message);
        }
      }
      const slots = entry.moves.flatMap((m) => [m.from, m.to]);
      if (left.length === 0)
        return { ok: true, message: `Reversed ${reversed} of ${n} moves.`, slots };
      return {
        ok: false,
        title: "Some Moves Weren't Reversed",
        message: `${left.length} of ${n} moves weren't reversed. ${reasons[0]} You can undo ${left.length === n ? 'it' : 'the rest'} again from the same place.`,
        rest: { ...entry, moves: left },
        slots,
      };
    }
  }
}

async function restoreName(
  c: SlotOperationsCore,
  ops: SlotOpsDeps,
  e: RenamedSlot,
): Promise<{ ok: true } | { ok: false; message: string }> {
  const listed = await ops.device.listSlots();
  const node = listed.get(e.slot);
  if (!node) return { ok: false, message: 'File no longer exists in slot.' };
  const entry = c.deps.slots().get(e.slot);
  const fromList = entry && entry.nodeId === node.nodeId ? entry : undefined;
  let settings = fromList ? await settingsFor(fromList, ops) : null;
  settings ??= await ops.device.getFileMetadata(node.nodeId).catch(() => null);
  if (!settings)
    return {
      ok: false,
      message: `I couldn't read the settings for slot ${e.slot}, so I didn't rename it. Reconnect the device and try again. You can undo it again from the same place.`,
    };
  try {
    await writeName(ops, e.slot, node.nodeId, e.oldName);
  } catch (err) {
    return {
      ok: false,
      message: `${errorMessage(err)} You can undo it again from the same place.`,
    };
  }
  return { ok: true };
}

interface UndoOutcome {
  ok: boolean;
  message: string;
  title?: string;
  /** What was not undone, kept as the newest entry. */
  rest?: UndoEntry;
  slots?: number[];
  names?: ReadonlyMap<number, string>;
}
