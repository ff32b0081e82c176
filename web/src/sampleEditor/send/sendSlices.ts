// Chopped slices to free slots of the connected EP, from the chop window: read the free slots,
// confirm, then send slice by slice inside one device job for the EP that was confirmed.
import type { AudioAsset, AudioBackend } from '../../audio';
import { errorMessage } from '../../platform/errors';
import { modelFromName, type ModelId } from '../../sampler/models';
import { remainingOf, rememberRun, forgetRun, runSliceSend, sliceRunKey } from './sliceRun';
import type { SliceRunProgress } from './sliceRun';
import {
  confirmationText,
  freeSlots,
  NOT_CONNECTED,
  notEnoughSlots,
  planSliceSend,
  readFailure,
  resultMarks,
  resultWording,
  sendingLine,
  sentCountLine,
  sliceDeviceNames,
  usedSlotsOf,
  yourDevice,
  type SliceOutcome,
  type SliceSendItem,
  type SliceToSend,
} from './slices';
import { soundFiles, uploadToSlot, type SlotDevice } from './uploadToSlot';

export interface SliceNotice {
  title: string;
  message: string;
  color?: 'red' | 'yellow';
}

export interface SliceConfirmation {
  title: string;
  message: string;
  rows: { name: string; slot: number }[];
  confirmLabel: string;
  /** With an unfinished run of the same slices: "<k> of <n> already on the device." */
  already?: string;
  /** "Send All <n> Again", beside the confirm label, when the rest is offered. */
  startOverLabel?: string;
}

export interface SliceSendUi {
  notify(notice: SliceNotice): void;
  /** Resolves "send", "start-over" (Send All Again) or null for Cancel. */
  confirm(question: SliceConfirmation): Promise<'send' | 'start-over' | null>;
  progress?(p: SliceRunProgress & { line: string; bar: string; items: SliceSendItem[] }): void;
  /** Stop Sending: read between steps. */
  cancelled(): boolean;
}

export interface SliceSendRequest {
  audio: AudioAsset;
  /** Identifies the audio, so an unfinished run's rest is offered only for the same one. */
  audioId: string;
  sampleName: string;
  /** The kept slices, in order. */
  slices: readonly SliceToSend[];
  backend?: AudioBackend;
}

export interface SliceSendResult {
  outcome: SliceOutcome;
  items: SliceSendItem[];
  title: string;
  lines: string[];
  marks: string[];
  /** "Send Remaining (<n>)" when the run did not finish. */
  remainingLabel?: string;
}

async function usedSlots(device: SlotDevice): Promise<Set<number>> {
  return usedSlotsOf((await soundFiles(device)).map((f) => f.name));
}

/** How many slots of the connected EP the slices could go to, read from its sounds folder. */
export async function freeSlotCount(device: SlotDevice): Promise<number> {
  const model = modelFromName(device.state.currentDevice?.product ?? null);
  return freeSlots(model, await usedSlots(device)).length;
}

/** Sends the slices; the result to show, or nothing when nothing was started. */
export async function sendSlicesToDevice(
  device: SlotDevice,
  request: SliceSendRequest,
  ui: SliceSendUi,
): Promise<SliceSendResult | undefined> {
  const current = device.state.currentDevice;
  if (!device.state.isConnected || !current) {
    ui.notify({ ...NOT_CONNECTED, color: 'yellow' });
    return undefined;
  }
  const product = current.product ?? null;
  const model: ModelId | null = modelFromName(product);
  const deviceText = yourDevice(product);
  const target = device.captureConfirmTarget();
  const key = sliceRunKey(request.audioId, target.serial, request.slices);
  let used: Set<number>;
  try {
    used = await usedSlots(device);
  } catch (e) {
    ui.notify({ ...readFailure(errorMessage(e)), color: 'red' });
    return undefined;
  }
  const rest = remainingOf(key, request.slices);
  let slices = rest && rest.left.length > 0 ? rest.left : request.slices;
  const allNames = sliceDeviceNames(
    request.sampleName,
    request.slices.map((sl) => sl.label),
  );
  const nameOf = new Map(request.slices.map((sl, i) => [sl, allNames[i]] as const));
  const plan = (of: readonly SliceToSend[]) => {
    const p = planSliceSend(request.sampleName, of, freeSlots(model, used));
    // Names come from the whole set of kept slices, so a rest keeps its numbers.
    return p.ok
      ? { ...p, items: p.items.map((i) => ({ ...i, name: nameOf.get(i.slice) ?? i.name })) }
      : p;
  };
  let planned = plan(slices);
  if (!planned.ok) {
    ui.notify({ ...notEnoughSlots(planned.free, slices.length), color: 'yellow' });
    return undefined;
  }
  const answer = await ui.confirm({
    title: 'Send Slices to Device',
    message: confirmationText(planned.items, used, deviceText),
    rows: planned.items.map((i) => ({ name: i.name, slot: i.slot })),
    confirmLabel: rest ? `Send Remaining (${slices.length})` : `Send ${slices.length} to Device`,
    ...(rest
      ? {
          already: `${rest.sent} of ${rest.total} already on the device.`,
          startOverLabel: `Send All ${rest.total} Again`,
        }
      : {}),
  });
  if (!answer) return undefined;
  if (answer === 'start-over') {
    forgetRun(key);
    slices = request.slices;
    planned = plan(slices);
    if (!planned.ok) {
      ui.notify({ ...notEnoughSlots(planned.free, slices.length), color: 'yellow' });
      return undefined;
    }
  }
  const items = planned.items;
  let endJob: () => void;
  try {
    endJob = device.beginDeviceJobFor(target);
  } catch {
    ui.notify({
      title: 'EP Changed',
      message: 'Your EP changed, so nothing was changed on it.',
      color: 'yellow',
    });
    return undefined;
  }
  let outcome: SliceOutcome;
  try {
    outcome = await runSliceSend(request.audio, items, {
      readUsedSlots: () => usedSlots(device),
      upload: async (item, wav, onPercent) => {
        await uploadToSlot(device, {
          wav,
          sampleName: item.name,
          slot: item.slot,
          target,
          onPercent,
        });
      },
      cancelled: () => ui.cancelled(),
      onProgress: (p) =>
        ui.progress?.({
          ...p,
          items,
          line: sendingLine(p.index + 1, items.length, items[p.index]),
          bar: sentCountLine(p.states.filter((s) => s === 'sent').length, items.length),
        }),
      backend: request.backend,
    });
  } finally {
    endJob();
  }
  rememberRun(key, request.slices, outcome);
  const wording = resultWording(outcome, items.length, deviceText, model);
  const after = remainingOf(key, request.slices);
  return {
    outcome,
    items,
    ...wording,
    marks: resultMarks(items, outcome),
    ...(after && after.left.length > 0
      ? { remainingLabel: `Send Remaining (${after.left.length})` }
      : {}),
  };
}
