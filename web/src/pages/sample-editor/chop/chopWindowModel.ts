// The chop window's figures and small helpers, apart from React.
import type { DrumType } from '../../../audio';
import type { DestinationId, KeptSlice } from '../../../sampleEditor/chop/destinations';
import type { Slice } from '../../../sampleEditor/chop/sliceModel';

export const DRUM_LABELS: Record<DrumType, string> = {
  kick: 'Kick',
  snare: 'Snare',
  clap: 'Clap',
  tom: 'Tom',
  'hat-closed': 'Closed Hat',
  'hat-open': 'Open Hat',
  other: 'Hit',
};
export const VIEW_COLUMNS = 800;
export const SMALLEST_VIEW = 64;
export const clockNow = () => performance.now();
export const LABEL_DELAY_MS = 150;
export const NUDGES_MS = [-10, -1, 1, 10];
export const SPOKEN_DELAY_MS = 700;
const PHONE_EXPORT_MAX_S = 300;
/** Ids of the window's notes and toasts. */
let serial = 0;

/** The next id for the window's notes, toasts and questions. */
export const nextSerial = () => ++serial;

export const readStorage = (key: string): string | null => {
  try {
    return localStorage.getItem(key);
  } catch {
    return null;
  }
};

/** One id per audio buffer, so an unfinished send offers its rest only for the same audio. */
const audioIds = new WeakMap<object, string>();
export const audioIdOf = (audio: object): string => {
  let id = audioIds.get(audio);
  if (!id) audioIds.set(audio, (id = `chop-audio-${nextSerial()}`));
  return id;
};

/** Whether a key press went to a text field, where the window's own keys do not apply. */
export const isTyping = (e: { target: EventTarget | null }) => {
  const t = e.target as HTMLElement;
  return t.tagName === 'INPUT' || t.tagName === 'TEXTAREA' || t.isContentEditable;
};

/** The lowest and highest sample of every column of the view, over all channels. */
export function viewPeaks(
  channels: readonly ArrayLike<number>[],
  view: { start: number; span: number },
  length: number,
): [number, number][] {
  const out: [number, number][] = [];
  for (let x = 0; x < VIEW_COLUMNS; x++) {
    const from = Math.floor(view.start + (x * view.span) / VIEW_COLUMNS);
    const to = Math.max(from + 1, Math.floor(view.start + ((x + 1) * view.span) / VIEW_COLUMNS));
    let lo = 0;
    let hi = 0;
    for (const c of channels)
      for (let f = from; f < Math.min(to, length); f++) {
        if (c[f] < lo) lo = c[f];
        if (c[f] > hi) hi = c[f];
      }
    out.push([lo, hi]);
  }
  return out;
}

/** One path for all columns: a line element per column made every edit redraw 800 nodes. */
export const peaksPath = (peaks: readonly [number, number][]): string =>
  peaks.map(([lo, hi], x) => `M${x + 0.5} ${50 - hi * 48}V${50 - lo * 48 + 0.5}`).join('');

/** The slices the keep list keeps, with the names they were given. */
export function keptSlicesOf(
  slices: readonly Slice[],
  kept: readonly boolean[],
  labelOf: (key: string) => string | undefined,
): KeptSlice[] {
  return slices
    .map((s, i) => ({ s, i }))
    .filter(({ i }) => kept[i])
    .map(({ s }) => {
      const label = labelOf(s.key);
      return label ? { start: s.start, end: s.end, label } : { start: s.start, end: s.end };
    });
}

/** The longest the kept slices may last together for a destination, when it has a limit. */
export function maxSecondsFor(
  destination: DestinationId,
  compact: boolean | undefined,
  maxDuration: number,
): number | undefined {
  if (destination === 'kit' || destination === 'multisample') return maxDuration;
  return destination === 'export' && compact ? PHONE_EXPORT_MAX_S : undefined;
}
