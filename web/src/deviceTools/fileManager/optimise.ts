// Optimise: samples rewritten in place in the smallest form that still plays the way the user
// chose (16-bit, mono when asked, no faster than a ceiling rate). Looped and multisample slots are
// never touched, a result that is not smaller is never written, and each original goes to the
// Recycle Bin before its slot is rewritten.
import { DeviceSoundReadError, downloadChecked } from '../../sampler/binCapture';
import type { ReadBackSound } from '../../sampler/fileSystem';
import type { AudioAsset } from '../../audio/asset';
import { SAMPLER_NATIVE_RATE } from '../../audio/deviceSound';
import { resampleSinc } from '../../audio/resample';
import { errorMessage } from '../../platform/errors';
import { plural } from '../../platform/plural';
import { isConnectionError, isDeviceChangedError } from '../../sampler/errors';
import type { SoundFormat, SoundMetadata } from '../../sampler/metadata';
import { nativeRateOf } from '../../sampler/soundTransfers';
import { isRomLockedSlot } from '../../sampler/models';
import { DEVICE_CHANGED_TEXT } from '../overwriteGuard';
import { kilohertzText, type SlotEntry } from './entry';

export interface OptimiseChoices {
  mono: boolean;
  /** The highest rate kept; faster samples are resampled down to it. */
  maxRate: number;
}

export const DEFAULT_OPTIMISE_CHOICES: OptimiseChoices = {
  mono: true,
  maxRate: SAMPLER_NATIVE_RATE,
};

/**
 * The choices as the connected EP takes them: one that plays only its own rate keeps every
 * sample's rate (resampling would not help), and a ceiling outside the range it plays moves to
 * the nearer end of it.
 */
export function choicesForDevice(
  choices: OptimiseChoices,
  format: SoundFormat | null,
): OptimiseChoices {
  if (!format) return choices;
  const range = format.rateRange;
  if (!range) return { ...choices, maxRate: Number.POSITIVE_INFINITY };
  const [low, high] = range;
  return { ...choices, maxRate: Math.min(high, Math.max(low, choices.maxRate)) };
}

/** Said in place of the rate picker on an EP that plays only its own rate. */
export const rateStaysText = (format: SoundFormat | undefined) =>
  `This device plays every sample at ${kilohertzText(nativeRateOf(format))}, so the sample rate stays as it is.`;

export const OPTIMISE_TEXTS = {
  mono: 'Sum stereo to mono',
  monoTip: 'Halves the size of stereo samples. Turn off to keep stereo content.',
  maxRate: 'Maximum Sample Rate',
  maxRateTip:
    'A ceiling, not a target. Samples already at or below this rate keep their current rate (nothing is upsampled).',
  backUp: 'Back Up First',
  cannotUndo:
    'This cannot be undone except by re-uploading the original from a backup. Run a Backup first if you want a safety net.',
  skippedLooped: 'Optimising would shift the loop or region offsets out of place.',
  busyTitle: 'Already Optimising',
  busyNoticeTitle: 'Already optimising',
  busy: 'Wait for the current optimise pass to finish before starting another.',
  nothingTitle: 'Nothing to Optimise',
  nothing: 'No samples need rewriting at the chosen target rate.',
  selectFirst: 'Select samples to optimise.',
} as const;

export const optimiseTitle = (n: number) => (n === 1 ? 'Optimise Sample' : 'Optimise Samples');
export const optimiseExplanation = (n: number) =>
  `I will rewrite ${plural(n, 'sample')} in place with the smallest format that still plays back the way you want on the device. Each one is downloaded, re-encoded and re-uploaded to the same slot.`;

const positive = (v: unknown): number | undefined =>
  typeof v === 'number' && Number.isFinite(v) && v > 0 ? v : undefined;
const numberOf = (v: unknown): number | undefined =>
  typeof v === 'number' && Number.isFinite(v) ? v : undefined;

/** Zones, multi mode, a loop, or play mode "loop": rewriting would move its offsets. */
export function isLoopedOrMulti(m: SoundMetadata): boolean {
  const zones = m['multisample.zones'] ?? m.zones;
  if (Array.isArray(zones) && zones.length > 0) return true;
  if ((m['sample.mode'] ?? m.samplemode) === 'multi') return true;
  if ((m['sound.playmode'] ?? m.playmode) === 'loop') return true;
  const start = numberOf(m['sound.loopstart'] ?? m.loopstart);
  const end = numberOf(m['sound.loopend'] ?? m.loopend);
  return start !== undefined && end !== undefined && start >= 0 && end > 0;
}

const BITS: Record<string, number> = { u8: 8, s16: 16, s24: 24, s32: 32 };

function reducible(m: SoundMetadata, choices: OptimiseChoices): boolean {
  const channels = positive(m.channels) ?? 1;
  const rate = positive(m.samplerate);
  const format = typeof m.format === 'string' ? m.format : 's16';
  return (
    (choices.mono && channels > 1) ||
    (rate !== undefined && rate > choices.maxRate) ||
    format === 's24' ||
    format === 's32'
  );
}

export type OptimiseClass = 'reducible' | 'optimal' | 'skipped';

/** How the dialog counts a sample before the pass reads it afresh. */
export function optimiseClass(e: SlotEntry, choices: OptimiseChoices): OptimiseClass {
  const m = e.metadata;
  if (!m) return 'optimal';
  if (isLoopedOrMulti(m)) return 'skipped';
  return reducible(m, choices) ? 'reducible' : 'optimal';
}

// ---- re-encoding ------------------------------------------------------------------------------------

/** Raw device PCM (little-endian u8, s16, s24 or s32, interleaved) as float audio. */
export function decodeDevicePcm(
  pcm: Uint8Array,
  format: string,
  channels: number,
  rate: number,
): AudioAsset {
  const bits = BITS[format];
  if (!bits) throw new Error(`Unsupported sample format: ${format}`);
  const bytes = bits / 8;
  const frames = Math.floor(pcm.length / (bytes * channels));
  const out = Array.from({ length: channels }, () => new Float32Array(frames));
  const v = new DataView(pcm.buffer, pcm.byteOffset, pcm.byteLength);
  for (let f = 0; f < frames; f++)
    for (let c = 0; c < channels; c++) {
      const at = (f * channels + c) * bytes;
      let x: number;
      if (bits === 8) x = (pcm[at] - 128) / 128;
      else if (bits === 16) x = v.getInt16(at, true) / 32768;
      else if (bits === 24)
        x = (((v.getUint8(at + 2) << 24) >> 8) | v.getUint16(at, true)) / 8388608;
      else x = v.getInt32(at, true) / 2147483648;
      out[c][f] = x;
    }
  return { sampleRate: rate, frameCount: frames, channels: out };
}

/** 16-bit little-endian, rounded: negative values scaled by 32,768, positive by 32,767. */
export function encodeS16(asset: AudioAsset): Uint8Array {
  const n = asset.channels.length;
  const out = new Uint8Array(asset.frameCount * n * 2);
  const v = new DataView(out.buffer);
  for (let f = 0; f < asset.frameCount; f++)
    for (let c = 0; c < n; c++) {
      const x = asset.channels[c][f];
      const s = Math.max(-32768, Math.min(32767, Math.round(x < 0 ? x * 32768 : x * 32767)));
      v.setInt16((f * n + c) * 2, s, true);
    }
  return out;
}

export interface Reencoded {
  pcm: Uint8Array;
  channels: number;
  rate: number;
}

export function reencode(pcm: Uint8Array, m: SoundMetadata, choices: OptimiseChoices): Reencoded {
  const format = typeof m.format === 'string' ? m.format : 's16';
  const channels = positive(m.channels) ?? 1;
  const rate = positive(m.samplerate) ?? SAMPLER_NATIVE_RATE;
  let asset = decodeDevicePcm(pcm, format, channels, rate);
  if (choices.mono && channels > 1) {
    const mono = new Float32Array(asset.frameCount);
    for (const ch of asset.channels) for (let i = 0; i < mono.length; i++) mono[i] += ch[i];
    for (let i = 0; i < mono.length; i++) mono[i] /= channels;
    asset = { ...asset, channels: [mono] };
  }
  if (rate > choices.maxRate) asset = resampleSinc(asset, 1, { targetRate: choices.maxRate });
  return { pcm: encodeS16(asset), channels: asset.channels.length, rate: asset.sampleRate };
}

// ---- the pass ----------------------------------------------------------------------------------------

export type SlotOptimised =
  | { slot: number; status: 'changed'; before: number; after: number }
  | { slot: number; status: 'skipped'; reason?: string }
  | { slot: number; status: 'failed'; reason: string };

export interface OptimiseDeps {
  serial: string | null;
  soundsFolderId: number | null;
  product: string | null;
  entry(slot: number): SlotEntry | undefined;
  /** The EP is still connected. */
  connected(): boolean;
  /** The EP is still the one the pass was confirmed for. */
  sameDevice(): boolean;
  notify(slot: number, name: string | null): void;
  stopPreview(slot: number): void;
  getFileMetadata(nodeId: number): Promise<SoundMetadata | null>;
  downloadFile(nodeId: number): Promise<{ data: Uint8Array }>;
  /** Keeps the original in the Recycle Bin (or the user chose to go on without); false: leave it. */
  keep(entry: SlotEntry, metadata: SoundMetadata): Promise<boolean>;
  /** Writes over the slot; answers what the slot read back once it held what was sent. */
  upload(entry: SlotEntry, pcm: Uint8Array, metadata: SoundMetadata): Promise<ReadBackSound>;
  /** The entry after a rewrite. */
  updated(slot: number, written: ReadBackSound): Promise<void>;
  log(line: string): void;
}

const TRANSPORT = 'Device transport failure.';
const DISCONNECTED = 'Device disconnected.';
const ORIGINAL_IN_BIN = 'Its original is in the Recycle Bin.';
export const KEEP_REFUSED =
  "Its original couldn't be kept in the Recycle Bin, so it wasn't rewritten.";

/** Rewrites each slot in slot order; one failure that ends the link fails every later slot. */
export async function optimiseSlots(
  slots: readonly number[],
  choices: OptimiseChoices,
  deps: OptimiseDeps,
): Promise<SlotOptimised[]> {
  const order = [...slots].sort((a, b) => a - b);
  const out: SlotOptimised[] = [];
  let rest: string | null =
    !deps.serial || deps.soundsFolderId === null ? 'Device not ready.' : null;
  for (const slot of order) {
    const fail = (reason: string): void => void out.push({ slot, status: 'failed', reason });
    const skip = (reason?: string): void =>
      void out.push({ slot, status: 'skipped', ...(reason ? { reason } : {}) });
    if (rest === null && !deps.connected()) rest = DISCONNECTED;
    if (rest === null && !deps.sameDevice()) rest = DEVICE_CHANGED_TEXT;
    if (rest !== null) {
      fail(rest);
      continue;
    }
    const endsLink = (e: unknown): string | null =>
      isDeviceChangedError(e) ? DEVICE_CHANGED_TEXT : isConnectionError(e) ? TRANSPORT : null;
    const entry = deps.entry(slot);
    if (!entry || entry.queued) {
      fail('Slot is empty.');
      continue;
    }
    if (isRomLockedSlot(deps.product, slot)) {
      skip('Factory ROM content cannot be rewritten on this device.');
      continue;
    }
    deps.notify(slot, entry.sampleName ?? null);
    deps.stopPreview(slot);
    let m: SoundMetadata | null;
    try {
      m = await deps.getFileMetadata(entry.nodeId);
    } catch (e) {
      fail(`Could not read device metadata: ${errorMessage(e)}`);
      if (isConnectionError(e) || isDeviceChangedError(e)) rest = TRANSPORT;
      continue;
    }
    if (!m) {
      skip('Slot is no longer on the device.');
      continue;
    }
    if (isLoopedOrMulti(m)) {
      skip('Multisample / looped sample.');
      continue;
    }
    if (positive(m.samplerate) === undefined) {
      skip('Sample rate is unknown.');
      continue;
    }
    if (!reducible(m, choices)) {
      skip();
      continue;
    }
    let data: Uint8Array;
    try {
      // Checked against the crc just read: a damaged read is never what gets rewritten.
      data = (await downloadChecked(deps, entry, m)).data;
    } catch (e) {
      if (e instanceof DeviceSoundReadError && e.reason === 'no-audio')
        fail('Could not download the original sample.');
      else fail(`Download failed: ${errorMessage(e)}`);
      rest = endsLink(e) === null ? null : TRANSPORT;
      continue;
    }
    let result: Reencoded;
    try {
      result = reencode(data, m, choices);
    } catch (e) {
      fail(errorMessage(e) || 'Optimisation failed.');
      continue;
    }
    if (result.pcm.length >= data.length) {
      skip();
      continue;
    }
    if (!deps.connected() || !deps.sameDevice()) {
      rest = deps.connected() ? DEVICE_CHANGED_TEXT : DISCONNECTED;
      fail(rest);
      continue;
    }
    if (!(await deps.keep(entry, m).catch(() => false))) {
      fail(KEEP_REFUSED);
      continue;
    }
    const { crc: _crc, ...kept } = m;
    const metadata: SoundMetadata = {
      ...kept,
      channels: result.channels,
      samplerate: result.rate,
      format: 's16',
    };
    let written: ReadBackSound;
    try {
      written = await deps.upload(entry, result.pcm, metadata);
    } catch (e) {
      fail(`${errorMessage(e) || 'Upload failed.'} ${ORIGINAL_IN_BIN}`);
      rest = endsLink(e);
      continue;
    }
    await deps.updated(slot, written).catch(() => {});
    deps.log(`[FileManager] Optimised slot ${slot}: ${data.length} -> ${result.pcm.length} bytes`);
    out.push({ slot, status: 'changed', before: data.length, after: result.pcm.length });
  }
  return out;
}

export function sizeText(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1024 * 1024) return `${(bytes / 1024).toFixed(1)} KB`;
  return `${(bytes / (1024 * 1024)).toFixed(2)} MB`;
}

export interface OptimiseSummary {
  title: string;
  message: string;
  tone: 'done' | 'nothing' | 'failed';
}

export function optimiseSummary(results: readonly SlotOptimised[]): OptimiseSummary {
  const changed = results.filter((r) => r.status === 'changed');
  const skipped = results.filter((r) => r.status === 'skipped');
  const failed = results.filter((r) => r.status === 'failed');
  if (failed.length > 0 && changed.length === 0)
    return {
      tone: 'failed',
      title:
        failed.length === 1
          ? 'Optimisation failed'
          : `Optimisation failed on ${failed.length} samples`,
      message: failed
        .slice(0, 3)
        .map((f) => `Slot ${f.slot}: ${f.reason || 'unknown error'}`)
        .join('\n'),
    };
  if (changed.length === 0) {
    const reasons = [...new Set(skipped.flatMap((s) => (s.reason ? [s.reason] : [])))];
    return {
      tone: 'nothing',
      title: 'Nothing to optimise',
      message:
        reasons.length > 0
          ? reasons.join('  ')
          : 'Every selected sample already matches the chosen settings.',
    };
  }
  const freed = changed.reduce((n, c) => n + c.before - c.after, 0);
  return {
    tone: 'done',
    title: changed.length === 1 ? 'Sample optimised' : `Optimised ${changed.length} samples`,
    message: `Freed ${sizeText(freed)}${skipped.length > 0 ? `, skipped ${skipped.length}` : ''}${
      failed.length > 0 ? `, failed ${failed.length}` : ''
    }.`,
  };
}
