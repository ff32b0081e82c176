// Sends slices one by one to the free slots chosen for them. Before each upload the slot is
// checked again, so a slot filled meanwhile stops the run instead of being overwritten; slices
// already sent stay on the device.
import {
  audioBackend,
  encodeWavFromAudio,
  offlineResampler,
  sliceAsset,
  type AudioAsset,
  type AudioBackend,
} from '../../audio';
import { SAMPLER_NATIVE_RATE } from '../../audio/deviceSound';
import { errorMessage } from '../../platform/errors';
import { log } from '../../platform/log';
import type { SliceOutcome, SliceSendItem, SliceState, SliceToSend } from './slices';

export interface SliceRunProgress {
  index: number;
  states: SliceState[];
  /** Per cent of the slice on its way. */
  percent: number;
}

export interface SliceRunDeps {
  /** The slots the sounds folder takes now. */
  readUsedSlots(): Promise<ReadonlySet<number>>;
  /** Uploads a 16-bit WAV to a free slot of the EP the run began on. */
  upload(item: SliceSendItem, wav: Uint8Array, onPercent: (p: number) => void): Promise<void>;
  /** Read between steps: Stop Sending lets the slice on its way finish. */
  cancelled(): boolean;
  onProgress?(progress: SliceRunProgress): void;
  backend?: AudioBackend;
}

/** One slice as the device takes it: its frames, at most the native rate, as 16-bit WAV. */
export async function sliceWav(
  audio: AudioAsset,
  item: SliceSendItem,
  backend: AudioBackend = audioBackend(),
): Promise<Uint8Array> {
  const { start, end } = item.slice;
  let cut = sliceAsset(audio, start, Math.max(1, end - start));
  if (cut.sampleRate > SAMPLER_NATIVE_RATE)
    cut = await offlineResampler(backend).resample(cut, SAMPLER_NATIVE_RATE);
  return encodeWavFromAudio(cut);
}

export async function runSliceSend(
  audio: AudioAsset,
  items: readonly SliceSendItem[],
  deps: SliceRunDeps,
): Promise<SliceOutcome> {
  const sent: SliceSendItem[] = [];
  const states: SliceState[] = items.map(() => 'not sent yet');
  const report = (index: number, percent: number) =>
    deps.onProgress?.({ index, states: [...states], percent });
  const stop = (kind: 'cancelled' | 'slot-taken', at: number): SliceOutcome => {
    states[at] = 'stopped here';
    for (let j = at + 1; j < items.length; j++) states[j] = 'not sent';
    report(at, 0);
    return { kind, sent, stoppedAt: items[at] };
  };
  for (const [i, item] of items.entries()) {
    try {
      if (deps.cancelled()) return stop('cancelled', i);
      states[i] = 'sending';
      report(i, 0);
      const wav = await sliceWav(audio, item, deps.backend);
      if (deps.cancelled()) return stop('cancelled', i);
      if ((await deps.readUsedSlots()).has(item.slot)) return stop('slot-taken', i);
      if (deps.cancelled()) return stop('cancelled', i);
      await deps.upload(item, wav, (p) => report(i, p));
      sent.push(item);
      states[i] = 'sent';
      report(i, 100);
    } catch (e) {
      const error = errorMessage(e);
      log(
        'error',
        `[Chop] Send to Device failed at slot ${item.slot}: sent=${sent.length}/${items.length}, ${error}`,
      );
      stop('cancelled', i);
      return { kind: 'failed', sent, stoppedAt: item, error };
    }
  }
  return { kind: 'done', sent };
}

const sliceId = (s: SliceToSend) => `${s.start}-${s.end}`;

/** Identifies the kept slices of one audio on one EP, so the rest of a run can be offered. */
export const sliceRunKey = (
  audioId: string,
  serial: string | null,
  slices: readonly SliceToSend[],
) => [audioId, serial ?? '', ...slices.map(sliceId)].join('|');

const sentSoFar = new Map<string, Set<string>>();

/** Notes what a run sent; a run that sent every kept slice leaves nothing to offer. */
export function rememberRun(key: string, all: readonly SliceToSend[], outcome: SliceOutcome) {
  const sent = sentSoFar.get(key) ?? new Set<string>();
  for (const item of outcome.sent) sent.add(sliceId(item.slice));
  if (all.every((s) => sent.has(sliceId(s)))) sentSoFar.delete(key);
  else sentSoFar.set(key, sent);
}

/** The kept slices an unfinished run left, with how many of all are on the device already. */
export function remainingOf(
  key: string,
  all: readonly SliceToSend[],
): { sent: number; total: number; left: SliceToSend[] } | undefined {
  const sent = sentSoFar.get(key);
  if (!sent) return undefined;
  const left = all.filter((s) => !sent.has(sliceId(s)));
  return { sent: all.length - left.length, total: all.length, left };
}

/** Send All Again starts over. */
export const forgetRun = (key: string) => sentSoFar.delete(key);

export const remainingTexts = (r: { sent: number; total: number; left: readonly unknown[] }) => ({
  already: `${r.sent} of ${r.total} already on the device.`,
  sendRemaining: `Send Remaining (${r.left.length})`,
  sendAll: `Send All ${r.total} Again`,
});
