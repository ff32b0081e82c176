// The review of a restore (both plans, and what the replacing plan would replace) and the check,
// just before writing, that the device still matches what the user approved. Anything that moved
// since the review stops the restore before a single write.
import { formatSlotList } from '../slotList';
import { planRestore, type PlanInput, type RestorePlan } from './plan';

export interface ReviewedSound {
  slot: number;
  name: string;
  /** -1 when unknown. */
  size: number;
  digest?: number;
}

export interface RestoreReview {
  deviceSerial: string;
  plan: RestorePlan;
  withOverwrite: RestorePlan & { reviewed: ReviewedSound[] };
}

export function reviewRestore(
  input: Omit<PlanInput, 'overwrite' | 'approved'>,
  deviceSerial: string,
): RestoreReview {
  const plan = planRestore({ ...input, overwrite: false });
  const replacing = planRestore({ ...input, overwrite: true });
  const bySlot = new Map(input.device.map((d) => [d.slot, d]));
  const reviewed = replacing.placements
    .filter((p) => p.kind === 'overwrite')
    .map((p) => {
      const d = bySlot.get(p.targetSlot!);
      return {
        slot: p.targetSlot!,
        name: d?.name ?? '',
        size: d?.size ?? -1,
        ...(d?.digest !== undefined ? { digest: d.digest } : {}),
      };
    });
  return { deviceSerial, plan, withOverwrite: { ...replacing, reviewed } };
}

export class RestoreReviewRequiredError extends Error {
  constructor(message: string) {
    super(message);
    this.name = 'RestoreReviewRequiredError';
  }
}

/**
 * Refuses a replacing restore whose device, or whose sounds to replace, are not the ones the user
 * approved; answers the approved slots, which limit what the plan may replace.
 */
export function approvedOverwrites(
  input: Omit<PlanInput, 'overwrite' | 'approved'>,
  approved: readonly ReviewedSound[] | undefined,
  approvedSerial: string | undefined,
  deviceSerial: string,
): Set<number> {
  if (!approved || !approvedSerial || approvedSerial !== deviceSerial)
    throw new RestoreReviewRequiredError(
      'The connected device is not the one you reviewed. Nothing was changed. Check the list of sounds to replace again.',
    );
  const now = planRestore({ ...input, overwrite: true })
    .placements.filter((p) => p.kind === 'overwrite')
    .map((p) => p.targetSlot!)
    .sort((a, b) => a - b);
  const wanted = approved.map((a) => a.slot).sort((a, b) => a - b);
  if (now.join(',') !== wanted.join(','))
    throw new RestoreReviewRequiredError(
      `The sounds on the device changed since you reviewed them, so a different set of slots would be replaced (now ${now.length ? now.join(', ') : 'none'}). Nothing was changed. Check the updated list and try again.`,
    );
  const bySlot = new Map(input.device.map((d) => [d.slot, d]));
  const changed = approved
    .filter((a) => {
      const d = bySlot.get(a.slot);
      const known = a.digest !== undefined || !!a.name;
      return (
        !d || !known || d.size !== a.size || (d.name ?? '') !== a.name || d.digest !== a.digest
      );
    })
    .map((a) => a.slot);
  if (changed.length)
    throw new RestoreReviewRequiredError(
      `The sound in ${formatSlotList(changed)} changed since you reviewed it. Nothing was changed. Check the updated list and try again.`,
    );
  return new Set(wanted);
}
