// Where each entry of a pack goes on the connected sampler, and the words of the map, its
// summary and the results. Pure: the page gathers the device's slots and the entries' checks.
import {
  capabilitiesOf,
  isRomLockedSlot,
  LAST_USER_SLOT,
  type ModelId,
} from '../../sampler/models';

export type SkipReason =
  'duplicate-slot' | 'past-last-slot' | 'rom' | 'occupied' | 'invalid-wav' | 'multisample-blocked';

export interface PlanEntry {
  id: string;
  name: string;
  slot?: number;
  /** False for a file that is not a readable WAV. */
  readable: boolean;
  /** A multisample this model cannot take. */
  multisampleBlocked?: boolean;
}

export interface PlanOptions {
  startSlot: number;
  overwrite: boolean;
  model: ModelId | null;
  /** Occupied slots on the device, with the sound's name when known. */
  occupied: ReadonlyMap<number, string | undefined>;
}

export type PlanStep =
  | { entryId: string; name: string; slot: number; replaces?: { name?: string } }
  | { entryId: string; name: string; slot?: number; skip: SkipReason; holder?: string };

export const isSkipped = (s: PlanStep): s is Extract<PlanStep, { skip: SkipReason }> => 'skip' in s;

/** The refusal of a start slot, or null when it can be used. */
export function startSlotProblem(startSlot: number, model: ModelId | null): string | null {
  if (!Number.isInteger(startSlot) || startSlot < 1 || startSlot > LAST_USER_SLOT)
    return 'Start slot must be between 1 and 999';
  if (model && isRomLockedSlot(model, startSlot)) {
    const n = capabilitiesOf(model).factorySoundIdMax ?? 0;
    return `Slots 1 to ${n} hold factory sounds on this device and can't be written to. Pick a start slot of ${n + 1} or higher.`;
  }
  return null;
}

export function planPackSend(entries: readonly PlanEntry[], o: PlanOptions): PlanStep[] {
  const claimed = new Set(entries.flatMap((e) => (e.slot === undefined ? [] : [e.slot])));
  const planned = new Set<number>();
  const rom = (slot: number) => isRomLockedSlot(o.model, slot);
  let cursor = o.startSlot;
  const nextFree = () => {
    while (
      cursor <= LAST_USER_SLOT &&
      (claimed.has(cursor) ||
        planned.has(cursor) ||
        (!o.overwrite && (o.occupied.has(cursor) || rom(cursor))))
    )
      cursor++;
    return cursor;
  };
  return entries.map((e): PlanStep => {
    const base = { entryId: e.id, name: e.name };
    if (!e.readable) return { ...base, ...(e.slot ? { slot: e.slot } : {}), skip: 'invalid-wav' };
    if (e.multisampleBlocked)
      return { ...base, ...(e.slot ? { slot: e.slot } : {}), skip: 'multisample-blocked' };
    const slot = e.slot ?? nextFree();
    if (slot > LAST_USER_SLOT) return { ...base, skip: 'past-last-slot' };
    if (planned.has(slot)) return { ...base, slot, skip: 'duplicate-slot' };
    if (rom(slot)) return { ...base, slot, skip: 'rom' };
    const holder = o.occupied.get(slot);
    if (o.occupied.has(slot) && !o.overwrite)
      return { ...base, slot, skip: 'occupied', ...(holder ? { holder } : {}) };
    planned.add(slot);
    return o.occupied.has(slot)
      ? { ...base, slot, replaces: holder ? { name: holder } : {} }
      : { ...base, slot };
  });
}

/** The words of a skipped step in the map. */
export function skipWords(step: Extract<PlanStep, { skip: SkipReason }>): string {
  switch (step.skip) {
    case 'occupied':
      return step.holder ? `Slot already holds ${step.holder}` : 'Slot already holds a sound';
    case 'rom':
      return 'Factory slot';
    case 'past-last-slot':
      return 'Past slot 999';
    case 'duplicate-slot':
      return 'Another sample goes to this slot';
    case 'invalid-wav':
      return "Can't read this file";
    case 'multisample-blocked':
      return "Multisample this EP can't take";
  }
}

const REASON_WORD: Record<SkipReason, string> = {
  occupied: 'slot already holds a sound',
  rom: 'factory slot',
  'past-last-slot': 'past slot 999',
  'duplicate-slot': 'another sample goes to the same slot',
  'invalid-wav': "can't read the file",
  'multisample-blocked': "multisample this EP can't take",
};

/** "Skipped <n>: <reasons>." or null when nothing is skipped. */
export function skippedLine(plan: readonly PlanStep[]): string | null {
  const skipped = plan.filter(isSkipped);
  if (skipped.length === 0) return null;
  const counts = new Map<SkipReason, number>();
  for (const s of skipped) counts.set(s.skip, (counts.get(s.skip) ?? 0) + 1);
  const reasons = [...counts].map(([r, n]) => `${n} ${REASON_WORD[r]}`).join(', ');
  return `Skipped ${skipped.length}: ${reasons}.`;
}

/** The summary before sending, and the line naming the device and the slots. */
export function planSummary(plan: readonly PlanStep[], device: string): string[] {
  const sent = plan.filter((s) => !isSkipped(s)) as Extract<PlanStep, { slot: number }>[];
  const replacing = sent.filter((s) => 'replaces' in s && s.replaces).length;
  const skipped = plan.length - sent.length;
  const lines = [
    `${sent.length - replacing} go to empty slots, ${replacing} replace a sound and ${skipped} are skipped.` +
      (replacing > 0 ? ' Replaced sounds go to the Recycle Bin.' : ''),
  ];
  if (sent.length > 0) {
    const slots = sent.map((s) => s.slot);
    const n = sent.length;
    lines.push(
      `${n} ${n === 1 ? 'sample' : 'samples'} to ${device}, slots ${Math.min(...slots)} to ${Math.max(...slots)}`,
    );
  }
  return lines;
}

export type StepState = 'Sent' | 'Skipped' | 'Stopped Here' | 'Not Sent';

export interface SendOutcome {
  /** Entry ids written. */
  sent: readonly string[];
  /** The entry being written when the send stopped or failed. */
  stoppedAt?: string;
  stopped: boolean;
  failed?: { name: string; slot: number };
}

/** Each step's word in the map after a send. */
export function stepState(step: PlanStep, outcome: SendOutcome): StepState {
  if (isSkipped(step)) return 'Skipped';
  if (outcome.sent.includes(step.entryId)) return 'Sent';
  if (outcome.stoppedAt === step.entryId) return 'Stopped Here';
  return 'Not Sent';
}

/** The steps still to send after a stop or failure: skipped ones are left out. */
export function remainingSteps(plan: readonly PlanStep[], outcome: SendOutcome): PlanStep[] {
  return plan.filter((s) => !isSkipped(s) && !outcome.sent.includes(s.entryId));
}

export function resultWords(
  plan: readonly PlanStep[],
  outcome: SendOutcome,
  device: string,
): { title: string; body: string; sendRemaining?: { label: string; hint: string } } {
  const n = plan.filter((s) => !isSkipped(s)).length;
  const k = outcome.sent.length;
  const replaced = plan.some(
    (s) => !isSkipped(s) && 'replaces' in s && s.replaces && outcome.sent.includes(s.entryId),
  );
  const title = outcome.failed
    ? `${outcome.failed.name} Didn't Reach Slot ${outcome.failed.slot}`
    : outcome.stopped
      ? 'Sending Stopped'
      : k === 0
        ? 'Nothing Sent'
        : k === 1 && n === 1
          ? '1 Sample Sent'
          : k === n
            ? `All ${n} Samples Sent`
            : `${k} of ${n} Samples Sent`;
  const body =
    k === 0
      ? ''
      : `They're on ${device} now. ${replaced ? 'Samples they replaced are in the Recycle Bin.' : 'Nothing on it was replaced.'}`;
  const left = n - k;
  return {
    title,
    body,
    ...((outcome.stopped || outcome.failed) && left > 0
      ? {
          sendRemaining: {
            label: `Send Remaining (${left})`,
            hint: `Send Remaining tries the ${left} not sent. Skipped samples are left out.`,
          },
        }
      : {}),
  };
}

export const STOPPING_TEXT =
  'Stopping after this sample. Keep your EP connected until it finishes.';
export const EMPTY_PACK_TEXT = 'An empty pack has nothing to send or save.';
export const BUSY_TEXT = 'Wait for the other pack task to finish.';
export const CONNECT_TEXT = 'Connect your EP to send this pack.';
export const MOCK_DEVICE_TEXT = 'Sending is off in mock device mode.';
