// Where the next write of a restore run goes, decided against the live listing just before it.
// The device may have put an earlier upload somewhere else, or the user changed a slot since the
// plan: a write never lands on a sound that was there before the restore (unless the user approved
// replacing it) nor on a sample this run already wrote, and never in a slot nobody chose.
import { isRomSlot, relocationOrder, type SlotLimits, type SlotPlacement } from './plan';

export interface WriteTargetInput {
  placement: SlotPlacement;
  /** Slots holding a file in the listing read just now. */
  live: ReadonlySet<number>;
  /** Slots that held a device sound before the restore started. */
  before: ReadonlySet<number>;
  /** Slots where this run's samples landed so far. */
  landed: ReadonlySet<number>;
  /** Slots the user approved replacing. */
  approved: ReadonlySet<number>;
  reserved: ReadonlySet<number>;
  /** Targets of the placements still to write: not free for this one. */
  planned: ReadonlySet<number>;
  limits: SlotLimits;
}

export type WriteTarget =
  | { kind: 'write'; slot: number; moved: boolean }
  | { kind: 'stop'; reason: 'overwrite-taken' | 'no-free-slot' };

export function writeTargetFor(input: WriteTargetInput): WriteTarget {
  const { placement, live, before, landed, approved } = input;
  const target = placement.targetSlot!;
  const approvedOverwrite =
    placement.kind === 'overwrite' && approved.has(target) && before.has(target);
  const free = !landed.has(target) && (!live.has(target) || approvedOverwrite);
  if (free) return { kind: 'write', slot: target, moved: false };
  if (placement.kind === 'overwrite') return { kind: 'stop', reason: 'overwrite-taken' };
  const taken = (s: number) =>
    live.has(s) ||
    before.has(s) ||
    landed.has(s) ||
    input.reserved.has(s) ||
    input.planned.has(s) ||
    isRomSlot(input.limits, s);
  const next = relocationOrder(input.limits).find((s) => !taken(s));
  return next === undefined
    ? { kind: 'stop', reason: 'no-free-slot' }
    : { kind: 'write', slot: next, moved: true };
}

export const ranOutOfSlots = (name: string) =>
  `Ran out of free sample slots while restoring ${name}. Projects were not restored.`;
