// Moving samples on the EP: one dropped on another slot (moved, or swapped when that slot is
// taken), or the selection to consecutive slots. The confirmation closes when what it was asked
// for changes while it is open, and each move checks it still holds before it runs.
import type { ConfirmTarget } from '../../sampler/deviceConnectionController';
import { formatSlotList } from '../slotList';
import { isOccupied } from './entry';
import { protectionRefusal } from './sending';
import { moveSample, swapSamples, type MoveResult } from './slotMoves';
import { batchMoveQuestion, orderMoves, planBatchMove, type SlotMove } from './slotPlans';
import type { SlotOperationsCore } from './slotOperationCore';
import type { OperationQuestion } from './slotOperationModel';
import { nothingMovedText, quoted } from './slotOperationTexts';

const projectsUsing = (slots: ReadonlyMap<number, number[]> | null, list: number[]) => {
  const used = new Set<number>();
  for (const s of list) for (const p of slots?.get(s) ?? []) used.add(p);
  return [...used].sort((a, b) => a - b);
};

/** What a move's confirmation was shown for. */
interface MovePlan {
  serial: string | null;
  selection: string;
  slots: Map<number, number | null>;
}

export function usageSection(
  c: SlotOperationsCore,
  slots: number[],
  kind: 'move' | 'swap' | 'batch',
): { title: string; text: string }[] {
  const facts = c.deps.protection();
  const projects = projectsUsing(facts.usage, slots);
  const sections: { title: string; text: string }[] = [];
  if (projects.length > 0) {
    const names = projects.map((p) => `P${String(p).padStart(2, '0')}`).join(', ');
    const verb = projects.length === 1 ? 'references' : 'reference';
    const where = kind === 'swap' ? `slot ${slots[0]} or ${slots[1]}` : formatSlotList(slots);
    const after =
      kind === 'swap'
        ? 'After the swap those projects will play the swapped samples.'
        : 'After the move those projects will point at an empty slot.';
    sections.push({
      title: slots.length === 1 ? 'Projects Use This Slot' : 'Projects Use These Slots',
      text: `${names} ${verb} ${where}. ${after} Project files on the device are not modified.`,
    });
  }
  const note = facts.note?.(slots.length === 1 ? 'this slot' : 'these slots');
  if (note) sections.push({ title: '', text: note });
  return sections;
}

/** Why the plan a confirmation was shown for no longer holds, if it does not. */
function planBreak(
  c: SlotOperationsCore,
  plan: MovePlan,
  target: ConfirmTarget,
): string | undefined {
  if (!c.deps.targetCurrent(target) || c.deps.serial() !== plan.serial) return 'the device changed';
  if (c.deps.selection().join(',') !== plan.selection) return 'the selection changed';
  const now = c.deps.slots();
  for (const [slot, node] of plan.slots) {
    const e = now.get(slot);
    if ((isOccupied(e) ? e.nodeId : null) !== node) return `slot ${slot} changed`;
  }
  return undefined;
}

function nothingMoved(c: SlotOperationsCore, why: string): false {
  return c.refuse({ title: 'Nothing Moved', message: nothingMovedText(why) });
}

/**
 * The plan a confirmation was shown for still holds: the same EP, the same selection and each
 * slot holding the same node.
 */
function planHolds(c: SlotOperationsCore, plan: MovePlan, target: ConfirmTarget): boolean {
  const why = planBreak(c, plan, target);
  return why === undefined || nothingMoved(c, why);
}

/**
 * Asks a move's question, closing it when its plan breaks while it is open. The EP going
 * away is the dialog's own to notice.
 */
async function askMove(
  c: SlotOperationsCore,
  q: OperationQuestion,
  plan: MovePlan,
): Promise<ConfirmTarget | null> {
  const asked = c.deps.captureTarget();
  const closer = new AbortController();
  let broken: string | undefined;
  const stop = c.deps.onChange?.(() => {
    if (broken !== undefined || !c.deps.targetCurrent(asked)) return;
    broken = planBreak(c, plan, asked);
    if (broken !== undefined) closer.abort();
  });
  try {
    const target = await c.deps.confirm(
      { ...q, staleText: nothingMovedText('the device changed') },
      closer.signal,
    );
    if (broken === undefined) return target;
    nothingMoved(c, broken);
    return null;
  } finally {
    stop?.();
  }
}

function planOf(c: SlotOperationsCore, slots: number[]): MovePlan {
  const now = c.deps.slots();
  return {
    serial: c.deps.serial(),
    selection: c.deps.selection().join(','),
    slots: new Map(slots.map((s) => [s, isOccupied(now.get(s)) ? now.get(s)!.nodeId : null])),
  };
}

// ---- moving one sample ------------------------------------------------------------------------

/** A sample dropped on another slot: moved when that slot is empty, else swapped. */
export async function moveOrSwap(c: SlotOperationsCore, from: number, to: number): Promise<void> {
  if (from === to || c.busy) return;
  const source = c.sample(from);
  if (!source) return;
  if (c.deps.uploading())
    return void c.refuse({
      title: 'Upload in Progress',
      message: 'Wait for the upload to finish, then move the sample.',
    });
  const other = c.sample(to);
  const swap = !!other;
  const rom = c.romRefusal(swap ? [from, to] : [to]);
  if (rom) return void c.deps.notify(rom);
  const protectedRefusal = protectionRefusal(
    swap ? [source.entry, other.entry] : [source.entry],
    c.deps.protection(),
  );
  if (protectedRefusal) return void c.refuse(protectedRefusal);
  const plan = planOf(c, [from, to]);
  const target = await askMove(
    c,
    {
      title: swap ? 'Swap Samples?' : 'Move Sample?',
      lines: [
        swap
          ? `Swap ${quoted(source.name)} (slot ${from}) with ${quoted(other.name)} (slot ${to})?`
          : `Move ${quoted(source.name)} from slot ${from} to slot ${to}?`,
      ],
      sections: usageSection(c, swap ? [from, to] : [from], swap ? 'swap' : 'move'),
      confirmLabel: swap ? 'Swap' : 'Move',
    },
    plan,
  );
  if (!target || !planHolds(c, plan, target)) return;
  const affected = projectsUsing(c.deps.protection().usage, [from, to]);
  await c.exclusive(target, async () => {
    const ops = c.opsWithSteps();
    const result = swap ? await swapSamples(ops, source, other) : await moveSample(ops, source, to);
    report(c, result, swap);
    if (result.ok && c.deps.targetCurrent(target) && (swap || result.sourceDeleted)) {
      const serial = target.serial ?? '';
      c.record(
        swap
          ? { type: 'swap', slotA: from, slotB: to, affectedProjects: affected, serial }
          : {
              type: 'move',
              sourceSlot: from,
              targetSlot: to,
              affectedProjects: affected,
              serial,
            },
      );
    }
    c.deps.changed([from, to]);
  });
}

function report(c: SlotOperationsCore, result: MoveResult, swap: boolean): void {
  if (result.ok) {
    c.deps.notify({
      title: swap ? 'Samples Swapped' : 'Sample Moved',
      message: result.message,
      color: result.sourceDeleted || swap ? 'green' : 'yellow',
    });
    return;
  }
  c.deps.notify({
    title: swap ? 'Swap Failed' : 'Move Failed',
    message: result.message,
    color: 'red',
    sticky: !!result.warning,
  });
  if (result.warning)
    c.deps.notify({
      title: 'Check Both Slots',
      message: result.warning,
      color: 'red',
      sticky: true,
    });
}

// ---- moving several ---------------------------------------------------------------------------

/** Moves the selected samples, in slot order, to consecutive slots from `first`. */
export async function moveSelection(
  c: SlotOperationsCore,
  selected: readonly number[],
  first: number,
): Promise<void> {
  if (c.busy) return;
  if (c.deps.uploading())
    return void c.refuse({
      title: 'Upload in Progress',
      message: 'Wait for the upload to finish, then move the sample.',
    });
  const slots = c.deps.slots();
  const plan = planBatchMove(selected, first, slots);
  if (plan.kind === 'out-of-range') return void c.refuse(plan);
  const skippedNotice = plan.skipped.length > 0;
  if (plan.moves.length === 0) {
    if (skippedNotice)
      c.refuse({
        title: 'Occupied Slots',
        message: batchMoveQuestion({ ...plan, moves: plan.skipped }, slots).occupied!.message,
      });
    return;
  }
  const rom = c.romRefusal(plan.moves.map((m) => m.to));
  if (rom) return void c.deps.notify(rom);
  const sources = plan.moves.map((m) => m.from);
  const protectedRefusal = protectionRefusal(
    sources.map((s) => slots.get(s)!).filter(isOccupied),
    c.deps.protection(),
  );
  if (protectedRefusal) return void c.refuse(protectedRefusal);
  const q = batchMoveQuestion(plan, slots);
  // Every slot a move reads or writes: a target filled meanwhile breaks the plan too.
  const check = planOf(c, [...sources, ...plan.moves.map((m) => m.to)]);
  const target = await askMove(
    c,
    {
      title: q.title,
      lines: q.lines,
      sections: [
        ...(q.occupied ? [{ title: q.occupied.title, text: q.occupied.message }] : []),
        ...usageSection(c, sources, 'batch'),
        ...(q.more ? [{ title: '', text: q.more }] : []),
      ],
      table: q.table,
      confirmLabel: q.confirmLabel,
    },
    check,
  );
  if (!target || !planHolds(c, check, target)) return;
  await c.exclusive(target, () => runMoves(c, plan.moves, target));
}

async function runMoves(
  c: SlotOperationsCore,
  moves: SlotMove[],
  target: ConfirmTarget,
): Promise<void> {
  const ops = c.opsWithSteps();
  const done: SlotMove[] = [];
  const failedSources = new Set<number>();
  let firstFailure: string | undefined;
  for (const m of orderMoves(moves)) {
    const fail = (text: string) => {
      failedSources.add(m.from);
      firstFailure ??= text;
    };
    if (!c.deps.targetCurrent(target)) {
      fail(`Slot ${m.from} wasn't moved because the device changed.`);
      continue;
    }
    if (failedSources.has(m.to)) {
      fail(`Slot ${m.from} wasn't moved because slot ${m.to} still holds a sample.`);
      continue;
    }
    const source = c.sample(m.from);
    if (!source) {
      fail(`Slot ${m.from} wasn't moved because slot ${m.from} changed.`);
      continue;
    }
    const result = await moveSample(ops, source, m.to);
    if (result.ok && result.sourceDeleted) done.push(m);
    else fail(result.message);
    if (result.ok) c.deps.changed([m.from, m.to]);
  }
  const n = moves.length;
  c.deps.notify({
    title: 'Batch Move Complete',
    message: `Moved ${done.length} of ${n} samples.${firstFailure ? ` ${firstFailure}` : ''}`,
    color: done.length === n ? 'green' : 'yellow',
  });
  if (done.length > 0 && c.deps.targetCurrent(target))
    c.record({ type: 'batchMove', moves: done, serial: target.serial ?? '' });
  c.deps.changed(moves.flatMap((m) => [m.from, m.to]));
}
