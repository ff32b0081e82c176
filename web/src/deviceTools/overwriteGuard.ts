// Before anything replaces or removes a sample on a sampler, a copy goes into the Recycle Bin.
// When a copy cannot be made the user decides, and the question is bound to the EP they
// confirmed: a device swapped while it is open never receives the overwrite. Cancel takes out
// the copies this call made, so nothing is left half-kept.
import { errorMessage } from '../platform/errors';
import { log } from '../platform/log';
import {
  BIN_NOT_AVAILABLE,
  DeviceSoundReadError,
  captureDeviceSound,
  deleteCapturedSound,
  readSoundForBin,
  type BinProvider,
  type CachedSamples,
  type SoundReader,
} from '../sampler/binCapture';
import type { ConfirmTarget } from '../sampler/deviceConnectionController';
import {
  isConnectionError,
  isDeviceCheckingError,
  isDeviceNeedsPowerCycleError,
  isWriteCheckFailedError,
} from '../sampler/errors';
import { isPartialMetadata, type SoundMetadata } from '../sampler/metadata';
import { sampleDataCache } from '../sampler/sampleCache';

export interface GuardedItem {
  slot: number;
  nodeId: number;
  name?: string | null;
  expectedSize?: number;
  metadata?: SoundMetadata | null;
}

export type KeepCause =
  | 'settings'
  | 'changed'
  | 'no-audio'
  | 'corrupt'
  | 'timeout'
  | 'disconnected'
  | 'restart'
  | 'disk-full'
  | 'bin-save'
  | 'no-serial'
  | 'read';

export type KeepResult =
  | {
      ok: true;
      slot: number;
      key: string;
      data: Uint8Array;
      metadata: SoundMetadata | null | undefined;
    }
  | { ok: false; slot: number; reason: string; cause?: KeepCause; binSave?: boolean };

export type KeepFailure = Extract<KeepResult, { ok: false }>;
export type KeepSuccess = Extract<KeepResult, { ok: true }>;

/** The device reads a keep needs, with the sample cache and bin it may use. */
export interface KeepOperations extends SoundReader {
  cache?: CachedSamples | null;
  provider?: BinProvider;
}

/** What the guard needs of the device connection to hold a question to the confirmed EP. */
export interface ConfirmWatcher {
  confirmTargetCurrent(target: ConfirmTarget | null | undefined): boolean;
  onDeviceChange(listener: () => void): () => void;
}

export interface ConfirmContext {
  connection: ConfirmWatcher;
  target: ConfirmTarget;
}

export interface GuardOutcome {
  proceed: boolean;
  stored: number[];
  failed: number[];
}

export type QuestionKind = 'serial' | 'bin' | 'read' | 'mixed';

/** The question put to the user when some samples cannot be kept. */
export interface GuardQuestion {
  kind: QuestionKind;
  title: string;
  lead: string;
  consequence: string;
  /** "Slot <n>" lines (several slots only), "and <k> more" last when cut. */
  slotLines: string[];
  /** The cause sentences, shown dimmed. */
  detail: string;
  confirmLabel: 'Overwrite Anyway';
  cancelLabel: 'Cancel';
}

/**
 * Shows the question; resolves true for "Overwrite Anyway". `closeSignal` aborts when the EP
 * changed while it was open: the dialog closes and the answer is no.
 */
export type GuardAsk = (question: GuardQuestion, closeSignal: AbortSignal) => Promise<boolean>;

export interface GuardPrompt {
  ask: GuardAsk;
  /** The "Your EP Changed" notice. */
  deviceChanged(text: string): void;
}

export const DEVICE_CHANGED_TEXT = 'Your EP changed, so nothing was changed on it.';
export const NO_SERIAL_REASON = 'The device has no serial number.';
export const SETTINGS_REASON = "The sample's settings couldn't be read.";

let prompt: GuardPrompt | null = null;

/** The page installs the dialog; without one the guard answers no. */
export function setGuardPrompt(next: GuardPrompt | null): void {
  prompt = next;
}

// ---- classification -------------------------------------------------------------------------------

function readCause(e: unknown): KeepCause {
  if (isDeviceNeedsPowerCycleError(e)) return 'restart';
  const message = errorMessage(e);
  if (isDeviceCheckingError(e) || /timed out|timeout/i.test(message)) return 'timeout';
  if (isConnectionError(e)) return 'disconnected';
  return 'read';
}

const DISK_FULL =
  /no space|not enough space|disk full|disk is full|quota|os error 28\b|os error 112\b/i;

function saveCause(e: unknown): KeepCause {
  const name =
    e instanceof Error || (typeof e === 'object' && e !== null)
      ? String((e as { name?: unknown }).name ?? '')
      : '';
  return DISK_FULL.test(`${name} ${errorMessage(e)}`) ? 'disk-full' : 'bin-save';
}

/** A failure's cause, with the defaults of results that carry none. */
export function causeOf(result: KeepFailure): KeepCause {
  return result.cause ?? (result.binSave ? 'bin-save' : 'read');
}

const isSaveFailure = (r: KeepFailure) =>
  r.binSave === true || causeOf(r) === 'bin-save' || causeOf(r) === 'disk-full';

function completeSettings(m: SoundMetadata | null | undefined): boolean {
  if (!m || isPartialMetadata(m)) return false;
  const positive = (v: unknown) => typeof v === 'number' && Number.isFinite(v) && v > 0;
  return (
    positive(m.channels) &&
    positive(m.samplerate) &&
    typeof m.format === 'string' &&
    m.format !== ''
  );
}

// ---- keeping -----------------------------------------------------------------------------------

export async function keepDeviceSample(
  serial: string,
  item: GuardedItem,
  operations: KeepOperations,
): Promise<KeepResult> {
  const fail = (reason: string, cause: KeepCause, binSave = false): KeepFailure => ({
    ok: false,
    slot: item.slot,
    reason,
    cause,
    ...(binSave ? { binSave } : {}),
  });
  if (!serial) return fail(NO_SERIAL_REASON, 'no-serial');

  // The settings are checked before anything is downloaded: a copy the bin cannot restore is
  // no copy at all.
  let metadata: SoundMetadata | null | undefined;
  try {
    metadata = await operations.getFileMetadata(item.nodeId);
  } catch (e) {
    return fail(errorMessage(e), readCause(e));
  }
  if (!completeSettings(metadata)) return fail(SETTINGS_REASON, 'settings');

  const once: SoundReader = {
    // The first read already happened; the reader's own first read gets it back.
    getFileMetadata: (() => {
      let first = true;
      return (node: number) => {
        if (first) {
          first = false;
          return Promise.resolve(metadata);
        }
        return operations.getFileMetadata(node);
      };
    })(),
    downloadFile: (node) => operations.downloadFile(node),
  };
  let data: Uint8Array;
  try {
    const cache =
      operations.cache === undefined ? sampleDataCache() : (operations.cache ?? undefined);
    const sound = await readSoundForBin(once, serial, item, cache);
    data = sound.data;
  } catch (e) {
    if (e instanceof DeviceSoundReadError) return fail(e.message, e.reason);
    return fail(errorMessage(e), readCause(e));
  }

  const metaName = typeof metadata?.name === 'string' ? metadata.name : '';
  const name = item.name || metaName || `Slot ${item.slot}`;
  try {
    const key = await captureDeviceSound(
      { serial, slot: item.slot, nodeId: item.nodeId, name, pcm: data, deviceMetadata: metadata },
      operations.provider,
    );
    return { ok: true, slot: item.slot, key, data, metadata };
  } catch (e) {
    const message = errorMessage(e);
    if (message === BIN_NOT_AVAILABLE) return fail(message, 'bin-save', true);
    return fail(message, saveCause(e), true);
  }
}

/** Keeps the items strictly one after another, in the order given. */
export async function keepDeviceSamples(
  serial: string,
  items: readonly GuardedItem[],
  operations: KeepOperations,
): Promise<{ stored: KeepSuccess[]; failed: KeepFailure[] }> {
  const stored: KeepSuccess[] = [];
  const failed: KeepFailure[] = [];
  for (const item of items) {
    const result = await keepDeviceSample(serial, item, operations);
    if (result.ok) stored.push(result);
    else failed.push(result);
  }
  return { stored, failed };
}

// ---- the question ---------------------------------------------------------------------------------

const CAUSE_TEXT: Record<KeepCause, string> = {
  settings: "Your EP didn't send the sample's settings. Try again.",
  changed: 'The sample changed on your EP while I was reading it. Try again.',
  'no-audio': 'Your EP sent no audio for that sample. Try again.',
  corrupt: "The sample arrived damaged from your EP (it didn't match its checksum). Try again.",
  timeout: 'Your EP stopped replying. Check its USB cable, then try again.',
  disconnected: 'Your EP was disconnected. Reconnect it, then try again.',
  restart: 'Your EP needs a restart. Turn it off and on, then try again.',
  'disk-full':
    "There isn't enough free space on this computer. Free up some space, then try again.",
  'bin-save': "I couldn't save the copy on this computer. Try again.",
  'no-serial':
    "Your EP didn't report its serial number, and the Recycle Bin needs it to keep the copy. Reconnect your EP, then try again.",
  read: "I couldn't read the sample from your EP. Try again.",
};

/** The user-facing sentence for a failed keep; `touch` on phones and tablets. */
/**
 * A failed write over a slot, in the sending flows' words: what went wrong (a read-back that
 * disagreed says how), and where the slot's old sample went when it was kept first.
 */
export function failedWriteText(e: unknown, slot: number, oldKept: boolean): string {
  const why = isWriteCheckFailedError(e)
    ? `Slot ${slot} didn't take the sample: ${e.problem}.`
    : errorMessage(e) || 'Unknown error';
  return oldKept ? `${why} Slot ${slot}'s old sample is in the Recycle Bin.` : why;
}

export function cannotKeepText(result: KeepFailure, options: { touch?: boolean } = {}): string {
  const text = CAUSE_TEXT[causeOf(result)];
  return options.touch ? text.replace('this computer', 'this phone or tablet') : text;
}

export function questionKind(failed: readonly KeepFailure[]): QuestionKind {
  if (failed.every((f) => causeOf(f) === 'no-serial')) return 'serial';
  if (failed.every(isSaveFailure)) return 'bin';
  if (!failed.some(isSaveFailure)) return 'read';
  return 'mixed';
}

const LEADS: Record<QuestionKind, [one: (n: number) => string, several: (n: number) => string]> = {
  serial: [
    (n) => `I can't keep a copy of the sample in slot ${n} in the Recycle Bin.`,
    (n) => `I can't keep copies of the samples in ${n} slots in the Recycle Bin.`,
  ],
  bin: [
    (n) => `I couldn't save a Recycle Bin copy of the sample in slot ${n}.`,
    (n) => `I couldn't save Recycle Bin copies of the samples in ${n} slots.`,
  ],
  read: [
    (n) => `I couldn't read the sample in slot ${n}, so it can't go in the Recycle Bin.`,
    (n) => `I couldn't read the samples in ${n} slots, so they can't go in the Recycle Bin.`,
  ],
  mixed: [
    (n) => `I couldn't keep copies of the samples in ${n} slots.`,
    (n) => `I couldn't keep copies of the samples in ${n} slots.`,
  ],
};

const SLOT_LINES = 12;

export function guardQuestion(
  failed: readonly KeepFailure[],
  options: { touch?: boolean } = {},
): GuardQuestion {
  const kind = questionKind(failed);
  const one = failed.length === 1;
  const lead = one ? LEADS[kind][0](failed[0].slot) : LEADS[kind][1](failed.length);
  const sentences = [...new Set(failed.map((f) => cannotKeepText(f, options)))];
  const detail = sentences
    .map((s, i) =>
      i === sentences.length - 1
        ? s
        : s.replace(/, then try again\.$/, '.').replace(/ Try again\.$/, ''),
    )
    .join(' ');
  const slotLines = one
    ? []
    : [
        ...failed.slice(0, SLOT_LINES).map((f) => `Slot ${f.slot}`),
        ...(failed.length > SLOT_LINES ? [`and ${failed.length - SLOT_LINES} more`] : []),
      ];
  return {
    kind,
    title: one ? `Can't Keep the Sample in Slot ${failed[0].slot}` : "Can't Keep the Old Samples",
    lead,
    consequence: one
      ? "If you overwrite it, it's gone for good. Cancel keeps it on the device."
      : "If you overwrite them, they're gone for good. Cancel keeps them on the device.",
    slotLines,
    detail,
    confirmLabel: 'Overwrite Anyway',
    cancelLabel: 'Cancel',
  };
}

// ---- guarding -------------------------------------------------------------------------------------

export interface GuardOptions {
  /** The dialog and notice; the installed one by default. */
  prompt?: GuardPrompt | null;
  touch?: boolean;
}

/** Asks, bound to the confirmed EP: a change before, during or at the answer means no. */
async function askBound(
  question: GuardQuestion,
  context: ConfirmContext | undefined,
  guardPrompt: GuardPrompt | null,
): Promise<boolean> {
  if (!guardPrompt) return false;
  const stale = () =>
    context !== undefined && !context.connection.confirmTargetCurrent(context.target);
  if (stale()) {
    guardPrompt.deviceChanged(DEVICE_CHANGED_TEXT);
    return false;
  }
  const close = new AbortController();
  let changed = false;
  const stopWatching = context?.connection.onDeviceChange(() => {
    changed = true;
    close.abort();
  });
  try {
    const answer = await guardPrompt.ask(question, close.signal);
    if (changed || stale()) {
      guardPrompt.deviceChanged(DEVICE_CHANGED_TEXT);
      return false;
    }
    return answer;
  } finally {
    stopWatching?.();
  }
}

export async function guardOverwrite(
  serial: string | null | undefined,
  items: readonly GuardedItem[],
  operations: KeepOperations,
  context?: ConfirmContext,
  options: GuardOptions = {},
): Promise<GuardOutcome> {
  if (items.length === 0) return { proceed: true, stored: [], failed: [] };
  const { stored, failed } = serial
    ? await keepDeviceSamples(serial, items, operations)
    : {
        stored: [] as KeepSuccess[],
        failed: items.map((i): KeepFailure => ({
          ok: false,
          slot: i.slot,
          reason: NO_SERIAL_REASON,
          cause: 'no-serial',
        })),
      };
  const storedSlots = stored.map((s) => s.slot);
  if (stored.length > 0)
    log('info', `[OverwriteGuard] Kept slots ${storedSlots.join(', ')} in the recycle bin`);
  if (failed.length === 0) return { proceed: true, stored: storedSlots, failed: [] };

  const failedSlots = failed.map((f) => f.slot);
  log(
    'warn',
    `[OverwriteGuard] Could not keep slots ${failedSlots.join(', ')}: ${failed.map((f) => f.reason).join('; ')}`,
  );
  const question = guardQuestion(failed, { touch: options.touch });
  const proceed = await askBound(
    question,
    context,
    options.prompt === undefined ? prompt : options.prompt,
  );
  if (proceed) {
    log('info', `[OverwriteGuard] Overwriting anyway for slots ${failedSlots.join(', ')}`);
    return { proceed: true, stored: storedSlots, failed: failedSlots };
  }
  for (const s of stored) await deleteCapturedSound(s.key, operations.provider).catch(() => {});
  log('info', `[OverwriteGuard] Cancelled for slots ${failedSlots.join(', ')}`);
  return { proceed: false, stored: [], failed: failedSlots };
}

/** A File Manager slot record as the guard takes it. */
export interface SlotRecord {
  slot: number;
  nodeId: number;
  deviceName?: string | null;
  size?: number;
  metadata?: SoundMetadata | null;
}

/** The guard over File Manager slot records, with its whole outcome. */
export function guardSlotRecords(
  serial: string | null | undefined,
  records: readonly SlotRecord[],
  operations: KeepOperations,
  context?: ConfirmContext,
  options: GuardOptions = {},
) {
  return guardOverwrite(
    serial,
    records.map((r) => ({
      slot: r.slot,
      nodeId: r.nodeId,
      name: r.deviceName,
      expectedSize: r.size,
      metadata: r.metadata,
    })),
    operations,
    context,
    options,
  );
}

/** The guard for one device's slots: answers whether the caller may write. */
export function overwriteGuardFor(
  serial: string | null | undefined,
  operations: KeepOperations,
  fallback?: ConfirmContext,
  options: GuardOptions = {},
): (records: readonly SlotRecord[], context?: ConfirmContext) => Promise<boolean> {
  return async (records, context) => {
    const outcome = await guardSlotRecords(
      serial,
      records,
      operations,
      context ?? fallback,
      options,
    );
    return outcome.proceed;
  };
}
