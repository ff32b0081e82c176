// Chopped slices sent as separate samples: their device names, the free slots they go to, and
// the words of the confirmation, the progress and the results. Pure: the run and the device
// work live in sliceRun.ts.
import { capabilitiesOf, LAST_USER_SLOT, userSlotRange, type ModelId } from '../../sampler/models';
import { NAME_LENGTH } from '../../sampler/soundTransfers';
import { countWord } from '../../platform/plural';
import { modelInText } from '../../sampler/models';

export interface SliceToSend {
  /** Frames of the source audio. */
  start: number;
  end: number;
  label: string;
}

export interface SliceSendItem {
  slice: SliceToSend;
  /** The name the device shows. */
  name: string;
  slot: number;
}

const UNSAFE_RUN = /[\\/:*?"<>|]+/g;
const SEPARATOR = /[\s_-]/;

const cleanText = (s: string) => s.trim().replace(UNSAFE_RUN, '-');
const trimSeparators = (s: string) => s.replace(/[\s_-]+$/, '');

/** The base cut to `room`, stepping back to a word boundary when it lies at least halfway. */
function cutBase(name: string, room: number): string {
  if (name.length <= room) return trimSeparators(name);
  let cut = name.slice(0, room);
  const insideWord = !SEPARATOR.test(name[room - 1]) && !SEPARATOR.test(name[room]);
  if (insideWord) {
    let boundary = -1;
    for (let i = cut.length - 1; i >= 0; i--)
      if (SEPARATOR.test(cut[i])) {
        boundary = i;
        break;
      }
    if (boundary >= room / 2) cut = cut.slice(0, boundary);
  }
  return trimSeparators(cut);
}

/** Device names of the kept slices: "<cut base>_<nn>[_<label>]", at most 16 characters. */
export function sliceDeviceNames(sampleName: string, labels: readonly string[]): string[] {
  const suffixes = labels.map((label, i) => {
    const n = String(i + 1).padStart(2, '0');
    const clean = trimSeparators(cleanText(label));
    return clean ? `${n}_${clean}` : n;
  });
  const longest = Math.max(0, ...suffixes.map((s) => s.length));
  const room = NAME_LENGTH - longest - 1;
  if (room < 3) return suffixes.map((s) => s.slice(0, NAME_LENGTH));
  const base = cutBase(cleanText(sampleName.replace(/\.[^.]*$/, '')), room);
  return suffixes.map((s) => (base ? `${base}_${s}` : s));
}

const SLOT_PREFIX = /^(\d{1,3})(?!\d)/;

/** The slots the sounds folder's file names take. */
export function usedSlotsOf(fileNames: readonly string[]): Set<number> {
  const used = new Set<number>();
  for (const name of fileNames) {
    const m = SLOT_PREFIX.exec(name);
    if (m) used.add(Number(m[1]));
  }
  return used;
}

/** Slots in the order slices take them: the user slots up, then the rest below them. */
export function slotCandidates(model: ModelId | null): number[] {
  const { first } = userSlotRange(model);
  const caps = model ? capabilitiesOf(model) : null;
  const lowest = caps?.romLockedFactory && caps.factorySoundIdMax ? caps.factorySoundIdMax + 1 : 1;
  const out: number[] = [];
  for (let s = first; s <= LAST_USER_SLOT; s++) out.push(s);
  for (let s = lowest; s < first; s++) out.push(s);
  return out;
}

export const freeSlots = (model: ModelId | null, used: ReadonlySet<number>): number[] =>
  slotCandidates(model).filter((s) => !used.has(s));

/** The items of a send: each slice on its free slot, or the shortfall of slots. */
export function planSliceSend(
  sampleName: string,
  slices: readonly SliceToSend[],
  free: readonly number[],
): { ok: true; items: SliceSendItem[] } | { ok: false; free: number } {
  if (free.length < slices.length) return { ok: false, free: free.length };
  const names = sliceDeviceNames(
    sampleName,
    slices.map((s) => s.label),
  );
  return { ok: true, items: slices.map((slice, i) => ({ slice, name: names[i], slot: free[i] })) };
}

const slicesWord = (n: number) => countWord(n, 'slice', 'slices');

/** "your K.O. II", or "your EP" when the model is unknown. */
export const yourDevice = (product: string | null | undefined) => `your ${modelInText(product)}`;

export const NOT_CONNECTED = {
  title: 'No EP Connected',
  message: 'Connect your EP by USB to send them, or choose Export Files to save them.',
};

export const readFailure = (message: string) => ({
  title: "Couldn't Read the Device",
  message: `I couldn't read the free slots, so nothing was sent. ${message}`,
});

export function notEnoughSlots(free: number, total: number) {
  if (free === 0)
    return {
      title: 'Not Enough Free Slots',
      message: 'No free slots on the device. Delete a sample to make room.',
    };
  const skip = total - free;
  const have = free === 1 ? 'Only 1 free slot on the device.' : `${free} free slots on the device.`;
  return {
    title: 'Not Enough Free Slots',
    message: `${have} Skip ${skip} ${slicesWord(skip)} to send the rest.`,
  };
}

const listAnd = (xs: readonly number[]) =>
  xs.length === 1 ? String(xs[0]) : `${xs.slice(0, -1).join(', ')} and ${xs[xs.length - 1]}`;

/** The confirmation's text: where the slices go and which used slots are skipped. */
export function confirmationText(
  items: readonly SliceSendItem[],
  used: ReadonlySet<number>,
  device: string,
): string {
  const slots = items.map((i) => i.slot);
  const n = slots.length;
  if (n === 1)
    return `1 slice goes to slot ${slots[0]} on ${device}. Nothing on the device is replaced.`;
  const rising = slots.every((s, i) => i === 0 || s > slots[i - 1]);
  let text = rising
    ? `${n} slices go to slots ${slots[0]} to ${slots[n - 1]} on ${device}.`
    : `${n} slices go to free slots on ${device}.`;
  const skipped = rising
    ? [...used].filter((s) => s > slots[0] && s < slots[n - 1]).sort((a, b) => a - b)
    : [];
  if (skipped.length === 1) text += ` Slot ${skipped[0]} is in use, so I skip it.`;
  else if (skipped.length > 4)
    text += ` ${skipped.length} slots in between are in use, so I skip them.`;
  else if (skipped.length > 1) text += ` Slots ${listAnd(skipped)} are in use, so I skip them.`;
  return `${text} Nothing on the device is replaced.`;
}

export type SliceOutcome =
  | { kind: 'done'; sent: SliceSendItem[] }
  | { kind: 'cancelled'; sent: SliceSendItem[]; stoppedAt: SliceSendItem }
  | { kind: 'slot-taken'; sent: SliceSendItem[]; stoppedAt: SliceSendItem }
  | { kind: 'failed'; sent: SliceSendItem[]; stoppedAt: SliceSendItem; error: string };

export const sendingLine = (i: number, n: number, item: SliceSendItem) =>
  `Sending ${i} of ${n}: ${item.name} to slot ${item.slot}`;

export const sentCountLine = (k: number, n: number) => `${k} of ${n} ${slicesWord(n)} sent`;

export const SENDING_HINT =
  "Keep your EP connected. Stop Sending finishes the slice that's on its way, and the ones already sent stay on the device.";
export const STOPPING_TEXT = 'Stopping after this slice.';

const PLAY_HINTS: Partial<Record<ModelId, string>> = {
  'EP-133':
    'To play one, press SOUND and pick a pad, then hold SOUND and type its slot number on the pads. SHIFT with - or + moves ten at a time.',
  'EP-1320':
    'To play one, press SONUS and pick a pad, then hold SONUS and type its slot number on the pads. ALTERO with - or + moves ten at a time.',
};

const capitalised = (s: string) => {
  const t = s.trim().replace(/\.+$/, '');
  return t.charAt(0).toUpperCase() + t.slice(1);
};

/** The result's title and lines. */
export function resultWording(
  outcome: SliceOutcome,
  total: number,
  device: string,
  model: ModelId | null,
): { title: string; lines: string[] } {
  const k = outcome.sent.length;
  const count = `${k} of ${total} ${slicesWord(total)} sent.`;
  switch (outcome.kind) {
    case 'done': {
      const lines = [
        `${k === 1 ? "It's" : "They're"} on ${device} now. Nothing on it was replaced.`,
      ];
      const hint = model ? PLAY_HINTS[model] : undefined;
      if (hint) lines.push(hint);
      return { title: k === 1 ? '1 Slice Sent' : `All ${k} Slices Sent`, lines };
    }
    case 'cancelled':
      return { title: 'Sending Stopped', lines: [count] };
    case 'slot-taken':
      return {
        title: `Slot ${outcome.stoppedAt.slot} Was Filled`,
        lines: [`It was filled while sending, so I stopped before it. ${count}`],
      };
    case 'failed':
      return {
        title: `${outcome.stoppedAt.name} Didn't Reach Slot ${outcome.stoppedAt.slot}`,
        lines: [`${capitalised(outcome.error)}.`, count],
      };
  }
}

export type SliceState = 'not sent yet' | 'sending' | 'sent' | 'stopped here' | 'not sent';

/** Each slice's mark after a run: "Sent", "Stopped Here" or "Not Sent". */
export function resultMarks(items: readonly SliceSendItem[], outcome: SliceOutcome): string[] {
  const sent = new Set(outcome.sent);
  const stopped = outcome.kind === 'done' ? undefined : outcome.stoppedAt;
  return items.map((i) => (sent.has(i) ? 'Sent' : i === stopped ? 'Stopped Here' : 'Not Sent'));
}

export const destinationText = (model: ModelId | null, free: number, device: string) => {
  const first = userSlotRange(model).first;
  const own =
    model === 'EP-133' || model === 'EP-1320'
      ? `Sends each kept slice to its own free slot, from ${first} up.`
      : 'Sends each kept slice to its own free slot.';
  return { description: own, free: `${free} free on ${device}.` };
};

export const CHECKING_FREE_SLOTS = 'Checking the device for free slots.';
export const FREE_SLOTS_UNREADABLE =
  "I couldn't read the device's free slots. Reconnect your EP and try again.";
