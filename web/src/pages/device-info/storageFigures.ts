import { plural } from '../../platform/plural';
// The Device Info page's storage card, as figures and sentences.
const MB = 1_048_576;

export interface StorageFigures {
  percent: number;
  colour: 'red' | 'yellow' | 'blue';
  usedText: string;
  freeText: string;
  countText: string | null;
  room: number | null;
  warning: string | null;
}

export function roomForSamples(used: number, free: number, count: number): number {
  if (count <= 0 || used <= 0 || free <= 0) return 0;
  return Math.max(0, Math.min(Math.floor(free / (used / count)), 999 - count));
}

export function storageFigures(s: {
  storageUsed: number | null;
  storageCapacity: number | null;
  storageFree: number | null;
  sampleCount: number | null;
}): StorageFigures | null {
  if (s.storageCapacity === null || s.storageCapacity <= 0) return null;
  const used = s.storageUsed ?? 0;
  const free = s.storageFree ?? Math.max(0, s.storageCapacity - used);
  const percent = Math.min(100, (used / s.storageCapacity) * 100);
  const room =
    s.sampleCount !== null && s.sampleCount > 0 && free > 0
      ? roomForSamples(used, free, s.sampleCount)
      : null;
  return {
    percent,
    colour: percent >= 90 ? 'red' : percent >= 75 ? 'yellow' : 'blue',
    usedText: `${Math.round(used / MB)} MB used / ${Math.round(s.storageCapacity / MB)} MB total`,
    freeText: `${Math.round(free / MB)} MB free`,
    countText: s.sampleCount !== null ? `${s.sampleCount} of 999 samples` : null,
    room: room !== null && room > 0 ? room : null,
    warning:
      percent >= 90 ? 'Storage is nearly full.' : percent >= 75 ? 'Storage is filling up.' : null,
  };
}

export const roomText = (n: number) =>
  `Room for around ${plural(n, 'more sample', 'more samples')} at your current average size.`;
