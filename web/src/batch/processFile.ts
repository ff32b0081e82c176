// One file through the batch chain: decode, the 40-second rule, the processing steps in their
// fixed order, and the sampler WAV with the batch settings.
import { durationOf, type AudioAsset } from '../audio/asset';
import { audioBackend, type AudioBackend } from '../audio/backend';
import { decodeAudioFile } from '../audio/decode';
import type { RandomSource } from '../audio/dsp/bitDepth';
import { trimSilence, reverse } from '../audio/dsp/edits';
import { fadeIn, fadeOut } from '../audio/dsp/fades';
import { normalize, removeDcOffset } from '../audio/dsp/gain';
import { resampleAudio } from '../audio/dsp/rendered';
import { pitchShift } from '../audio/dsp/stretch';
import {
  cutToSeconds,
  DEVICE_TIME_LIMIT_SECONDS,
  foldForOutput,
  isOverDeviceTime,
  speedUpToFit,
} from '../audio/sampleForms';
import { encodeSamplerOutput } from '../audio/samplerOutput';
import { errorMessage } from '../platform/errors';
import type { ItemResult, LongSampleMode, OutputMode, QueueItem } from './queue';
import type { BatchSettings } from './settings';

export const SKIPPED_TOO_LONG = 'Skipped (sample too long)';

export type FileOutcome =
  | { kind: 'complete'; result: ItemResult }
  | { kind: 'long_sample' }
  | { kind: 'error'; message: string };

export interface ProcessContext {
  longSampleMode: LongSampleMode;
  outputType: OutputMode['type'];
  onProgress?(percent: number): void;
  backend?: AudioBackend;
  random?: RandomSource;
}

/** The decision that applies to a long file; splitting only exists for the ZIP. */
export function longSampleDecision(
  item: Pick<QueueItem, 'longSampleDecision'>,
  mode: LongSampleMode,
  outputType: OutputMode['type'],
): LongSampleMode {
  const decision = item.longSampleDecision ?? mode;
  return decision === 'auto_split' && outputType !== 'export_zip' ? 'ask' : decision;
}

/** The audio after the 40-second rule, or what stops the file there. */
export async function applyLongSampleRule(
  asset: AudioAsset,
  decision: LongSampleMode,
  backend: AudioBackend,
): Promise<AudioAsset | Exclude<FileOutcome, { kind: 'complete' }>> {
  if (durationOf(asset) <= DEVICE_TIME_LIMIT_SECONDS) return asset;
  switch (decision) {
    case 'ask':
      return { kind: 'long_sample' };
    case 'skip':
      return { kind: 'error', message: SKIPPED_TOO_LONG };
    case 'pitch_up':
      return speedUpToFit(asset, DEVICE_TIME_LIMIT_SECONDS, backend);
    case 'trim':
      return cutToSeconds(asset, DEVICE_TIME_LIMIT_SECONDS);
    case 'auto_split':
      return asset;
  }
}

/** The rate the audio is processed at: the chosen one, halved under Double Speed. */
export const processingRate = (settings: BatchSettings): number =>
  settings.octaveUp ? settings.sampleRate / 2 : settings.sampleRate;

/** The processing steps, each only when enabled, in their fixed order. */
export async function processAudio(
  input: AudioAsset,
  settings: BatchSettings,
  progress: (percent: number) => void = () => {},
  backend: AudioBackend = audioBackend(),
): Promise<AudioAsset> {
  let audio = await resampleAudio(input, processingRate(settings), backend);
  progress(15);
  if (settings.channels === 'mono' && audio.channels.length > 1)
    audio = foldForOutput(audio, settings.monoMode);
  progress(25);
  if (settings.removeDcOffset) audio = await removeDcOffset(audio);
  progress(30);
  if (settings.trimSilence) audio = (await trimSilence(audio, settings.silenceThreshold)).buffer;
  progress(40);
  if (settings.normalize)
    audio = await normalize(audio, {
      mode: settings.normalizeMode,
      targetLevel: settings.normalizeLevel,
    });
  progress(50);
  if (settings.pitchShift !== 0) audio = await pitchShift(audio, settings.pitchShift, {}, backend);
  progress(60);
  if (settings.reverseAudio) audio = await reverse(audio);
  progress(70);
  if (settings.fadeIn && settings.fadeInDuration > 0)
    audio = await fadeIn(audio, { duration: settings.fadeInDuration, curve: settings.fadeInCurve });
  progress(75);
  if (settings.fadeOut && settings.fadeOutDuration > 0)
    audio = await fadeOut(audio, {
      duration: settings.fadeOutDuration,
      curve: settings.fadeOutCurve,
    });
  progress(80);
  return audio;
}

/** The sampler WAV of processed audio with the batch settings. */
export function encodeBatchSample(
  audio: AudioAsset,
  settings: BatchSettings,
  random?: RandomSource,
): Uint8Array {
  return encodeSamplerOutput(audio, settings, random);
}

/** Runs one file; every failure comes back as an outcome, never as a throw. */
export async function processBatchFile(
  item: Pick<QueueItem, 'file' | 'filename' | 'longSampleDecision'>,
  settings: BatchSettings,
  ctx: ProcessContext,
): Promise<FileOutcome> {
  const progress = ctx.onProgress ?? (() => {});
  const backend = ctx.backend ?? audioBackend();
  try {
    progress(0);
    progress(5);
    const bytes = await item.file.arrayBuffer();
    const { asset } = await decodeAudioFile(bytes, {
      name: item.file.name,
      mime: item.file.type,
      backend,
    });
    const decision = longSampleDecision(item, ctx.longSampleMode, ctx.outputType);
    const fitted = await applyLongSampleRule(asset, decision, backend);
    if ('kind' in fitted) return fitted;
    progress(10);
    const processed = await processAudio(fitted, settings, progress, backend);
    progress(85);
    const outputWav = encodeBatchSample(processed, settings, ctx.random);
    progress(95);
    const overDeviceLimit = isOverDeviceTime(durationOf(processed), settings.octaveUp);
    progress(100);
    return { kind: 'complete', result: { processedBuffer: processed, outputWav, overDeviceLimit } };
  } catch (e) {
    return { kind: 'error', message: errorMessage(e) || 'Unknown error' };
  }
}
