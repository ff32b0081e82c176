// The part of the song to split, chosen with the preview's markers, and the source lane the
// progress view draws from the preview until stem peaks arrive.
import type { PcmBuffer } from '../audio';

/** Sources above this size are not decoded for a preview. */
export const PREVIEW_LIMIT_BYTES = 62_914_560;
/** Markers this close to both ends mean the whole song. */
export const WHOLE_SONG_SLACK_SECONDS = 0.02;
export const MIN_REGION_SECONDS = 1;
export const SOURCE_LANE_COLUMNS = 1200;

export interface Region {
  start: number;
  end: number;
}

/** The region of the markers; null (the whole song) when both sit at the ends. */
export function regionOf(start: number, end: number, duration: number): Region | null {
  const s = Math.max(0, Math.min(start, end));
  const e = Math.min(duration, Math.max(start, end));
  if (s <= WHOLE_SONG_SLACK_SECONDS && e >= duration - WHOLE_SONG_SLACK_SECONDS) return null;
  return { start: s, end: e };
}

export const regionTooShort = (region: Region | null) =>
  region !== null && region.end - region.start < MIN_REGION_SECONDS;

/** "Selection: <s.s>s" or "Whole track: <s.s>s". */
export function selectionText(region: Region | null, duration: number): string {
  return region
    ? `Selection: ${(region.end - region.start).toFixed(1)}s`
    : `Whole track: ${duration.toFixed(1)}s`;
}

/**
 * 1,200 columns over the region (the whole buffer without one), each the largest absolute sample
 * of any channel in its span; a long span reads every k-th sample, k = floor(span / 4000).
 */
export function sourceLane(buffer: PcmBuffer, region: Region | null): Float32Array {
  const lane = new Float32Array(SOURCE_LANE_COLUMNS);
  const rate = buffer.sampleRate;
  const first = region ? Math.max(0, Math.floor(region.start * rate)) : 0;
  const end = region ? Math.min(buffer.length, Math.ceil(region.end * rate)) : buffer.length;
  const frames = Math.max(0, end - first);
  if (frames === 0) return lane;
  const channels = Array.from({ length: buffer.numberOfChannels }, (_, c) =>
    buffer.getChannelData(c),
  );
  for (let col = 0; col < SOURCE_LANE_COLUMNS; col++) {
    const from = first + Math.floor((col * frames) / SOURCE_LANE_COLUMNS);
    const to = first + Math.floor(((col + 1) * frames) / SOURCE_LANE_COLUMNS);
    const step = Math.max(1, Math.floor((to - from) / 4000));
    let peak = 0;
    for (const data of channels) {
      for (let i = from; i < to; i += step) {
        const v = Math.abs(data[i]);
        if (v > peak) peak = v;
      }
    }
    lane[col] = Math.min(1, peak);
  }
  return lane;
}
